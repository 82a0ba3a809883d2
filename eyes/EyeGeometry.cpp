/*
 * Turns the control's size and three fractions into a layout, and a layout into the boxes and
 * points to draw. ComputeLayout comes first; the box and point functions read its result and keep
 * no state. Positions start from EyeLeft, and PupilBox builds on PupilCenter, which builds on
 * EyeCenter. Sums are formed in 64 bits and pass through Saturate on the way out.
 */
#include "EyeGeometry.h"

#include <cmath>
#include <limits>

namespace {

using i64 = std::int64_t;

std::int32_t Saturate(i64 value)
{
    constexpr i64 lo = std::numeric_limits<std::int32_t>::min();
    constexpr i64 hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value < lo ? lo : value > hi ? hi : value);
}

// a div 2: C++ integer division already truncates toward zero.
i64 Half(i64 a) { return a / 2; }

i64 EyeLeft(const TEyeLayout& L, int Eye) { return i64{Eye} * Half(L.Width); }

} // namespace

std::int32_t ScaleRound(std::int32_t n, double f)
{
    const long double product = static_cast<long double>(n) * static_cast<long double>(f);
    // Tested first: a NaN would fail both comparisons below and reach the integer cast, which is
    // undefined for it.
    if (std::isnan(product))
        return 0;
    if (product >= static_cast<long double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (product <= static_cast<long double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    // Ties to even spelled out, so that the result does not depend on the rounding mode in force.
    const long double below = std::floor(product);
    const long double fraction = product - below; // exact: the fractional part is representable
    auto result = static_cast<i64>(below);
    // 2.5 stays 2 and 3.5 becomes 4; -2.5 has the floor -3 and goes up to -2. The test is != 0
    // because -3 % 2 is -1.
    if (fraction > 0.5L || (fraction == 0.5L && result % 2 != 0))
        ++result;
    return Saturate(result);
}

TEyeLayout ComputeLayout(std::int32_t Width, std::int32_t Height, double SplitPct, double ThickPct,
                         double PupilPct)
{
    TEyeLayout L;
    L.Width = Width;
    L.Height = Height;
    L.Gap = ScaleRound(Width, SplitPct);
    // Set before the ring and the pupil, which are fractions of it. 150 x 100 with 0.05, 0.1 and
    // 0.1 gives gap 8, eye 67, ring and pupil 7, travel 17 and 34.
    L.EyeWidth = Saturate(Half(Width) - L.Gap);
    L.Thickness = ScaleRound(L.EyeWidth, ThickPct);
    L.PupilRadius = ScaleRound(L.EyeWidth, PupilPct);
    L.TravelX = Saturate(Half(L.EyeWidth) - L.Thickness - L.PupilRadius - 2);
    L.TravelY = Saturate(Half(Height) - L.Thickness - L.PupilRadius - 2);
    return L;
}

TRect EyeBox(const TEyeLayout& L, int Eye)
{
    const i64 left = EyeLeft(L, Eye);
    return {Saturate(left), 0, Saturate(left + L.EyeWidth), L.Height};
}

TRect WhiteBox(const TEyeLayout& L, int Eye)
{
    const i64 left = EyeLeft(L, Eye);
    return {Saturate(left + L.Thickness), L.Thickness, Saturate(left + L.EyeWidth - L.Thickness),
            Saturate(i64{L.Height} - L.Thickness)};
}

TPoint EyeCenter(const TEyeLayout& L, int Eye)
{
    return {Saturate(EyeLeft(L, Eye) + Half(L.EyeWidth)), Saturate(Half(L.Height))};
}

TPoint PupilCenter(const TEyeLayout& L, int Eye, TPoint Origin, TPoint Pointer)
{
    // In 64 bits the way to the screen and back is exact, whatever the origin.
    const TPoint centre = EyeCenter(L, Eye);
    const i64 cx = i64{centre.X} + Origin.X;
    const i64 cy = i64{centre.Y} + Origin.Y;
    const i64 dx = Pointer.X - cx;
    const i64 dy = Pointer.Y - cy;
    // A pointer exactly on the centre has no direction, so the pupil then stays there.
    i64 qx = cx;
    i64 qy = cy;
    if (dx != 0 || dy != 0) {
        const auto angle = static_cast<double>(
            std::atan2(static_cast<long double>(dy), static_cast<long double>(dx)));
        // Truncation pulls towards the centre, so the offset never exceeds the travel.
        qx += static_cast<i64>(std::trunc(std::cos(static_cast<long double>(angle)) * L.TravelX));
        qy += static_cast<i64>(std::trunc(std::sin(static_cast<long double>(angle)) * L.TravelY));
        // The pupil never passes the pointer, each axis on its own.
        if ((dx < 0 && qx < Pointer.X) || (dx > 0 && qx > Pointer.X))
            qx = Pointer.X;
        if ((dy < 0 && qy < Pointer.Y) || (dy > 0 && qy > Pointer.Y))
            qy = Pointer.Y;
    }
    return {Saturate(qx - Origin.X), Saturate(qy - Origin.Y)};
}

TRect PupilBox(const TEyeLayout& L, int Eye, TPoint Origin, TPoint Pointer)
{
    const TPoint q = PupilCenter(L, Eye, Origin, Pointer);
    // Widened first, so that the sums below cannot overflow before they are saturated.
    const i64 r = L.PupilRadius;
    return {Saturate(q.X - r), Saturate(q.Y - r), Saturate(q.X + r), Saturate(q.Y + r)};
}

std::array<TRect, 2> ShapeEllipses(const TEyeLayout& L)
{
    return {EyeBox(L, 0), EyeBox(L, 1)};
}
