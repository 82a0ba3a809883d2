// The eyes control on the test command's X server: when its ticks stop while the pointer rests,
// what wakes them, and what the window shows meanwhile. Pictures are read back from the X
// server, so they show what the ticks sent straight to the window.

#include "Eyes.h"
#include "ExtCtrls.h"
#include "PointerMotion.h"
#include "Windows.h"

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr TColor Pupil = clBlue;
constexpr TColor Outline = clRed;
constexpr TColor Background = clGreen;
// Places on the bare desktop, far from the window.
constexpr TPoint Far{1000, 700};
constexpr TPoint Other{20, 740};

// Whether this program has pointer motion selected on the root window, asked of the X server.
bool MotionSelectedOnRoot()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_input_xi_get_selected_events_reply_t, decltype(&std::free)> reply(
        xcb_input_xi_get_selected_events_reply(c, xcb_input_xi_get_selected_events(c, root), nullptr), &std::free);
    if (!reply)
        return false;
    for (auto it = xcb_input_xi_get_selected_events_masks_iterator(reply.get()); it.rem;
         xcb_input_event_mask_next(&it)) {
        const auto* bits = xcb_input_event_mask_mask(it.data);
        if (it.data->mask_len > 0 && (bits[0] & XCB_INPUT_XI_EVENT_MASK_RAW_MOTION))
            return true;
    }
    return false;
}

void Xdotool(const QStringList& args)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    QVERIFY(xdotool.waitForFinished(10000));
}

// A 150 x 100 window holding one control that fills it. Its ticks are slow enough that a test
// sees the control awake between a wake and the tick after the one that draws.
struct TScene {
    static constexpr std::uint32_t Interval = 400;
    QWidget Host;
    TEyes* Eyes;

    TScene()
    {
        QCursor::setPos(Far.X, Far.Y);
        Host.setWindowFlags(Qt::FramelessWindowHint);
        Eyes = new TEyes(&Host);
        Eyes->SetAlign(alClient);
        Eyes->SetOutline(Outline);
        Eyes->SetPupil(Pupil);
        Eyes->SetColor(Background);
        Eyes->SetRefreshRate(Interval);
        Host.setGeometry(300, 200, 150, 100);
        Host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Host));
    }

    // TTimer carries no Q_OBJECT, which Qt 6.8's findChild asks for: found by its C++ type.
    TTimer* Timer() const
    {
        for (QObject* child : Eyes->findChildren<QObject*>())
            if (auto* timer = dynamic_cast<TTimer*>(child))
                return timer;
        return nullptr;
    }

    // What the X server shows of the window.
    QImage Shown() const
    {
        return Host.screen()->grabWindow(Host.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The pixels of both pupils for the pointer where it is now, where the window is now.
    QRegion Pupils() const
    {
        const QPoint pos = QCursor::pos();
        const TEyeLayout L = ComputeLayout(Eyes->Width(), Eyes->Height(), Eyes->SplitPct(), Eyes->ThickPct(),
                                           Eyes->PupilPct());
        const TPoint origin = Eyes->ClientToScreen({0, 0});
        return EllipseRegion(PupilBox(L, 0, origin, {pos.x(), pos.y()}))
               | EllipseRegion(PupilBox(L, 1, origin, {pos.x(), pos.y()}));
    }

    // The window shows the pupils for the pointer where it is now.
    bool ShowsPupils() const
    {
        const QImage shown = Shown();
        for (const QRect& r : Pupils())
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (shown.pixel(x, y) != PixelOf(Pupil))
                        return false;
        return true;
    }

    bool ShowsNoPupil() const
    {
        const QImage shown = Shown();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) == PixelOf(Pupil))
                    return false;
        return true;
    }

    // Falls asleep with the pupils in place.
    void Rest()
    {
        QTRY_VERIFY_WITH_TIMEOUT(Eyes->Asleep(), 10000);
        QVERIFY(!Timer()->Enabled());
        QVERIFY(MotionSelectedOnRoot());
        QVERIFY(ShowsPupils());
    }
};

} // namespace

Q_DECLARE_METATYPE(std::function<void(TScene&)>)

class TestSleep : public QObject {
    Q_OBJECT

private slots:
    void stillPointerStopsTheTimerWithThePupilsShown();
    void wakesAndDrawsAgain_data();
    void wakesAndDrawsAgain();
    void uncoveredWindowShowsThePupilsWhileAsleep();
    void refreshRateZeroStaysStopped();
    void withoutMotionEventsTheTicksGoOn();
    void noWindowNoSleepNoSelection();
};

void TestSleep::stillPointerStopsTheTimerWithThePupilsShown()
{
    TScene scene;
    scene.Rest();
    // Asleep it stays: nothing moves, nothing ticks.
    const QImage asleep = scene.Shown();
    QTest::qWait(300);
    QVERIFY(scene.Eyes->Asleep());
    QCOMPARE(scene.Shown(), asleep);
}

void TestSleep::wakesAndDrawsAgain_data()
{
    using TWake = std::function<void(TScene&)>;
    QTest::addColumn<TWake>("wake");
    QTest::newRow("repaint") << TWake([](TScene& s) { s.Eyes->Invalidate(); });
    QTest::newRow("property") << TWake([](TScene& s) { s.Eyes->SetPupilPct(0.15); });
    QTest::newRow("resize") << TWake([](TScene& s) { s.Host.resize(190, 120); });
    QTest::newRow("move") << TWake([](TScene& s) { s.Host.move(360, 250); });
    QTest::newRow("refresh rate") << TWake([](TScene& s) { s.Eyes->SetRefreshRate(TScene::Interval + 100); });
    QTest::newRow("pointer warped on the desktop") << TWake([](TScene&) { QCursor::setPos(Other.X, Other.Y); });
    QTest::newRow("pointer warped onto the eyes") << TWake([](TScene& s) {
        const TPoint p = s.Eyes->ClientToScreen({40, 30});
        QCursor::setPos(p.X, p.Y);
    });
    // A pointing device's own movement, as a mouse makes it.
    QTest::newRow("device motion") << TWake([](TScene&) { Xdotool({"mousemove_relative", "--", "-40", "-30"}); });
}

void TestSleep::wakesAndDrawsAgain()
{
    QFETCH(std::function<void(TScene&)>, wake);
    TScene scene;
    scene.Rest();
    wake(scene);
    QTRY_VERIFY_WITH_TIMEOUT(!scene.Eyes->Asleep(), 10000);
    // Awake, the program no longer hears of motion: a fast mouse never outpaces the timer.
    QVERIFY(scene.Timer()->Enabled());
    QVERIFY(!MotionSelectedOnRoot());
    // The woken ticks draw the pupils for the pointer and the window as they are now, then
    // the eyes sleep again.
    scene.Rest();
}

void TestSleep::uncoveredWindowShowsThePupilsWhileAsleep()
{
    TScene scene;
    scene.Rest();
    QWidget cover;
    cover.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    cover.setStyleSheet(QStringLiteral("background: yellow"));
    cover.setGeometry(scene.Host.geometry());
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    cover.hide();
    // The X server asks for the uncovered part again; nothing has woken the eyes.
    QTRY_VERIFY(scene.ShowsPupils());
    QTest::qWait(300);
    QVERIFY(scene.ShowsPupils());
    QVERIFY(scene.Eyes->Asleep());
}

void TestSleep::refreshRateZeroStaysStopped()
{
    TScene scene;
    scene.Rest();
    scene.Eyes->SetRefreshRate(0);
    QVERIFY(!scene.Eyes->Asleep());
    QVERIFY(!MotionSelectedOnRoot());
    const QImage stopped = scene.Shown();
    QCursor::setPos(Other.X, Other.Y);
    QTest::qWait(300);
    QCOMPARE(scene.Shown(), stopped);
    // A repaint takes the pupils away, and no tick brings them back.
    scene.Eyes->Invalidate();
    QTRY_VERIFY(scene.ShowsNoPupil());
    QTest::qWait(300);
    QVERIFY(scene.ShowsNoPupil());
    QVERIFY(!scene.Eyes->Asleep());

    scene.Eyes->SetRefreshRate(TScene::Interval);
    scene.Rest();
}

void TestSleep::withoutMotionEventsTheTicksGoOn()
{
    TPointerMotionWatch::SetAvailable(false);
    struct TRestore {
        ~TRestore() { TPointerMotionWatch::SetAvailable(true); }
    } restore;
    TScene scene;
    QTRY_VERIFY(scene.ShowsPupils());
    QTest::qWait(200);
    QVERIFY(!scene.Eyes->Asleep());
    QVERIFY(scene.Timer()->Enabled());
    QVERIFY(!MotionSelectedOnRoot());
    QCursor::setPos(Other.X, Other.Y);
    QTRY_VERIFY(scene.ShowsPupils());
}

void TestSleep::noWindowNoSleepNoSelection()
{
    TScene scene;
    scene.Rest();
    scene.Eyes->DestroyHandle();
    QVERIFY(!scene.Eyes->Asleep());
    QVERIFY(!scene.Timer()->Enabled());
    QVERIFY(!MotionSelectedOnRoot());
    // A new window ticks from the start, and sleeps again once the pupils are drawn.
    scene.Host.hide();
    scene.Host.show();
    QVERIFY(scene.Eyes->HandleAllocated());
    QVERIFY(!scene.Eyes->Asleep());
    scene.Rest();
}

QTEST_MAIN(TestSleep)
#include "tst_sleep.moc"
