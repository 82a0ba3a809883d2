// The eyes and the window that holds them, on Qt's offscreen platform: the window cut to the
// eyes, and dragged by them.

#include "Eyes.h"
#include "Forms.h"
#include "Menus.h"
#include "Windows.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

namespace {

// Stands in for the control in these tests and counts its window creations, destructions and size
// changes. Each override counts first and then calls TEyes, so the control behaves as usual.
class TProbeEyes : public TEyes {
public:
    using TEyes::TEyes;
    int Creations = 0;
    int Destructions = 0;
    int Resizes = 0;

protected:
    void CreateWnd() override
    {
        ++Creations;
        TEyes::CreateWnd();
    }
    void DestroyWnd() override
    {
        ++Destructions;
        TEyes::DestroyWnd();
    }
    void Resize() override
    {
        ++Resizes;
        TEyes::Resize();
    }
};

// A frameless 150 x 100 form at (300, 200) holding one control that fills it, as the program
// builds its main window.
struct TWindow {
    TForm Form;
    TProbeEyes* Eyes;

    // With show false the form has no window yet, so a test can look at the state before creation
    // and call Show() itself. Transparent is set before any window exists, which leaves the
    // shaping to the window's creation.
    explicit TWindow(bool show = true)
    {
        // Without a frame the form's Left and Top are also the screen place of client point (0,
        // 0), so screen point (330, 250) is client point (30, 50).
        Form.SetBorderStyle(bsNone);
        Form.SetBounds(300, 200, 150, 100);
        Eyes = new TProbeEyes(&Form);
        Eyes->SetAlign(alClient);
        Eyes->SetRefreshRate(0);
        Eyes->SetMoveParent(true);
        Eyes->SetTransparent(true);
        Eyes->SetParent(&Form);
        if (show)
            Show();
    }
    void Show()
    {
        Form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
    }
    QPoint Place() const { return {Form.Left(), Form.Top()}; }

    // A mouse event as the window system delivers it, at a point on the screen.
    void Mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint screen)
    {
        // Taken from where the control is now, so the local point stays right after a drag has
        // moved the window: (330, 250) with the window at (300, 200) and (345, 240) with it at
        // (315, 190) both give (30, 50).
        const QPoint local = screen - Eyes->mapToGlobal(QPoint(0, 0));
        QMouseEvent event(type, QPointF(local), QPointF(screen), button, held, Qt::NoModifier);
        // sendEvent returns after the event is handled, so a test can check the result on its next
        // line.
        QApplication::sendEvent(Eyes, &event);
    }
    // As in Qt's own events, held includes the button being pressed here, but leaves out the
    // button being released in Release.
    void Press(Qt::MouseButton button, Qt::MouseButtons held, QPoint at) { Mouse(QEvent::MouseButtonPress, button, held, at); }
    void Move(Qt::MouseButtons held, QPoint to) { Mouse(QEvent::MouseMove, Qt::NoButton, held, to); }
    void Release(Qt::MouseButton button, Qt::MouseButtons held, QPoint at) { Mouse(QEvent::MouseButtonRelease, button, held, at); }
};

// Exclusive or: pixels that lie in both ellipses drop out. Apart, the ellipses simply add up; with
// equal boxes nothing remains.
QRegion Ellipses(const TRect& a, const TRect& b)
{
    return EllipseRegion(a) ^ EllipseRegion(b);
}

} // namespace

// Each test builds its own window, so none depends on what another left behind. Qt Test runs the
// private slots, and takes the rows of a test from the slot of the same name ending in _data.
class TestEyesWindow : public QObject {
    Q_OBJECT

private slots:
    void windowIsCutToTheTwoEllipses();
    void overlappingEyesLeaveAHoleBetweenThem();
    void eyesWithoutPixelsLeaveTheWindowWhole_data();
    void eyesWithoutPixelsLeaveTheWindowWhole();
    void transparentBeforeTheWindowShapesAtItsCreation();
    void transparentOffRecreatesTheWindowWholeAndOnShapesAtOnce();
    void shapeFollowsTheSizeNotTheGap();
    void anyButtonDragsTheWindow_data();
    void anyButtonDragsTheWindow();
    void withoutMoveParentNothingMovesAndReleaseStillClears();
    void secondButtonRestartsTheDragAndEitherReleaseEndsIt();
    void popupOpensAtTheReleaseAfterARightDragThenTheDragIsOver();
    void dragWhoseReleaseWentElsewhereEndsAtTheNextMoveWithoutButton();
    void controlOutsideAnyFormDragsNothing();
};

void TestEyesWindow::windowIsCutToTheTwoEllipses()
{
    TWindow window;
    const QRegion shape = window.Form.mask();
    // The gap is 5% of 150, 7.5, taken as 8; each eye gets (150 - 2 * 8) / 2 = 67 columns. Right
    // edges are exclusive, so the eyes cover columns 0 to 66 and 75 to 141.
    QCOMPARE(shape, Ellipses({0, 0, 67, 100}, {75, 0, 142, 100}));
    // Three columns of the gap, then both ends of the margin to the right of the second eye.
    for (int x : {67, 70, 74, 142, 149})
        QVERIFY2(!shape.contains(QPoint(x, 50)), qPrintable(QString::number(x)));
    for (int x : {0, 33, 66, 75, 108, 141})
        QVERIFY2(shape.contains(QPoint(x, 50)), qPrintable(QString::number(x)));
    QCOMPARE(window.Eyes->Creations, 1);
}

void TestEyesWindow::overlappingEyesLeaveAHoleBetweenThem()
{
    TWindow window;
    window.Eyes->SetSplitPct(-0.1); // eyes 90 wide, overlapping in columns 75 to 89
    // A new gap alone does not rebuild the shape, only a size change does. So the height goes to
    // 101 and back to the 100 that the expected boxes use.
    window.Form.SetBounds(300, 200, 150, 101);
    window.Form.SetBounds(300, 200, 150, 100);
    const QRegion shape = window.Form.mask();
    // The gap is -15 and each eye (150 + 30) / 2 = 90 wide, so the second starts at 75. Its box
    // ends at 165, past the window's 150, and the mask is expected to keep that part.
    QCOMPARE(shape, Ellipses({0, 0, 90, 100}, {75, 0, 165, 100}));
    QVERIFY(!shape.contains(QPoint(82, 50)));
    QVERIFY(shape.contains(QPoint(70, 50)));
    QVERIFY(shape.contains(QPoint(95, 50)));
}

// The gap is split times width, and an eye gets half of what two gaps leave. A split of 0.5 gives
// (150 - 150) / 2 = 0, and 0.9 gives (150 - 270) / 2 = -60. At width 1 with gap -1, both eyes are
// column 0 and cancel out in the exclusive or.
void TestEyesWindow::eyesWithoutPixelsLeaveTheWindowWhole_data()
{
    QTest::addColumn<double>("split");
    QTest::addColumn<int>("width");
    QTest::newRow("eye width zero") << 0.5 << 150;
    QTest::newRow("eye width negative") << 0.9 << 150;
    QTest::newRow("one column: both eyes the same") << -1.0 << 1;
}

void TestEyesWindow::eyesWithoutPixelsLeaveTheWindowWhole()
{
    QFETCH(double, split);
    QFETCH(int, width);
    TWindow window;
    window.Eyes->SetSplitPct(split);
    // Height 99 makes this a size change in the rows that keep width 150 too, so the new split
    // reaches the shape.
    window.Form.SetBounds(300, 200, width, 99);
    // In Qt an empty mask means that the window is not cut at all, not that it is invisible.
    QCOMPARE(window.Form.mask(), QRegion());
    // Back to height 100 first; otherwise the 150 x 99 below would be no change in the rows of
    // width 150, and the shape would not be rebuilt with the normal split.
    window.Form.SetBounds(300, 200, 150, 100);
    window.Eyes->SetSplitPct(0.05);
    window.Form.SetBounds(300, 200, 150, 99);
    QVERIFY(!window.Form.mask().isEmpty());
}

void TestEyesWindow::transparentBeforeTheWindowShapesAtItsCreation()
{
    TWindow window(false);
    QVERIFY(!window.Eyes->HandleAllocated());
    QCOMPARE(window.Form.mask(), QRegion());
    window.Show();
    QCOMPARE(window.Form.mask(), Ellipses({0, 0, 67, 100}, {75, 0, 142, 100}));
    // Setting the value it already has must not create the window again.
    window.Eyes->SetTransparent(true);
    QCOMPARE(window.Eyes->Creations, 1);
}

void TestEyesWindow::transparentOffRecreatesTheWindowWholeAndOnShapesAtOnce()
{
    TWindow window;
    // Compared as a difference, since showing the window may already have brought size changes.
    const int resizes = window.Eyes->Resizes;
    window.Eyes->SetTransparent(false);
    QCOMPARE(window.Form.mask(), QRegion());
    QCOMPARE(window.Eyes->Destructions, 1);
    QCOMPARE(window.Eyes->Creations, 2);
    QVERIFY(window.Form.isVisible());
    QCOMPARE(window.Form.geometry(), QRect(300, 200, 150, 100));
    QCOMPARE(window.Eyes->Resizes, resizes + 1); // the new window's size, with no shape to follow
    QCOMPARE(window.Form.mask(), QRegion());

    window.Eyes->SetTransparent(false);
    QCOMPARE(window.Eyes->Creations, 2);

    // While Transparent is off this resize leaves no shape. Turning it on then uses the current
    // size without a new window: gap 9.5 taken as 10, eyes (190 - 20) / 2 = 85 wide.
    window.Form.SetBounds(300, 200, 190, 100);
    window.Eyes->SetTransparent(true);
    QCOMPARE(window.Eyes->Creations, 2);
    QCOMPARE(window.Form.mask(), Ellipses({0, 0, 85, 100}, {95, 0, 180, 100}));
}

void TestEyesWindow::shapeFollowsTheSizeNotTheGap()
{
    TWindow window;
    const QRegion before = window.Form.mask();
    window.Eyes->SetSplitPct(0.1);
    QCOMPARE(window.Form.mask(), before);
    window.Form.SetBounds(300, 200, 130, 100); // gap 13, eyes 52 wide
    QCOMPARE(window.Form.mask(), Ellipses({0, 0, 52, 100}, {65, 0, 117, 100}));
}

void TestEyesWindow::anyButtonDragsTheWindow_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("left") << int(Qt::LeftButton);
    QTest::newRow("middle") << int(Qt::MiddleButton);
    QTest::newRow("right") << int(Qt::RightButton);
}

void TestEyesWindow::anyButtonDragsTheWindow()
{
    QFETCH(int, button);
    const auto b = Qt::MouseButton(button);
    TWindow window;
    const int resizes = window.Eyes->Resizes;
    const QRegion shape = window.Form.mask();
    window.Press(b, b, {330, 250}); // client point (30, 50)
    QCOMPARE(GetCapture(), window.Eyes);
    window.Move(b, {345, 240});
    // The press fixed the offset (30, 50), and the window goes to the pointer minus that offset:
    // 345 - 30 = 315, 240 - 50 = 190.
    QCOMPARE(window.Place(), QPoint(315, 190));
    // Far outside the window, the grabbed point stays under the pointer.
    window.Move(b, {900, 20});
    // 20 - 50 = -30: the place is not held back at the edge of the screen.
    QCOMPARE(window.Place(), QPoint(870, -30));
    window.Move(b, {10, 700});
    QCOMPARE(window.Place(), QPoint(-20, 650));
    QCOMPARE(window.Form.geometry().size(), QSize(150, 100));
    window.Release(b, Qt::NoButton, {10, 700});
    QCOMPARE(GetCapture(), nullptr);
    window.Move(Qt::NoButton, {400, 400});
    QCOMPARE(window.Place(), QPoint(-20, 650));
    // Moving is no size change: the shape was not rebuilt.
    QCOMPARE(window.Eyes->Resizes, resizes);
    QCOMPARE(window.Form.mask(), shape);
}

void TestEyesWindow::withoutMoveParentNothingMovesAndReleaseStillClears()
{
    TWindow window;
    window.Eyes->SetMoveParent(false);
    window.Press(Qt::LeftButton, Qt::LeftButton, {330, 250});
    QCOMPARE(GetCapture(), nullptr);
    window.Move(Qt::LeftButton, {400, 300});
    QCOMPARE(window.Place(), QPoint(300, 200));

    // A drag under way when MoveParent went off, and a capture taken: the release clears both.
    window.Eyes->SetMoveParent(true);
    window.Press(Qt::LeftButton, Qt::LeftButton, {330, 250});
    window.Eyes->SetMoveParent(false);
    // The release must give up the capture even though MoveParent is off by now, or the control
    // would go on holding the mouse.
    window.Release(Qt::LeftButton, Qt::NoButton, {330, 250});
    QCOMPARE(GetCapture(), nullptr);
    window.Move(Qt::LeftButton, {400, 300});
    QCOMPARE(window.Place(), QPoint(300, 200));
}

void TestEyesWindow::secondButtonRestartsTheDragAndEitherReleaseEndsIt()
{
    TWindow window;
    window.Press(Qt::LeftButton, Qt::LeftButton, {330, 250});
    window.Move(Qt::LeftButton, {340, 250});
    QCOMPARE(window.Place(), QPoint(310, 200));
    // Something else moves the window; the second press takes the offset afresh.
    window.Form.SetBounds(200, 100, 150, 100);
    // The new offset is (40, 30), so the move to (250, 140) puts the window at (210, 110). The
    // offset of the first press, (30, 50), would have given (220, 90).
    window.Press(Qt::MiddleButton, Qt::LeftButton | Qt::MiddleButton, {240, 130});
    window.Move(Qt::LeftButton | Qt::MiddleButton, {250, 140});
    QCOMPARE(window.Place(), QPoint(210, 110));
    // Releasing one button ends the drag while the other is still held.
    window.Release(Qt::MiddleButton, Qt::LeftButton, {250, 140});
    window.Move(Qt::LeftButton, {300, 300});
    QCOMPARE(window.Place(), QPoint(210, 110));
}

void TestEyesWindow::popupOpensAtTheReleaseAfterARightDragThenTheDragIsOver()
{
    TWindow window;
    TPopupMenu menu(nullptr);
    auto* item = new TMenuItem(&menu);
    item->SetCaption(QStringLiteral("Item"));
    menu.Items()->Add(item);
    window.Eyes->SetPopupMenu(&menu);
    QStringList opened;
    QTimer watcher;
    // The menu runs its own event loop inside the release, and this timer fires there. It notes
    // where the menu and the window are, then closes the menu so that the release can return.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            opened << QStringLiteral("%1,%2 dragging window at %3,%4")
                          .arg(popup->x()).arg(popup->y()).arg(window.Form.Left()).arg(window.Form.Top());
            popup->close();
        }
    });
    watcher.start(5);

    window.Press(Qt::RightButton, Qt::RightButton, {330, 250});
    window.Move(Qt::RightButton, {360, 270});
    QCOMPARE(window.Place(), QPoint(330, 220));
    QVERIFY(opened.isEmpty());
    window.Release(Qt::RightButton, Qt::NoButton, {360, 270});
    // One menu, at the release point in screen coordinates, with the window already at its final
    // place: 360 - 30 = 330, 270 - 50 = 220.
    QCOMPARE(opened, QStringList{"360,270 dragging window at 330,220"});
    QCOMPARE(GetCapture(), nullptr);
    // The right button is given as held, yet the window must stay: the release ended the drag
    // although a menu opened during it.
    window.Move(Qt::RightButton, {400, 400});
    QCOMPARE(window.Place(), QPoint(330, 220));
}

void TestEyesWindow::dragWhoseReleaseWentElsewhereEndsAtTheNextMoveWithoutButton()
{
    TWindow window;
    window.Press(Qt::LeftButton, Qt::LeftButton, {330, 250});
    window.Move(Qt::LeftButton, {340, 260});
    QCOMPARE(window.Place(), QPoint(310, 210));
    // No release arrives; the next movement comes with no button held.
    window.Move(Qt::NoButton, {360, 280});
    // Had this move still dragged, the window would be at (330, 230). The missing button ends the
    // drag before anything moves and gives up the capture.
    QCOMPARE(window.Place(), QPoint(310, 210));
    QCOMPARE(GetCapture(), nullptr);
    // A held button alone does not resume the drag; that takes a new press.
    window.Move(Qt::LeftButton, {380, 300});
    QCOMPARE(window.Place(), QPoint(310, 210));
}

// The parent is a plain QWidget, so there is no form to move. Even with MoveParent on, the press
// takes no capture and the host stays in place.
void TestEyesWindow::controlOutsideAnyFormDragsNothing()
{
    QWidget host;
    host.setGeometry(300, 200, 150, 100);
    auto* eyes = new TEyes(&host);
    eyes->SetAlign(alClient);
    eyes->SetRefreshRate(0);
    eyes->SetMoveParent(true);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QRect place = host.geometry();
    QTest::mousePress(eyes, Qt::LeftButton, {}, QPoint(30, 50));
    QCOMPARE(GetCapture(), nullptr);
    QTest::mouseMove(eyes, QPoint(60, 70));
    QCOMPARE(host.geometry(), place);
    QTest::mouseRelease(eyes, Qt::LeftButton, {}, QPoint(60, 70));
}

QTEST_MAIN(TestEyesWindow)
#include "tst_eyeswindow.moc"
