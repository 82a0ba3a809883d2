#pragma once
// Pointer motion anywhere on the screen, from the X server's XInput 2 extension: the way to hear
// of the pointer moving without asking for its position again and again. On any other Qt
// platform, or where the server has no XInput 2, nothing can be selected.

#include <functional>

namespace X11 {

// Selects, on the root window and for the master pointers, raw motion (every movement of a
// pointing device, wherever the pointer is), plain motion (a pointer that a program warped
// (XWarpPointer) while it is over the bare root window) and the pointer's crossings of the root
// window and of the top-level window under the pointer now (a warped pointer that leaves the
// desktop or that window, whose motion went to the window it landed on). A pointer warped from
// one place to another inside one top-level window whose client takes the motion itself
// crosses neither and goes unseen. OnMotion runs for every such event that reaches the program
// from then on, inside the processing of X events. The request has reached the server when this
// returns true; false when it could not be made.
bool SelectPointerMotion(std::function<void()> OnMotion);

// Deselects them all again; events already on their way are dropped unseen.
void DeselectPointerMotion();

} // namespace X11
