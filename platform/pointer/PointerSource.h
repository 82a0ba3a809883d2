#pragma once
// What each source of the pointer's place implements behind the door (Pointer.h): the X server
// (a query, and XInput 2 motion), KWin (a script that calls the program over the session bus)
// and GNOME Shell (the program's extension, which does the same). A test puts a source of its
// own in the desktop's place.
//
// Threads: every member of a source runs on the main thread. Only the sink's Moved may be called
// from another thread (a source that receives on a thread of its own).

#include "Types.h"

#include <memory>
#include <optional>

// What a source tells the door.
class TPointerSink {
public:
    // The pointer moved, while the source is watched. Any thread; a burst of moves before the
    // door gets to them wakes the watch once.
    virtual void Moved() = 0;
    // Main thread: the source stopped telling or tells again. The door asks again which source
    // counts, and wakes the watch at once so that nothing waits on a source that went quiet.
    virtual void TellingChanged() = 0;

protected:
    ~TPointerSink() = default;
};

class TPointerSource {
public:
    virtual ~TPointerSource() = default;
    // Whether the source tells the pointer's place now. A desktop's source stops telling when the
    // desktop goes away or stops reporting, and may tell again later.
    virtual bool Telling() const = 0;
    // The pointer in the X server's device pixels, when the source knows it.
    virtual std::optional<TPoint> Position() = 0;
    // From now until Unwatch, each move goes to the sink's Moved. False when the source cannot
    // tell of moves.
    virtual bool Watch() = 0;
    virtual void Unwatch() = 0;
    // The place asked of the desktop at this moment, where the X server's own places of the
    // pointer go wrong while one of the program's windows moves; nothing where they hold.
    virtual std::optional<TPoint> DragPosition() { return std::nullopt; }
    // Undoes what the source set up in the desktop, waiting on it for a capped time only. Once or
    // more, from every end of the program.
    virtual void Stop() {}
};

namespace Pointer {

// The door's sink, for the sources it makes and for a test's own.
TPointerSink& Sink();
// Puts a source in the desktop's place (the door stops the one there was): the door asks it
// first and the X server only while it does not tell. Null leaves the X server alone.
void UseDesktopSource(std::unique_ptr<TPointerSource> Source);

} // namespace Pointer

// The sources the door chooses from.
std::unique_ptr<TPointerSource> MakeX11PointerSource(TPointerSink& Sink);
