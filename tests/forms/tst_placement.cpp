// Placement without a window manager: the first position of a form, and the outer bounds that
// stand for a window until the window manager has placed it, with the frame it really got.

#include "FormPlacement.h"

#include <QTest>

Q_DECLARE_METATYPE(std::optional<QPoint>)
Q_DECLARE_METATYPE(std::optional<QRect>)
Q_DECLARE_METATYPE(TPosition)

namespace {

const QRect Screen(0, 0, 1000, 800);
// A second screen to the right of the first: centring happens on the primary one it is given.
const QRect RightScreen(1920, 0, 1280, 1024);
const QMargins RealFrame(5, 25, 5, 5);

} // namespace

class TPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void firstPosition_data();
    void firstPosition();
    void onlyTheFirstShowPlaces();
    void boundsAskedWhileHeldStand();
    void placedWithTheRealFrame_data();
    void placedWithTheRealFrame();
    void aSecondHoldKeepsThePlaceTheUserChose();
    void nothingToWaitForEndsTheHold();
};

void TPlacementTest::firstPosition_data()
{
    QTest::addColumn<TPosition>("position");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<std::optional<QRect>>("mainForm");
    QTest::addColumn<std::optional<QPoint>>("expected");
    const std::optional<QRect> none;
    QTest::newRow("designed: stays") << poDesigned << QSize(150, 100) << Screen << none << std::optional<QPoint>();
    QTest::newRow("screen centre") << poScreenCenter << QSize(150, 100) << Screen << none
                                   << std::optional(QPoint(425, 350));
    QTest::newRow("odd remainder rounds down") << poScreenCenter << QSize(151, 101) << Screen << none
                                               << std::optional(QPoint(424, 349));
    QTest::newRow("screen not at the origin") << poScreenCenter << QSize(280, 224) << RightScreen << none
                                              << std::optional(QPoint(2420, 400));
    QTest::newRow("larger than the screen: its corner") << poScreenCenter << QSize(1400, 1100) << RightScreen << none
                                                        << std::optional(QPoint(1920, 0));
    QTest::newRow("over the main form") << poMainFormCenter << QSize(231, 216) << Screen
                                        << std::optional(QRect(482, 285, 150, 100))
                                        << std::optional(QPoint(442, 227));
    QTest::newRow("main form at the corner: not negative")
        << poMainFormCenter << QSize(231, 216) << Screen << std::optional(QRect(0, 10, 150, 100))
        << std::optional(QPoint(0, 0));
    QTest::newRow("no main form: screen centre") << poMainFormCenter << QSize(150, 100) << Screen << none
                                                 << std::optional(QPoint(425, 350));
}

void TPlacementTest::firstPosition()
{
    QFETCH(TPosition, position);
    QFETCH(QSize, outer);
    QFETCH(QRect, screen);
    QFETCH(std::optional<QRect>, mainForm);
    QFETCH(std::optional<QPoint>, expected);
    QCOMPARE(FirstPosition(position, outer, {screen, mainForm}), expected);
}

void TPlacementTest::onlyTheFirstShowPlaces()
{
    TFormPlacement placement;
    placement.SetPosition(poScreenCenter);
    QCOMPARE(placement.Showing(QRect(10, 20, 150, 100), {Screen, {}}), std::optional(QRect(425, 350, 150, 100)));
    QCOMPARE(placement.Showing(QRect(10, 20, 150, 100), {Screen, {}}), std::optional<QRect>());

    // A designed form's first show uses it up as well: centring asked for later does not move it.
    TFormPlacement designed;
    QCOMPARE(designed.Showing(QRect(10, 20, 150, 100), {Screen, {}}), std::optional<QRect>());
    designed.SetPosition(poScreenCenter);
    QCOMPARE(designed.Showing(QRect(10, 20, 150, 100), {Screen, {}}), std::optional<QRect>());
}

void TPlacementTest::boundsAskedWhileHeldStand()
{
    TFormPlacement placement;
    placement.SetOuterBoundsSet(true);
    placement.Asked(QRect(1, 2, 3, 4));
    QCOMPARE(placement.Held(), std::optional<QRect>());
    QCOMPARE(placement.Placed(RealFrame, QSize(140, 70), {Screen, {}}), std::optional<QRect>());

    placement.Hold(QRect(100, 100, 150, 100));
    placement.Asked(QRect(300, 200, 160, 130));
    QCOMPARE(placement.Held(), std::optional(QRect(300, 200, 160, 130)));
    // The outer bounds were set last: they stand whatever the frame turned out to be.
    QCOMPARE(placement.Placed(RealFrame, QSize(140, 70), {Screen, {}}), std::optional(QRect(300, 200, 160, 130)));
    QCOMPARE(placement.Held(), std::optional<QRect>());
}

// The frame was expected to be none (a window manager that cannot tell it in advance) and turns
// out to be RealFrame.
void TPlacementTest::placedWithTheRealFrame_data()
{
    QTest::addColumn<TPosition>("position");
    QTest::addColumn<bool>("outerBoundsSet");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("client size set last: it stays, the frame grows around it")
        << poDesigned << false << QRect(100, 50, 160, 130);
    QTest::newRow("outer bounds set last: they stay, the client shrinks")
        << poDesigned << true << QRect(100, 50, 150, 100);
    QTest::newRow("centred: centred again with the real frame") << poScreenCenter << false << QRect(420, 335, 160, 130);
    QTest::newRow("centred, outer bounds set last: as asked") << poScreenCenter << true << QRect(425, 350, 150, 100);
}

void TPlacementTest::placedWithTheRealFrame()
{
    QFETCH(TPosition, position);
    QFETCH(bool, outerBoundsSet);
    QFETCH(QRect, expected);
    TFormPlacement placement;
    placement.SetPosition(position);
    placement.SetOuterBoundsSet(outerBoundsSet);
    QRect outer(100, 50, 150, 100);
    if (const auto first = placement.Showing(outer, {Screen, {}}))
        outer = *first;
    placement.Hold(outer);
    QCOMPARE(placement.Placed(RealFrame, QSize(150, 100), {Screen, {}}), std::optional(expected));
}

// Hidden and shown again after the user moved it: the window keeps that place.
void TPlacementTest::aSecondHoldKeepsThePlaceTheUserChose()
{
    TFormPlacement placement;
    placement.SetPosition(poScreenCenter);
    placement.Hold(*placement.Showing(QRect(0, 0, 150, 100), {Screen, {}}));
    QCOMPARE(placement.Placed(QMargins(), QSize(150, 100), {Screen, {}}), std::optional(QRect(425, 350, 150, 100)));

    placement.Hold(QRect(30, 40, 150, 100));
    QCOMPARE(placement.Placed(RealFrame, QSize(150, 100), {Screen, {}}), std::optional(QRect(30, 40, 160, 130)));
}

void TPlacementTest::nothingToWaitForEndsTheHold()
{
    TFormPlacement placement;
    placement.SetPosition(poScreenCenter);
    placement.Hold(*placement.Showing(QRect(0, 0, 150, 100), {Screen, {}}));
    placement.Release();
    QCOMPARE(placement.Held(), std::optional<QRect>());
    // Nor is the first position taken again at a later hold.
    placement.Hold(QRect(30, 40, 150, 100));
    QCOMPARE(placement.Placed(RealFrame, QSize(150, 100), {Screen, {}}), std::optional(QRect(30, 40, 160, 130)));
}

QTEST_GUILESS_MAIN(TPlacementTest)
#include "tst_placement.moc"
