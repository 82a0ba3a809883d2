#include "PointerMotion.h"

#include "Boundary.h"
#include "XInput.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <vector>

namespace {

// The watches waiting for a movement; the server is asked for motion events while there is one.
std::vector<TPointerMotionWatch*> TheWatches;
bool TheWakePosted = false;
bool TheAvailable = true;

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
    if (TheWatches.empty() && !X11::SelectPointerMotion([] { Moved(); }))
        return false;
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
    if (TheWatches.empty())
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
