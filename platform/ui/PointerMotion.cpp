#include "PointerMotion.h"

#include "Boundary.h"
#include "DesktopPointer.h"
#include "XInput.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The watches waiting for a movement; the server is asked for motion events while there is one.
std::vector<TPointerMotionWatch*> TheWatches;
bool TheWakePosted = false;
bool TheAvailable = true;
// Whether the X server was asked for motion events, rather than the desktop telling of moves.
bool TheX11Selected = false;

} // namespace

TPointerMotionWatch::~TPointerMotionWatch()
{
    Stop();
}

void TPointerMotionWatch::SetAvailable(bool Value)
{
    TheAvailable = Value;
}

bool TPointerMotionWatch::Start(std::function<void()> OnMotion)
{
    Stop();
    if (!TheAvailable)
        return false;
    if (TheWatches.empty()) {
        // Where the desktop reports the pointer, its reports are every move there is: the X
        // server, which sees only those over X11 windows, would only wake the program twice.
        if (DesktopPointer::Reporting())
            DesktopPointer::SetOnMoved([] { Moved(); });
        else if (X11::SelectPointerMotion([] { Moved(); }))
            TheX11Selected = true;
        else
            return false;
    }
    FOnMotion = std::move(OnMotion);
    TheWatches.push_back(this);
    return true;
}

void TPointerMotionWatch::Stop()
{
    if (!FOnMotion)
        return;
    FOnMotion = nullptr;
    std::erase(TheWatches, this);
    if (!TheWatches.empty())
        return;
    DesktopPointer::SetOnMoved(nullptr);
    if (std::exchange(TheX11Selected, false))
        X11::DeselectPointerMotion();
}

// Runs inside the processing of X events, where no handler may open a window: the watches are
// told once that processing is done. A burst of events makes one call.
void TPointerMotionWatch::Moved()
{
    if (TheWakePosted || TheWatches.empty())
        return;
    TheWakePosted = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            TheWakePosted = false;
            const std::vector<TPointerMotionWatch*> watches = TheWatches;
            for (TPointerMotionWatch* watch : watches) {
                // A handler may have stopped or destroyed a later watch meanwhile.
                if (std::find(TheWatches.begin(), TheWatches.end(), watch) == TheWatches.end())
                    continue;
                const std::function<void()> handler = watch->FOnMotion;
                watch->Stop();
                HandleAtBoundary([&] { handler(); });
            }
        },
        Qt::QueuedConnection);
}
