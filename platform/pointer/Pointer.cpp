#include "Pointer.h"

#include "Boundary.h"
#include "DesktopSources.h"
#include "PointerSource.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

// The door: which source answers, and the watches waiting for a move. Everything here belongs
// to the main thread except FWakePosted, which Moved may set from any thread.
class TPointerDoor final : public TPointerSink {
public:
    void Moved() override
    {
        if (FWakePosted.exchange(true))
            return;
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            FWakePosted = false;
            return;
        }
        QMetaObject::invokeMethod(application, [this] { Wake(); }, Qt::QueuedConnection);
    }

    void TellingChanged() override
    {
        if (FWatched && FWatched != &Current()) {
            FWatched->Unwatch();
            FWatched = nullptr;
        }
        // The place may have changed with the source: the watches wake at once, look again
        // from the source that counts now, and watch it when they fall asleep again.
        Moved();
    }

    void UseDesktopSource(std::unique_ptr<TPointerSource> Source)
    {
        if (FWatched && FWatched == FDesktop.get()) {
            FWatched->Unwatch();
            FWatched = nullptr;
        }
        if (FDesktop)
            FDesktop->Stop();
        FDesktop = std::move(Source);
        TellingChanged();
    }

    TPointerSource* Desktop() const { return FDesktop.get(); }

    TPoint Position()
    {
        if (FDesktop && FDesktop->Telling())
            if (const auto at = FDesktop->Position())
                return *at;
        return X11().Position().value_or(TPoint{});
    }

    std::optional<TPoint> DragPosition()
    {
        if (FDesktop && FDesktop->Telling())
            return FDesktop->DragPosition();
        return std::nullopt;
    }

    bool Start(TPointerMotionWatch* Watch)
    {
        if (!FAvailable)
            return false;
        if (!FWatched) {
            TPointerSource& source = Current();
            if (!source.Watch())
                return false;
            FWatched = &source;
        }
        FWatches.push_back(Watch);
        return true;
    }

    void Stop(TPointerMotionWatch* Watch)
    {
        std::erase(FWatches, Watch);
        if (!FWatches.empty() || !FWatched)
            return;
        std::exchange(FWatched, nullptr)->Unwatch();
    }

    void SetAvailable(bool Value) { FAvailable = Value; }

private:
    // The desktop's source while it tells, else the X server.
    TPointerSource& Current()
    {
        if (FDesktop && FDesktop->Telling())
            return *FDesktop;
        return X11();
    }

    TPointerSource& X11()
    {
        if (!FX11)
            FX11 = MakeX11PointerSource(*this);
        return *FX11;
    }

    // Runs from the event loop, after the processing of the events that told of the move, where
    // a handler may open a window.
    void Wake()
    {
        FWakePosted = false;
        const std::vector<TPointerMotionWatch*> watches = FWatches;
        for (TPointerMotionWatch* watch : watches) {
            // A handler may have stopped or destroyed a later watch meanwhile.
            if (std::find(FWatches.begin(), FWatches.end(), watch) == FWatches.end())
                continue;
            const std::function<void()> handler = watch->FOnMotion;
            watch->Stop();
            HandleAtBoundary([&] { handler(); });
        }
    }

    std::unique_ptr<TPointerSource> FX11;
    std::unique_ptr<TPointerSource> FDesktop;
    // The source asked for moves, while any watch waits.
    TPointerSource* FWatched = nullptr;
    std::vector<TPointerMotionWatch*> FWatches;
    bool FAvailable = true;
    std::atomic<bool> FWakePosted{false};
};

namespace {

// Never destroyed: a source's thread may still call Moved as the process ends.
TPointerDoor& Door()
{
    static TPointerDoor* const door = new TPointerDoor;
    return *door;
}

} // namespace

TPointerSink& Pointer::Sink()
{
    return Door();
}

void Pointer::UseDesktopSource(std::unique_ptr<TPointerSource> Source)
{
    Door().UseDesktopSource(std::move(Source));
}

void Pointer::Start()
{
    if (Door().Desktop())
        return;
    // Qt ends the program itself when its X server goes away, from wherever it finds out, which
    // may be before the application runs and says how it ends: the desktop's side is undone at
    // any exit from here on (a second Stop does nothing).
    static const bool onExit = std::atexit([] { Pointer::Stop(); }) == 0;
    (void)onExit;
    if (auto source = MakeDesktopPointerSource(Door()))
        Door().UseDesktopSource(std::move(source));
}

void Pointer::Stop()
{
    if (Door().Desktop())
        Door().UseDesktopSource(nullptr);
}

TPoint Pointer::Position()
{
    return Door().Position();
}

std::optional<TPoint> Pointer::DragPosition()
{
    return Door().DragPosition();
}

TPointerMotionWatch::~TPointerMotionWatch()
{
    Stop();
}

void TPointerMotionWatch::SetAvailable(bool Value)
{
    Door().SetAvailable(Value);
}

bool TPointerMotionWatch::Start(std::function<void()> OnMotion)
{
    Stop();
    if (!OnMotion || !Door().Start(this))
        return false;
    FOnMotion = std::move(OnMotion);
    return true;
}

void TPointerMotionWatch::Stop()
{
    if (!FOnMotion)
        return;
    FOnMotion = nullptr;
    Door().Stop(this);
}
