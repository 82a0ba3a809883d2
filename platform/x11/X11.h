#pragma once
// The few X11 and EWMH requests that Qt does not make for us: choosing the X display at
// start, the frame a window manager draws around a window, and the taskbar flag.
// On any other Qt platform the calls do nothing and report nothing.
// Positions and sizes are in device pixels, the X server's own unit.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

#include <optional>

class QWindow;

namespace X11 {

// Run before the QApplication exists. On a Wayland session the program needs the X11
// platform (Xwayland), since a Wayland client may neither read the global pointer, nor stay
// on top, nor move itself; a platform the user chose with QT_QPA_PLATFORM is kept. Returns
// false after printing one line on stderr when there is no X display to connect to.
bool SelectDisplay();

// Whether the program runs on the xcb platform.
bool Available();

// The frame around the window (_NET_FRAME_EXTENTS), once the window manager has set it.
std::optional<QMargins> FrameExtents(QWindow* window);

// Asks the window manager which frame it would draw around a window that is not mapped yet
// (_NET_REQUEST_FRAME_EXTENTS) and waits briefly for the answer.
std::optional<QMargins> RequestFrameExtents(QWindow* window);

// Where the window's client area really is on the screen, asked of the X server.
std::optional<QPoint> ClientOrigin(QWindow* window);

// Goes up whenever _NET_FRAME_EXTENTS changes on any window of the program, so that a
// cached frame can tell when it has gone stale.
unsigned FrameExtentsGeneration();

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR: on a window that is not mapped yet by writing
// the property (Qt keeps atoms it does not manage when it maps), on a mapped one by asking
// the window manager, as a client may not change the state of a managed window itself.
void SetSkipTaskbar(QWindow* window, bool skip);

// For the places where Qt's logical pixels are too coarse to say a device pixel:
// the size of the root window: the whole screen when there is one.
std::optional<QSize> RootSize();
// The pointer's position on the screen.
std::optional<QPoint> PointerPosition();
// Asks for the window's client area to be at this place and of this size.
void ConfigureWindow(QWindow* window, const QRect& geometry);
// The size of the window's client area.
std::optional<QSize> ClientSize(QWindow* window);
// Makes the rectangles the window's X Shape, which input follows too, or removes the shape for
// none.
bool SetShape(QWindow* window, const std::optional<QVector<QRect>>& rects);

} // namespace X11
