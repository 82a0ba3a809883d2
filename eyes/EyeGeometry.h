#pragma once
// Where the two eyes, their rings and their pupils lie inside the eyes control. Plain arithmetic
// in pixels, recomputed from the control's size and fractions whenever it is needed.

#include "Types.h"

#include <array>
#include <cstdint>

struct TEyeLayout {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Gap = 0;
    std::int32_t EyeWidth = 0;
    std::int32_t Thickness = 0;
    std::int32_t PupilRadius = 0;
    // Radii of the ellipse on which the pupil centre moves; zero or negative for small eyes.
    std::int32_t TravelX = 0;
    std::int32_t TravelY = 0;

    bool operator==(const TEyeLayout&) const = default;
};

// n x f rounded to the nearest integer, an exact half to the even one. The product is formed in
// extended precision, never rounded to a double first. A NaN product gives 0; products beyond
// the 32-bit range (infinite ones included) give the nearest end of that range.
std::int32_t ScaleRound(std::int32_t n, double f);

// Every sum and difference below is formed in 64 bits and saturated to the 32-bit range, so
// that fractions of any size give boxes at the edge of that range instead of overflowing.
TEyeLayout ComputeLayout(std::int32_t Width, std::int32_t Height, double SplitPct, double ThickPct,
                         double PupilPct);

// Eye 0 is the left eye, eye 1 the right one.
TRect EyeBox(const TEyeLayout& Layout, int Eye);
TRect WhiteBox(const TEyeLayout& Layout, int Eye);
TPoint EyeCenter(const TEyeLayout& Layout, int Eye);

// The pupil for a pointer given in screen coordinates, with Origin the screen position of the
// control's client point (0, 0); the result is in client coordinates.
TPoint PupilCenter(const TEyeLayout& Layout, int Eye, TPoint Origin, TPoint Pointer);
TRect PupilBox(const TEyeLayout& Layout, int Eye, TPoint Origin, TPoint Pointer);

// The outline boxes of the left and the right eye, in this order: the window is cut to them.
std::array<TRect, 2> ShapeEllipses(const TEyeLayout& Layout);
