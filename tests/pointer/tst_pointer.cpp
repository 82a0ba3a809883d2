// The door of the pointer with a scripted source in the desktop's place: which source answers,
// the watch woken once for a burst of moves from another thread, the fall back to the X server
// the moment the desktop stops telling, and the eyes' sleep and wake driven by the script alone.

#include "Eyes.h"
#include "Forms.h"
#include "Pointer.h"
#include "PointerSource.h"
#include "Windows.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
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
    // Where the desktop says a drag's places come from it; asked how often.
    std::optional<TPoint> DragAt;
    int DragAsks = 0;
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
    std::optional<TPoint> DragPosition() override
    {
        ++FScript.DragAsks;
        return FScript.DragAt;
    }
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

    // While the eyes drag their form, a desktop whose X places of the pointer go wrong as the
    // window moves gives every place of the drag, the release's too; where it gives none (X11,
    // KWin), or while no drag holds the pointer, the events' own places count.
    void aDragGoesByTheDesktopsPlaceWhereTheXServersGoesWrong()
    {
        TScript& script = Use();
        TForm form;
        form.SetBorderStyle(bsNone);
        form.SetBounds(300, 200, 150, 100);
        auto* eyes = new TEyes(&form);
        eyes->SetAlign(alClient);
        eyes->SetRefreshRate(0);
        eyes->SetMoveParent(true);
        eyes->SetParent(&form);
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const auto mouse = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint screen) {
            const QPoint local = screen - eyes->mapToGlobal(QPoint(0, 0));
            QMouseEvent event(type, QPointF(local), QPointF(screen), button, held, Qt::NoModifier);
            QApplication::sendEvent(eyes, &event);
        };
        const auto place = [&] { return QPoint(form.Left(), form.Top()); };

        // A move without the capture: the event's place, the desktop not asked.
        script.DragAt = TPoint{999, 999};
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {330, 250});
        QCOMPARE(script.DragAsks, 0);
        // The press and the moves after it alike: the desktop's places, wherever the events
        // put the pointer, one pixel off (a fraction rounded the other way) or running ahead.
        script.DragAt = TPoint{331, 251};  // the form's (31, 51)
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {330, 250});
        script.DragAt = TPoint{341, 256};
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {352, 261});
        QCOMPARE(place(), QPoint(310, 205));
        script.DragAt = TPoint{361, 271};
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {390, 290});
        QCOMPARE(place(), QPoint(330, 220));
        // The desktop told a place behind the last event: its word of the next move moves the
        // drag on, with no event of the X server's.
        script.DragAt = TPoint{365, 274};
        Pointer::Sink().Moved();
        QTRY_COMPARE(place(), QPoint(334, 223));
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {400, 300});
        QCOMPARE(place(), QPoint(334, 223));
        QCOMPARE(GetCapture(), nullptr);
        const int asked = script.DragAsks;
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {400, 300});
        QCOMPARE(script.DragAsks, asked);

        // A desktop that gives no place of its own (KWin, X11): the events' places.
        script.DragAt.reset();
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {364, 273});
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {380, 275});
        QCOMPARE(place(), QPoint(350, 225));
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {380, 275});
        // A desktop that does not tell now gives no place either, whatever it would say.
        script.DragAt = TPoint{999, 999};
        script.Telling = false;
        Pointer::Sink().TellingChanged();
        Settle();
        const int askedBefore = script.DragAsks;
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {380, 275});
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {390, 285});
        QCOMPARE(place(), QPoint(360, 235));
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {390, 285});
        QCOMPARE(script.DragAsks, askedBefore);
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
