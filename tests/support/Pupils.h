#pragma once
// What the X server shows of a pair of eyes: the pixels where the pupils must be for a pointer,
// checked in a picture of the screen or of the window. For the desktop tests that link the eyes.

#include "EyeGeometry.h"
#include "Windows.h"

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QStringList>

#include <cmath>

namespace desktop {

// The eyes' layout in a client area of that size at the program's own proportions.
inline TEyeLayout defaultLayout(QSize client)
{
    return ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1);
}

// Both pupils of eyes with that layout whose client area starts at Origin on the screen, for
// the pointer at Pointer (both in screen pixels); in the client area's coordinates.
inline QRegion pupilRegion(const TEyeLayout& layout, TPoint origin, TPoint pointer)
{
    return EllipseRegion(PupilBox(layout, 0, origin, pointer)) | EllipseRegion(PupilBox(layout, 1, origin, pointer));
}

// The pixels of the region, in the client area's coordinates, that the picture does not show in
// the colour, the client area being at Offset in the picture (its place on the screen for a
// screenshot, none for a picture of the window); at most five, as "(x, y)", the picture's edge
// counting as wrong. Empty when all are right.
inline QString wrongPixels(const QImage& picture, QPoint offset, const QRegion& region, QRgb color)
{
    QStringList wrong;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom() && wrong.size() < 5; ++y)
            for (int x = r.left(); x <= r.right() && wrong.size() < 5; ++x) {
                const QPoint at(offset.x() + x, offset.y() + y);
                if (!picture.valid(at) || (picture.pixel(at) | 0xFF000000u) != (color | 0xFF000000u))
                    wrong << QStringLiteral("(%1, %2)").arg(x).arg(y);
            }
    return wrong.join(u' ');
}

// The pixels whose centre lies inside the ellipse inscribed in the box grown by Margin on each
// side (a negative margin shrinks it): with a margin of -1 those that a smooth ellipse of the
// box covers whole, with +1 all that it touches.
inline QRegion trueEllipse(const TRect& box, double margin)
{
    const double a = (box.Right - box.Left) / 2.0 + margin;
    const double b = (box.Bottom - box.Top) / 2.0 + margin;
    const double cx = (box.Left + box.Right) / 2.0;
    const double cy = (box.Top + box.Bottom) / 2.0;
    QRegion region;
    if (a <= 0 || b <= 0)
        return region;
    for (int y = int(std::floor(cy - b)); y <= int(std::ceil(cy + b)); ++y) {
        const double dy = (y + 0.5 - cy) / b;
        if (dy * dy >= 1)
            continue;
        const double half = a * std::sqrt(1 - dy * dy);
        const int x1 = int(std::ceil(cx - half - 0.5));
        const int x2 = int(std::floor(cx + half - 0.5));
        if (x1 <= x2)
            region += QRect(x1, y, x2 - x1 + 1, 1);
    }
    return region;
}

// How the eyes' edges are drawn: in whole pixels of one colour or the other, or, where the
// desktop composites (always on Wayland), antialiased, so that the pixels along each edge are a
// mix of the colours on either side.
enum class Edges { Exact, Blended };

// The program's own eyes, black pupils on white, in a client area of that size at Origin on the
// screen, for the pointer at Pointer: what the picture shows wrong of them (see wrongPixels for
// Offset), as "pupil pixels not black: ..." and "white pixels not white: ...". Empty when all
// are right. With blended edges the pixels within a pixel of the true ellipses' edges are left
// out: those that the smooth pupils and whites cover whole are checked.
inline QString wrongEyes(const QImage& picture, QPoint offset, QSize client, TPoint origin, TPoint pointer,
                         Edges edges = Edges::Exact)
{
    const TEyeLayout layout = defaultLayout(client);
    QRegion pupils = pupilRegion(layout, origin, pointer);
    QRegion whites = EllipseRegion(WhiteBox(layout, 0)) | EllipseRegion(WhiteBox(layout, 1));
    if (edges == Edges::Blended) {
        const TRect pupil[2] = {PupilBox(layout, 0, origin, pointer), PupilBox(layout, 1, origin, pointer)};
        pupils = trueEllipse(pupil[0], -1) | trueEllipse(pupil[1], -1);
        whites = (trueEllipse(WhiteBox(layout, 0), -1) | trueEllipse(WhiteBox(layout, 1), -1))
                 - trueEllipse(pupil[0], 1) - trueEllipse(pupil[1], 1);
    }
    QStringList said;
    if (const QString wrong = wrongPixels(picture, offset, pupils, 0xFF000000u); !wrong.isEmpty())
        said << QStringLiteral("pupil pixels not black: ") + wrong;
    if (const QString wrong = wrongPixels(picture, offset, whites - pupils, 0xFFFFFFFFu); !wrong.isEmpty())
        said << QStringLiteral("white pixels not white: ") + wrong;
    return said.join(QStringLiteral("; "));
}

} // namespace desktop
