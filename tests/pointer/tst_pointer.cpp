// The door of the pointer with a scripted source in the desktop's place: which source answers,
// the watch woken once for a burst of moves from another thread, the fall back to the X server
// the moment the desktop stops telling, and the eyes' sleep and wake driven by the script alone.

#include "Eyes.h"
#include "Pointer.h"
#include "PointerSource.h"
#include "Windows.h"

#include <QCursor>
#include <QTest>
#include <QWidget>

#include <memory>
#include <thread>
#include <vector>

namespace {

// What a test tells the door through: the place, whether it tells, and moves on demand.
struct TScript {
    bool Telling = true;
    std::optional<TPoint> At;
    bool CanWatch = true;
    int Watches = 0;
    int Unwatches = 0;
    bool Stopped = false;
};

class TScriptedSource final : public TPointerSource {
public:
    explicit TScriptedSource(TScript& Script) : FScript(Script) {}
    bool Telling() const override { return FScript.Telling; }
    std::optional<TPoint> Position() override { return FScript.At; }
    bool Watch() override
    {
        ++FScript.Watches;
        return FScript.CanWatch;
    }
    void Unwatch() override { ++FScript.Unwatches; }
    void Stop() override { FScript.Stopped = true; }

private:
    TScript& FScript;
};

void Settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents();
}

TPoint Cursor()
{
    TPoint P;
    GetCursorPos(P);
    return P;
}

} // namespace

class TestPointer : public QObject {
    Q_OBJECT

    std::unique_ptr<TScript> FScript;

    TScript& Use()
    {
        FScript = std::make_unique<TScript>();
        Pointer::UseDesktopSource(std::make_unique<TScriptedSource>(*FScript));
        Settle();
        return *FScript;
    }

private slots:
    void cleanup()
    {
        Pointer::UseDesktopSource(nullptr);
        Settle();
    }

    void theSourceThatTellsAnswers()
    {
        QCursor::setPos(10, 20);
        QCOMPARE(Cursor(), (TPoint{10, 20}));
        TScript& script = Use();
        script.At = TPoint{300, 400};
        QCOMPARE(Cursor(), (TPoint{300, 400}));
        // Telling but with no place yet (a script not yet run), and not telling: the X server's.
        script.At.reset();
        QCOMPARE(Cursor(), (TPoint{10, 20}));
        script.At = TPoint{300, 400};
        script.Telling = false;
        QCOMPARE(Cursor(), (TPoint{10, 20}));
        Pointer::UseDesktopSource(nullptr);
        QVERIFY(script.Stopped);
    }

    // Moves from a bus thread, many before the event loop runs: one wake, on the main thread,
    // and none once the watch has stopped.
    void aBurstOfMovesWakesOnce()
    {
        TScript& script = Use();
        int woken = 0;
        TPointerMotionWatch first, second;
        QVERIFY(first.Start([&] { ++woken; }));
        QVERIFY(second.Start([&] { ++woken; }));
        QCOMPARE(script.Watches, 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 100; ++i)
                    Pointer::Sink().Moved();
            });
        for (std::thread& thread : threads)
            thread.join();
        Settle();
        QCOMPARE(woken, 2);
        QVERIFY(!first.Watching() && !second.Watching());
        QCOMPARE(script.Unwatches, 1);
        Pointer::Sink().Moved();
        Settle();
        QCOMPARE(woken, 2);
    }

    // A desktop that stops telling (GNOME's extension turned off at a screen lock) hands the
    // watch to the X server at once and wakes it; telling again, it takes the watch back.
    void aSourceThatStopsTellingWakesTheWatch()
    {
        TScript& script = Use();
        int woken = 0;
        TPointerMotionWatch watch;
        QVERIFY(watch.Start([&] { ++woken; }));
        script.Telling = false;
        Pointer::Sink().TellingChanged();
        QCOMPARE(script.Unwatches, 1);
        Settle();
        QCOMPARE(woken, 1);
        // The offscreen platform has no X server to watch: nothing to sleep on.
        QVERIFY(!watch.Start([&] { ++woken; }));
        script.Telling = true;
        Pointer::Sink().TellingChanged();
        Settle();
        QVERIFY(watch.Start([&] { ++woken; }));
        QCOMPARE(script.Watches, 2);
    }

    void aSourceThatCannotWatchLeavesTheEyesAwake()
    {
        TScript& script = Use();
        script.CanWatch = false;
        TPointerMotionWatch watch;
        QVERIFY(!watch.Start([] {}));
        QVERIFY(!watch.Watching());
    }

    // The eyes sleep on the scripted source when the pointer rests, and wake and look at its
    // next place when it moves, with no compositor and no X server.
    void theEyesSleepAndWakeOnTheScript()
    {
        TScript& script = Use();
        script.At = TPoint{900, 700};
        QWidget host;
        auto* eyes = new TEyes(&host);
        eyes->SetAlign(alClient);
        host.setGeometry(100, 100, 150, 100);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        Settle();
        eyes->DoTimer(nullptr);
        eyes->DoTimer(nullptr);
        QVERIFY(eyes->Asleep());
        QCOMPARE(script.Watches, 1);
        script.At = TPoint{0, 0};
        Pointer::Sink().Moved();
        Settle();
        QVERIFY(!eyes->Asleep());
        // Stopping telling wakes sleeping eyes too.
        eyes->DoTimer(nullptr);
        eyes->DoTimer(nullptr);
        QVERIFY(eyes->Asleep());
        script.Telling = false;
        Pointer::Sink().TellingChanged();
        Settle();
        QVERIFY(!eyes->Asleep());
    }
};

QTEST_MAIN(TestPointer)
#include "tst_pointer.moc"
