// The layout of the eyes: plain arithmetic, tested as tables.

#include "EyeGeometry.h"

#include <QTest>

#include <cmath>
#include <limits>

// Checks the eye layout arithmetic against worked numbers, with no window or display involved.
// Tests build a TEyeLayout with ComputeLayout and pass it to the box, centre and pupil functions;
// the table-driven ones get their rows from the slot of the same name ending in _data. Example is
// the one layout shared between tests, and it is const, so the tests do not depend on their order.
// The expected numbers build on each other: gap, eye width, thickness and radius, then travel,
// then boxes and pupil positions. A change in rounding therefore shows up in several tests at
// once.
Q_DECLARE_METATYPE(TRect)
Q_DECLARE_METATYPE(TPoint)

namespace {

constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The control of the worked example: 150 x 100 with the default fractions, its client origin
// at (482, 285) on the screen.
const TEyeLayout Example = ComputeLayout(150, 100, 0.05, 0.1, 0.1);
// Added to the eye centres of Example, (33, 50) and (108, 50), this puts them at (515, 335) and
// (590, 335) on the screen. The pointers in pupilFollowsPointer_data are chosen around these two
// points.
constexpr TPoint ExampleOrigin{482, 285};

} // namespace

namespace QTest {
// QCOMPARE uses these specializations to print both values when a comparison fails. They must
// stand before the first QCOMPARE on the type. QTest frees the returned text with delete[], hence
// qstrdup rather than a pointer into the temporary QByteArray.
template <> char* toString(const TRect& r)
{
    return qstrdup(QByteArray("(" + QByteArray::number(r.Left) + ", " + QByteArray::number(r.Top) + ", "
                              + QByteArray::number(r.Right) + ", " + QByteArray::number(r.Bottom) + ")"));
}
template <> char* toString(const TPoint& p)
{
    return qstrdup(QByteArray("(" + QByteArray::number(p.X) + ", " + QByteArray::number(p.Y) + ")"));
}
} // namespace QTest

class TestEyeGeometry : public QObject {
    Q_OBJECT

private slots:
    void scaleRoundsToNearestWithTiesToEven_data();
    void scaleRoundsToNearestWithTiesToEven();
    void layoutFollowsSizeAndFractions_data();
    void layoutFollowsSizeAndFractions();
    void boxesOfTheWorkedExample();
    void oddWidthWidensOnlyTheRightMargin();
    void negativeFractionsOverlapEyesAndGrowTheWhite();
    void emptyControlGivesEmptyBoxesAtTheOrigin();
    void pupilFollowsPointer_data();
    void pupilFollowsPointer();
    void negativeTravelMovesPupilAwayFromPointer();
    void screenTranslationIsExact_data();
    void screenTranslationIsExact();
    void extremeFractionsSaturate();
};

void TestEyeGeometry::scaleRoundsToNearestWithTiesToEven_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("f");
    QTest::addColumn<int>("expected");
    // Exact halves first: 2.5 goes to 2 and 3.5 to 4, so neither always rounding up nor always
    // rounding down at a half would pass both rows.
    QTest::newRow("tie down to even") << 10 << 0.25 << 2;
    QTest::newRow("tie up to even") << 14 << 0.25 << 4;
    QTest::newRow("tie 1.5") << 6 << 0.25 << 2;
    QTest::newRow("negative tie to even") << -10 << 0.25 << -2;
    QTest::newRow("negative tie away to even") << -14 << 0.25 << -4;
    // The double nearest 0.05 (or 0.1) lies above it: the extended product is just above the half.
    QTest::newRow("near tie 130 x 0.05") << 130 << 0.05 << 7;
    // This row gives 8 whether or not the tiny excess is kept, as 7.5 also ties to 8. The rows for
    // 130, 65 and 85 tell the difference: a product first rounded to double would be exactly 6.5
    // or 8.5 and go down to 6 or 8.
    QTest::newRow("near tie 150 x 0.05") << 150 << 0.05 << 8;
    QTest::newRow("near tie 65 x 0.1") << 65 << 0.1 << 7;
    QTest::newRow("near tie 85 x 0.1") << 85 << 0.1 << 9;
    QTest::newRow("near tie negative") << -130 << 0.05 << -7;
    QTest::newRow("plain") << 67 << 0.1 << 7;
    QTest::newRow("zero fraction") << 150 << 0.0 << 0;
    QTest::newRow("largest exact") << Max << 1.0 << Max;
    QTest::newRow("smallest exact") << Min << 1.0 << Min;
    QTest::newRow("too large") << Max << 2.0 << Max;
    QTest::newRow("too small") << Max << -2.0 << Min;
    // The product is about Max + 0.5. Max is odd, so rounding to even would go up, out of the
    // 32-bit range; the result has to stay at Max.
    QTest::newRow("half past the top") << Max << (Max + 0.5) / Max << Max;
    QTest::newRow("infinite") << 1 << Inf << Max;
    QTest::newRow("minus infinite") << 1 << -Inf << Min;
    QTest::newRow("huge") << -3 << 1e300 << Min;
    QTest::newRow("NaN") << 150 << NaN << 0;
    // Zero times infinity is NaN, so it must give 0 like the row above and not saturate like the
    // other infinite rows.
    QTest::newRow("zero times infinite") << 0 << Inf << 0;
}

void TestEyeGeometry::scaleRoundsToNearestWithTiesToEven()
{
    QFETCH(int, n);
    QFETCH(double, f);
    QFETCH(int, expected);
    QCOMPARE(ScaleRound(n, f), expected);
}

void TestEyeGeometry::layoutFollowsSizeAndFractions_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("split");
    QTest::addColumn<double>("thick");
    QTest::addColumn<double>("pupil");
    // Gap, EyeWidth, Thickness, PupilRadius, TravelX, TravelY
    QTest::addColumn<QList<int>>("expected");
    // The numbers follow from each other: 150 x 0.05 rounds to gap 8; 75 - 8 leaves eye width 67;
    // 67 x 0.1 rounds to 7 for both thickness and radius. Travel is half the eye less thickness,
    // radius and 2 more: 33 - 7 - 7 - 2 = 17 across and 50 - 7 - 7 - 2 = 34 down.
    QTest::newRow("150 x 100") << 150 << 100 << 0.05 << 0.1 << 0.1 << QList<int>{8, 67, 7, 7, 17, 34};
    QTest::newRow("151 x 100") << 151 << 100 << 0.05 << 0.1 << 0.1 << QList<int>{8, 67, 7, 7, 17, 34};
    QTest::newRow("130 x 100") << 130 << 100 << 0.05 << 0.1 << 0.1 << QList<int>{7, 58, 6, 6, 15, 36};
    QTest::newRow("190 x 100") << 190 << 100 << 0.05 << 0.1 << 0.1 << QList<int>{10, 85, 9, 9, 22, 30};
    QTest::newRow("small: travel zero and negative")
        << 40 << 10 << 0.05 << 0.1 << 0.1 << QList<int>{2, 18, 2, 2, 3, -1};
    // With everything else 0, the 2 taken off the travel remains, so it is -2 and not clamped to
    // 0.
    QTest::newRow("empty") << 0 << 0 << 0.05 << 0.1 << 0.1 << QList<int>{0, 0, 0, 0, -2, -2};
    QTest::newRow("half split: no eyes") << 150 << 100 << 0.5 << 0.1 << 0.1 << QList<int>{75, 0, 0, 0, -2, 48};
    QTest::newRow("negative split") << 150 << 100 << -0.1 << 0.1 << 0.1 << QList<int>{-15, 90, 9, 9, 25, 30};
    QTest::newRow("negative thickness") << 150 << 100 << 0.05 << -0.1 << 0.1 << QList<int>{8, 67, -7, 7, 31, 48};
}

void TestEyeGeometry::layoutFollowsSizeAndFractions()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, split);
    QFETCH(double, thick);
    QFETCH(double, pupil);
    QFETCH(QList<int>, expected);
    const TEyeLayout L = ComputeLayout(width, height, split, thick, pupil);
    QCOMPARE(L.Width, width);
    QCOMPARE(L.Height, height);
    QCOMPARE((QList<int>{L.Gap, L.EyeWidth, L.Thickness, L.PupilRadius, L.TravelX, L.TravelY}), expected);
}

void TestEyeGeometry::boxesOfTheWorkedExample()
{
    // The inner parentheses around each TRect are needed: the preprocessor would otherwise take
    // the commas within the braces as separators between macro arguments.
    QCOMPARE(EyeBox(Example, 0), (TRect{0, 0, 67, 100}));
    QCOMPARE(WhiteBox(Example, 0), (TRect{7, 7, 60, 93}));
    QCOMPARE(EyeCenter(Example, 0), (TPoint{33, 50}));
    QCOMPARE(EyeBox(Example, 1), (TRect{75, 0, 142, 100}));
    QCOMPARE(WhiteBox(Example, 1), (TRect{82, 7, 135, 93}));
    QCOMPARE(EyeCenter(Example, 1), (TPoint{108, 50}));
    const auto shape = ShapeEllipses(Example);
    QCOMPARE(shape[0], (TRect{0, 0, 67, 100}));
    QCOMPARE(shape[1], (TRect{75, 0, 142, 100}));
}

void TestEyeGeometry::oddWidthWidensOnlyTheRightMargin()
{
    const TEyeLayout odd = ComputeLayout(151, 100, 0.05, 0.1, 0.1);
    for (int eye : {0, 1}) {
        QCOMPARE(EyeBox(odd, eye), EyeBox(Example, eye));
        QCOMPARE(WhiteBox(odd, eye), WhiteBox(Example, eye));
    }
    // The right eye starts at half the width in whole pixels, 75 for both 150 and 151, and ends at
    // 142. The odd pixel is left over at the right edge: 151 - 142 = 9.
    QCOMPARE(odd.Width - EyeBox(odd, 1).Right, 9);
    QCOMPARE(Example.Width - EyeBox(Example, 1).Right, 8);
}

void TestEyeGeometry::negativeFractionsOverlapEyesAndGrowTheWhite()
{
    const TEyeLayout wide = ComputeLayout(150, 100, -0.1, 0.1, 0.1);
    QCOMPARE(EyeBox(wide, 0), (TRect{0, 0, 90, 100}));
    QCOMPARE(EyeBox(wide, 1), (TRect{75, 0, 165, 100})); // past the right edge
    const TEyeLayout thin = ComputeLayout(150, 100, 0.05, -0.1, 0.1);
    // A thickness of -7 moves each side outwards, so the white is larger than its eye: 0 - 7 = -7
    // on the left, 67 + 7 = 74 on the right.
    QCOMPARE(WhiteBox(thin, 0), (TRect{-7, -7, 74, 107}));
}

void TestEyeGeometry::emptyControlGivesEmptyBoxesAtTheOrigin()
{
    const TEyeLayout empty = ComputeLayout(0, 0, 0.05, 0.1, 0.1);
    for (int eye : {0, 1}) {
        QCOMPARE(EyeBox(empty, eye), (TRect{0, 0, 0, 0}));
        QCOMPARE(WhiteBox(empty, eye), (TRect{0, 0, 0, 0}));
        const TRect pupil = PupilBox(empty, eye, {10, 10}, {500, 500});
        // Only the size is checked, not the place: the travel is -2 on both axes here, so the
        // pupil's centre may lie off the origin.
        QVERIFY(pupil.Left == pupil.Right && pupil.Top == pupil.Bottom);
    }
}

void TestEyeGeometry::pupilFollowsPointer_data()
{
    QTest::addColumn<TPoint>("pointer"); // on the screen
    QTest::addColumn<TPoint>("left");
    QTest::addColumn<TPoint>("right");
    // The offset is the travel times the direction to the pointer, taken per axis, cut towards
    // zero and never past the pointer. For {520, 340} the right eye sees (-70, 5), length 70.18:
    // -70 / 70.18 x 17 = -16.96 becomes -16, and 5 / 70.18 x 34 = 2.42 becomes 2, giving (92, 52).
    // The left eye sees (5, 5); 12.02 and 24.04 would overshoot, so it stops at 5 on both axes,
    // giving (38, 55).
    QTest::newRow("far right: full travel") << TPoint{1000, 335} << TPoint{50, 50} << TPoint{125, 50};
    QTest::newRow("near: clamped to the pointer; -16.96 and 2.42 truncate")
        << TPoint{520, 340} << TPoint{38, 55} << TPoint{92, 52};
    QTest::newRow("on the left centre; right straight left")
        << TPoint{515, 335} << TPoint{33, 50} << TPoint{91, 50};
    QTest::newRow("far below; -0.77 and 33.97 truncate") << TPoint{515, 2000} << TPoint{33, 84} << TPoint{108, 83};
    QTest::newRow("far below; +0.77 truncates to 0") << TPoint{665, 2000} << TPoint{34, 83} << TPoint{108, 83};
    QTest::newRow("far above: exactly -TravelY") << TPoint{515, -1000} << TPoint{33, 16} << TPoint{108, 17};
    QTest::newRow("far left: exactly -TravelX") << TPoint{-1000, 335} << TPoint{16, 50} << TPoint{91, 50};
    QTest::newRow("up left, outside the travel") << TPoint{500, 300} << TPoint{27, 19} << TPoint{93, 38};
    QTest::newRow("inside the travel on both axes") << TPoint{530, 330} << TPoint{48, 45} << TPoint{92, 48};
}

void TestEyeGeometry::pupilFollowsPointer()
{
    QFETCH(TPoint, pointer);
    QFETCH(TPoint, left);
    QFETCH(TPoint, right);
    QCOMPARE(PupilCenter(Example, 0, ExampleOrigin, pointer), left);
    QCOMPARE(PupilCenter(Example, 1, ExampleOrigin, pointer), right);
    // The 7 is the PupilRadius of Example, applied to all four sides of the centre.
    QCOMPARE(PupilBox(Example, 0, ExampleOrigin, pointer), (TRect{left.X - 7, left.Y - 7, left.X + 7, left.Y + 7}));
}

void TestEyeGeometry::negativeTravelMovesPupilAwayFromPointer()
{
    const TEyeLayout small = ComputeLayout(40, 10, 0.05, 0.1, 0.1); // TravelY -1
    QCOMPARE(EyeCenter(small, 0), (TPoint{9, 5}));
    // The pointer is straight below, so the full travel of -1 applies and the pupil goes up from 5
    // to 4; the next line is the mirror case.
    QCOMPARE(PupilCenter(small, 0, {0, 0}, {9, 1000}), (TPoint{9, 4}));
    QCOMPARE(PupilCenter(small, 0, {0, 0}, {9, -1000}), (TPoint{9, 6}));
}

void TestEyeGeometry::screenTranslationIsExact_data()
{
    QTest::addColumn<TPoint>("origin");
    QTest::addColumn<TPoint>("pointer");
    QTest::newRow("example") << ExampleOrigin << TPoint{520, 340};
    QTest::newRow("negative origin") << TPoint{-300, -4000} << TPoint{-250, -3990};
    QTest::newRow("origin at the top of the range") << TPoint{Max - 200, Max - 100} << TPoint{Max, Max};
    QTest::newRow("origin at the bottom of the range") << TPoint{Min, Min} << TPoint{Min + 10, Min + 3000};
    QTest::newRow("pointer at the far end") << TPoint{0, 0} << TPoint{Min, Max};
}

void TestEyeGeometry::screenTranslationIsExact()
{
    QFETCH(TPoint, origin);
    QFETCH(TPoint, pointer);
    // The subtraction is done in 64 bits, and the rows are chosen so that each difference fits
    // back into 32 bits. Moving origin and pointer together must not change the pupil, even where
    // the origin lies near the end of the range.
    const TPoint client{static_cast<std::int32_t>(std::int64_t{pointer.X} - origin.X),
                        static_cast<std::int32_t>(std::int64_t{pointer.Y} - origin.Y)};
    for (int eye : {0, 1})
        QCOMPARE(PupilCenter(Example, eye, origin, pointer), PupilCenter(Example, eye, {0, 0}, client));
}

void TestEyeGeometry::extremeFractionsSaturate()
{
    const TEyeLayout wide = ComputeLayout(150, 100, -1e300, 0.1, 0.1);
    QCOMPARE(wide.Gap, Min);
    // 75 less a gap of Min exceeds the range, so the width stops at Max; the right edge of the
    // second eye, 75 + Max, stops there too.
    QCOMPARE(wide.EyeWidth, Max);
    QCOMPARE(EyeBox(wide, 1), (TRect{75, 0, Max, 100}));

    const TEyeLayout huge = ComputeLayout(Max, Max, -Inf, -Inf, Inf);
    QCOMPARE(huge.Thickness, Min);
    QCOMPARE(huge.PupilRadius, Max);
    QCOMPARE(WhiteBox(huge, 0), (TRect{Min, Min, Max, Max}));
    const TRect pupil = PupilBox(huge, 0, {Max, Max}, {Min, Min});
    QCOMPARE((TPoint{pupil.Right, pupil.Bottom}), (TPoint{Max, Max})); // the radius saturates

    // Nothing here may overflow or fault, whatever comes out.
    const double fractions[] = {NaN, Inf, -Inf, 1e300, -1e300, 0.5, -0.5};
    // Sizes that no control has, negative ones among them, are included on purpose. The results
    // are dropped, as the calls themselves are the test. Origin and pointer sit at opposite
    // corners of the range, so their difference, such as Min - Max, needs more than 32 bits.
    const std::int32_t sizes[] = {Min, -1, 0, 1, 150, Max};
    for (double f : fractions) {
        for (std::int32_t size : sizes) {
            const TEyeLayout L = ComputeLayout(size, size, f, f, f);
            for (int eye : {0, 1}) {
                EyeBox(L, eye);
                WhiteBox(L, eye);
                PupilBox(L, eye, {Max, Min}, {Min, Max});
                PupilBox(L, eye, {Min, Max}, {Max, Min});
            }
            ShapeEllipses(L);
        }
    }
}

// No application object is created, which is enough for plain arithmetic. The moc include after it
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestEyeGeometry)
#include "tst_eyegeometry.moc"
