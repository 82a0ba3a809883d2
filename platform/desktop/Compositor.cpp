#include "Compositor.h"

#include "X11.h"

#include <QCoreApplication>

namespace {

// Tells of the compositor's coming and going, not of one compositor handing over to another.
class TCompositorNews : public QObject {
    Q_OBJECT

public:
    TCompositorNews() : FRunning(X11::CompositorRunning())
    {
        X11::WatchCompositor([this] {
            const bool running = X11::CompositorRunning();
            if (running == FRunning)
                return;
            FRunning = running;
            emit Changed();
        });
    }

    bool Running() const { return FRunning; }

signals:
    void Changed();

private:
    bool FRunning;
};

TCompositorNews& News()
{
    // Made once the application exists, and gone with it.
    static TCompositorNews* news = [] {
        auto* made = new TCompositorNews;
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return *news;
}

} // namespace

namespace Compositor {

bool Running()
{
    return X11::Available() && News().Running();
}

void OnChange(QObject* Context, std::function<void()> Changed)
{
    if (!X11::Available())
        return;
    QObject::connect(&News(), &TCompositorNews::Changed, Context, std::move(Changed));
}

} // namespace Compositor

#include "Compositor.moc"
