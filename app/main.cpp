#include "Eyes.h"
#include "Forms.h"

#include <QApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>

namespace {

// Without a display Qt's platform plugin aborts with a long message; one clear line is enough.
QString MissingDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no display to show the eyes on (DISPLAY is not set)");
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("cannot open the display %1").arg(qEnvironmentVariable("DISPLAY"));
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    if (const QString reason = MissingDisplay(); !reason.isEmpty()) {
        std::fprintf(stderr, "plouzavel: %s\n", qPrintable(reason));
        return 1;
    }
    QApplication app(argc, argv);
    Application->Title = QStringLiteral("Plouzavel");
    QWidget window;
    window.setWindowTitle(Application->Title);
    window.resize(150, 100);
    TEyes eyes(&window);
    eyes.SetAlign(alClient);
    window.show();
    return app.exec();
}
