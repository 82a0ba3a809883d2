#pragma once
// The pointer's place as the desktop itself tells it, on a Wayland session. There the program's
// windows go through Xwayland, which knows the pointer only over X11 windows; a small piece of
// the program's own inside the compositor reports every move over the session bus instead:
// under KWin a script that the program loads for its lifetime, under GNOME Shell the program's
// extension, asked to watch. Where neither can be had, one line on standard error says that
// the pupils follow the pointer only over X11 windows, and nothing else changes.
//
// The moves arrive at the object /io/github/plouzavel/Pointer, interface
// io.github.plouzavel.Pointer, method Moved(int32 x, int32 y, int32 width, int32 height): the
// pointer in the desktop's logical coordinates and the logical size of the whole desktop. Only
// the compositor's own bus name may call it.

#include "Types.h"

#include <functional>
#include <optional>

namespace DesktopPointer {

// On a Wayland session and Qt's X11 platform, sets up the report through whichever desktop owns
// the session. Elsewhere it does nothing.
void Start();
// Ends the report: the script is unloaded, the extension told. Every end of the program comes
// here, once or more.
void Stop();

// Whether the desktop reports the pointer's moves: then the moves it reports are the ones that
// count, and its position is the pointer's.
bool Reporting();
// The pointer's position in device pixels, as last reported.
std::optional<TPoint> Position();
// Runs, from the event loop, after each reported move.
void SetOnMoved(std::function<void()> OnMoved);

} // namespace DesktopPointer
