#pragma once
// Word of the pointer's next movement anywhere on the screen, for a control that would rather
// sleep than read the pointer on a timer while it rests. On X11 this is the server's raw motion
// (XInput 2), which every pointing device sends; a pointer that another program warps is seen
// when it lands on the bare desktop or one of the program's own windows, or leaves the desktop
// or the top-level window it was over, but not when it is warped within one window that takes
// the motion itself. On a Wayland desktop that reports the pointer to the program
// (DesktopPointer.h), its reports. Where the system cannot tell, Start says so and the caller keeps reading.

#include <functional>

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
    static void Moved();

    std::function<void()> FOnMotion;
};
