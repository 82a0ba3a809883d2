/*
 * Opens an xcb connection separate from Qt's and keeps it until release or destruction.
 */
#include "DisplayHold.h"

#include <QByteArray>
#include <QtGlobal>

#include <xcb/xcb.h>

namespace X11 {

TDisplayHold::TDisplayHold()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (qEnvironmentVariableIsEmpty("DISPLAY") || (!platform.isEmpty() && !platform.startsWith("xcb")))
        return;
    FConnection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure, which still has to be disconnected.
    if (xcb_connection_has_error(FConnection))
        Release();
}

void TDisplayHold::Release()
{
    if (FConnection)
        xcb_disconnect(FConnection);
    FConnection = nullptr;
}

} // namespace X11
