// The X server as a source of the pointer: a query for its place, XInput 2 motion for its moves.
// On X11 it is the only source; on a Wayland session it answers while the desktop does not tell,
// and there it sees the pointer only over X11 windows.

#include "PointerSource.h"

#include "Scaling.h"
#include "X11.h"
#include "XInput.h"

#include <QCursor>

namespace {

class TX11Source final : public TPointerSource {
public:
    explicit TX11Source(TPointerSink& Sink) : FSink(Sink) {}

    bool Telling() const override { return true; }

    // Qt's position is the device pixel while no screen is scaled, and costs no more than the
    // server's; with a scale, Qt rounds to logical pixels and the server tells the device pixel.
    std::optional<TPoint> Position() override
    {
        if (AnyScaledScreen()) {
            if (const auto pointer = X11::PointerPosition())
                return TPoint{pointer->x(), pointer->y()};
            return DevicePoint(QCursor::pos());
        }
        const QPoint pos = QCursor::pos();
        return TPoint{pos.x(), pos.y()};
    }

    // The events come inside the processing of X events; the sink tells the watch once that
    // processing is done.
    bool Watch() override
    {
        return X11::SelectPointerMotion([this] { FSink.Moved(); });
    }

    void Unwatch() override { X11::DeselectPointerMotion(); }

private:
    TPointerSink& FSink;
};

} // namespace

std::unique_ptr<TPointerSource> MakeX11PointerSource(TPointerSink& Sink)
{
    return std::make_unique<TX11Source>(Sink);
}
