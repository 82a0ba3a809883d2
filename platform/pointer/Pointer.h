#pragma once
// The one door for the pointer: where it is, in the X server's device pixels, and word of its
// next move. Behind it stand the sources (PointerSource.h): on X11 the X server; on a Wayland
// session the desktop itself where it tells the pointer over the session bus (KWin through a
// script the program loads, GNOME Shell through the program's extension), since Xwayland knows
// the pointer only over X11 windows. The source is chosen at Start and again only when the
// desktop changes; while the desktop's source does not tell (its compositor restarting, GNOME's
// extension turned off at a screen lock), the X server answers, never a stale report.

#include "Types.h"

#include <functional>
#include <optional>

namespace Pointer {

// On a Wayland session and Qt's X11 platform, sets up the desktop's report where the desktop
// can give one; elsewhere, or when it cannot, says in one line on standard error that the pupils
// follow the pointer only over X11 windows.
void Start();
// Ends the desktop's report (the script unloaded, the extension told) and the connection that
// received it. Every end of the program comes here, once or more.
void Stop();

// The pointer's position in device pixels.
TPoint Position();

// For a window that moves with the pointer, a drag: the pointer's place at this moment, where
// the X server's own places of it go wrong while the window moves. Under GNOME Shell Xwayland's
// place of the pointer runs ahead of it while a window follows that place (seen 8 pixels ahead
// on a loaded machine), and the window with it. Nothing where the X server's places hold (X11,
// KWin): its events count.
std::optional<TPoint> DragPosition();

} // namespace Pointer

// Word of the pointer's next movement anywhere on the screen, for a control that would rather
// sleep than read the pointer on a timer while it rests. On X11 this is the server's raw motion
// (XInput 2), which every pointing device sends; a pointer that another program warps is seen
// when it lands on the bare desktop or one of the program's own windows, or leaves the desktop
// or the top-level window it was over, but not when it is warped within one window that takes
// the motion itself. Where the desktop tells the pointer, its reports; when it stops telling,
// the watch fires at once and goes back to the X server. Where nothing can tell, Start says so
// and the caller keeps reading.
class TPointerMotionWatch {
public:
    TPointerMotionWatch() = default;
    ~TPointerMotionWatch();
    TPointerMotionWatch(const TPointerMotionWatch&) = delete;
    TPointerMotionWatch& operator=(const TPointerMotionWatch&) = delete;

    // OnMotion runs once, from the event loop, after the next movement of the pointer, unless
    // Stop comes first. Movements from the moment Start returns true count; false when the
    // system cannot tell of them.
    bool Start(std::function<void()> OnMotion);
    void Stop();
    bool Watching() const { return static_cast<bool>(FOnMotion); }

    // Off, Start reports that the system cannot tell, as where the X server has no XInput 2,
    // so that every watcher goes on reading the pointer.
    static void SetAvailable(bool Value);

private:
    friend class TPointerDoor;
    std::function<void()> FOnMotion;
};
