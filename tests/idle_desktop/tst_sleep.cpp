// The eyes control on the test command's X server: when its ticks stop while the pointer rests,
// what wakes them, and what the window shows meanwhile. Pictures are read back from the X
// server, so they show what the ticks sent straight to the window.

#include "Eyes.h"
#include "ExtCtrls.h"
#include "Pointer.h"
#include "DesktopSession.h"
#include "Pupils.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScopeGuard>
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

// Whether the window manager has given the window up: WM_STATE gone or withdrawn. A window
// mapped again before that may be lost: icewm, still withdrawing it, drops the new map request
// and the window stays unmapped.
bool Withdrawn(const QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const QByteArray name("WM_STATE");
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.constData()), nullptr),
        &std::free);
    if (!atom)
        return false;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> state(
        xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(window.winId()), atom->atom, atom->atom, 0, 1),
                               nullptr),
        &std::free);
    return state && (xcb_get_property_value_length(state.get()) < 4
                     || *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())) == 0);
}

// Another program on the same X server, with windows of its own that take pointer motion, as a
// terminal or a browser does, and that warps the pointer, as a window manager does when it moves
// the keyboard focus (i3's mouse_warping).
class TOtherClient {
public:
    TOtherClient() : FConnection(xcb_connect(nullptr, nullptr), &xcb_disconnect)
    {
        FScreen = xcb_setup_roots_iterator(xcb_get_setup(FConnection.get())).data;
    }

    // A window framed by the window manager as it likes, 200 x 150 at about (X, Y); waits until
    // it is on the screen.
    xcb_window_t AddWindow(int X, int Y)
    {
        xcb_connection_t* c = FConnection.get();
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {FScreen->white_pixel, XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, FScreen->root, std::int16_t(X), std::int16_t(Y), 200, 150,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, FScreen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // Placed where asked (USPosition), away from the eyes.
        std::uint32_t hints[18] = {1 | 4, std::uint32_t(X), std::uint32_t(Y), 200, 150};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        xcb_map_window(c, window);
        xcb_flush(c);
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(Viewable(window), 10000);
        }();
        return window;
    }

    // The middle of the window on the screen.
    QPoint Middle(xcb_window_t Window) const
    {
        xcb_connection_t* c = FConnection.get();
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, Window, FScreen->root, 100, 75), nullptr),
            &std::free);
        return at ? QPoint(at->dst_x, at->dst_y) : QPoint();
    }

    void Warp(QPoint To)
    {
        xcb_warp_pointer(FConnection.get(), XCB_NONE, FScreen->root, 0, 0, 0, 0, std::int16_t(To.x()),
                         std::int16_t(To.y()));
        // Once the server answers, the warp is done.
        std::free(xcb_get_input_focus_reply(FConnection.get(), xcb_get_input_focus(FConnection.get()), nullptr));
    }

private:
    bool Viewable(xcb_window_t Window) const
    {
        xcb_connection_t* c = FConnection.get();
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, Window), nullptr), &std::free);
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> FConnection;
    xcb_screen_t* FScreen = nullptr;
};

// A 150 x 100 window holding one control that fills it. Its ticks are slow enough that a test
// sees the control awake between a wake and the tick after the one that draws.
struct TScene {
    static constexpr std::uint32_t Interval = 400;
    // Long enough for two ticks of a timer left running: a test that sees none in that time
    // knows the timer is stopped.
    static constexpr int TwoTicks = 2 * Interval + 100;
    QWidget Host;
    TEyes* Eyes;
    int Ticks = 0;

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
        // Every tick is counted, also one that changes nothing on the screen.
        Timer()->SetOnTimer([this, tick = Timer()->OnTimer()](QObject* Sender) {
            ++Ticks;
            tick(Sender);
        });
        Host.setGeometry(300, 200, 150, 100);
        Host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Host));
    }

    TTimer* Timer() const { return Eyes->findChild<TTimer*>(); }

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
        return desktop::pupilRegion(L, Eyes->ClientToScreen({0, 0}), {pos.x(), pos.y()});
    }

    // The window shows the pupils for the pointer where it is now.
    bool ShowsPupils() const { return desktop::wrongPixels(Shown(), {}, Pupils(), PixelOf(Pupil)).isEmpty(); }

    // No tick comes for two intervals.
    bool NoTick()
    {
        const int before = Ticks;
        QTest::qWait(TwoTicks);
        return Ticks == before;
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

// The screen positions of the mouse moves that reach a widget.
class TMoves : public QObject {
public:
    explicit TMoves(QWidget* Widget) { Widget->installEventFilter(this); }
    QList<QPoint> Seen;

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::MouseMove)
            Seen.append(static_cast<QMouseEvent*>(Event)->globalPosition().toPoint());
        return false;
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
    void warpedIntoAnotherProgramsWindowWakes_data();
    void warpedIntoAnotherProgramsWindowWakes();
    void uncoveredWindowShowsThePupilsWhileAsleep();
    void refreshRateZeroStaysStopped();
    void withoutMotionEventsTheTicksGoOn();
    void noWindowNoSleepNoSelection();
    void motionOverTheEyesReachesThem_data();
    void motionOverTheEyesReachesThem();
};

void TestSleep::stillPointerStopsTheTimerWithThePupilsShown()
{
    TScene scene;
    scene.Rest();
    // Asleep it stays: nothing moves, nothing ticks.
    QVERIFY(scene.NoTick());
    QVERIFY(scene.Eyes->Asleep());
    QVERIFY(scene.ShowsPupils());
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
    QTest::newRow("device motion") << TWake([](TScene&) { desktop::xdotool({"mousemove_relative", "--", "-40", "-30"}); });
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

void TestSleep::warpedIntoAnotherProgramsWindowWakes_data()
{
    // Where the pointer rests, and where it is warped to: windows of the other program, or the
    // bare desktop (-1). Its motion goes to that program alone, and a warp makes no raw motion.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("from the desktop into a window") << -1 << 0;
    QTest::newRow("from one window into another") << 0 << 1;
    QTest::newRow("from a window onto the desktop") << 1 << -1;
}

void TestSleep::warpedIntoAnotherProgramsWindowWakes()
{
    QFETCH(int, from);
    QFETCH(int, to);
    TOtherClient other;
    const xcb_window_t windows[] = {other.AddWindow(560, 420), other.AddWindow(800, 420)};
    const auto place = [&](int window) { return window < 0 ? QPoint(Far.X, Far.Y) : other.Middle(windows[window]); };
    TScene scene;
    other.Warp(place(from));
    scene.Rest();
    other.Warp(place(to));
    QTRY_VERIFY_WITH_TIMEOUT(!scene.Eyes->Asleep(), 10000);
    QCOMPARE(QCursor::pos(), place(to));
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
    // Hidden only once the cover shows over the whole window: else the X server had nothing
    // to ask for again.
    QTRY_VERIFY_WITH_TIMEOUT(scene.ShowsNoPupil(), 10000);
    cover.hide();
    // The X server asks for the uncovered part again; nothing has woken the eyes.
    QTRY_VERIFY(scene.ShowsPupils());
    QVERIFY(scene.NoTick());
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
    QVERIFY(scene.NoTick());
    QCOMPARE(scene.Shown(), stopped);
    // A repaint takes the pupils away, and no tick brings them back.
    scene.Eyes->Invalidate();
    QTRY_VERIFY(scene.ShowsNoPupil());
    QVERIFY(scene.NoTick());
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
    // Ticks that change nothing on the screen, and the eyes stay awake through them.
    const int ticks = scene.Ticks;
    QTRY_VERIFY(scene.Ticks >= ticks + 2);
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
    QTRY_VERIFY_WITH_TIMEOUT(Withdrawn(scene.Host), 10000);
    scene.Host.show();
    QVERIFY(scene.Eyes->HandleAllocated());
    QVERIFY(QTest::qWaitForWindowExposed(&scene.Host));
    QVERIFY(!scene.Eyes->Asleep());
    scene.Rest();
}

void TestSleep::motionOverTheEyesReachesThem_data()
{
    QTest::addColumn<bool>("pressed");
    QTest::newRow("hovering") << false;
    QTest::newRow("the button held, as in a drag") << true;
}

// The motion that wakes the eyes is also the control's own: a drag that starts, or goes on,
// while they sleep takes its first step.
void TestSleep::motionOverTheEyesReachesThem()
{
    QFETCH(bool, pressed);
    TScene scene;
    const TPoint on = scene.Eyes->ClientToScreen({40, 30});
    desktop::movePointer(on.X, on.Y);
    TMoves moves(scene.Eyes);
    if (pressed)
        desktop::xdotool({"mousedown", "1"});
    const auto release = qScopeGuard([&] {
        if (pressed)
            desktop::xdotool({"mouseup", "1"});
    });
    scene.Rest();
    moves.Seen.clear();
    desktop::xdotool({"mousemove_relative", "--", "7", "3"});
    QTRY_VERIFY_WITH_TIMEOUT(!scene.Eyes->Asleep(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(moves.Seen.contains(QPoint(on.X + 7, on.Y + 3)), "the move did not reach the eyes",
                              10000);
}

QTEST_MAIN(TestSleep)
#include "tst_sleep.moc"
