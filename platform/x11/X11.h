#pragma once
// The few X11 and EWMH requests that Qt does not make for us: choosing the X display at
// start, the frame a window manager draws around a window, when it has placed a new window,
// the flags that keep a window out of the taskbar, the pager and the task switcher, the input
// shape, and whether a compositing manager runs.
// On any other Qt platform the calls do nothing and report nothing.
// Positions and sizes are in device pixels, the X server's own unit.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

#include <functional>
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
// (_NET_REQUEST_FRAME_EXTENTS) and waits briefly for the answer. Nothing when the window
// manager does not list the request in _NET_SUPPORTED: then the frame is known only once the
// window is mapped.
std::optional<QMargins> RequestFrameExtents(QWindow* window);

// Calls Placed once, from the event loop, when the window manager has placed the window that is
// about to be mapped: when _NET_FRAME_EXTENTS or a ConfigureNotify arrives after the window
// manager has taken the window into its frame, or at the map when nothing takes it in. Until
// then the window's position on the server is whatever the window manager put there first
// (some map the frame at the corner of the screen before they move it into place).
void WhenPlaced(QWindow* window, std::function<void()> Placed);

// Where the window's client area really is on the screen, asked of the X server.
std::optional<QPoint> ClientOrigin(QWindow* window);

// Goes up whenever _NET_FRAME_EXTENTS changes on any window of the program, so that a
// cached frame can tell when it has gone stale.
unsigned FrameExtentsGeneration();

// Adds or removes the states that keep a window out of the taskbar, the pager and the task
// switcher (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER and KWin's
// _KDE_NET_WM_STATE_SKIP_SWITCHER): on a window that is not mapped yet by writing the property
// (Qt keeps atoms it does not manage when it maps), on a mapped one by asking the window
// manager, as a client may not change the state of a managed window itself.
void SetSkipTaskbar(QWindow* window, bool skip);

// Takes the resize (and maximize) out of the window's _MOTIF_WM_HINTS, for a window of fixed
// size that is not mapped yet. Qt always allows them there, and a window manager that goes by
// these hints when a window has them (icewm) would offer a resize even though the minimum and
// the maximum size of WM_NORMAL_HINTS are the same.
void SetFixedSizeHints(QWindow* window);

// For the places where Qt's logical pixels are too coarse to say a device pixel:
// the size of the root window now: the whole screen when there is one.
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
// Makes the rectangles the part of the window that takes the pointer's input, leaving what it
// shows whole, or gives all of the window the input again for none.
bool SetInputShape(QWindow* window, const std::optional<QVector<QRect>>& rects);

// Whether a compositing manager runs on the program's X screen: the selection
// _NET_WM_CM_S<screen> has an owner. False off the xcb platform.
bool CompositorRunning();
// Calls Changed from the event loop whenever that selection changes owner (a compositor starts,
// stops or hands over), as XFixes tells; Changed asks CompositorRunning itself. Nothing happens
// off the xcb platform or without XFixes.
void WatchCompositor(std::function<void()> Changed);

} // namespace X11
