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

// The program's own eyes, black pupils on white, in a client area of that size at Origin on the
// screen, for the pointer at Pointer: what the picture shows wrong of them (see wrongPixels for
// Offset), as "pupil pixels not black: ..." and "white pixels not white: ...". Empty when all
// are right.
inline QString wrongEyes(const QImage& picture, QPoint offset, QSize client, TPoint origin, TPoint pointer)
{
    const TEyeLayout layout = defaultLayout(client);
    const QRegion pupils = pupilRegion(layout, origin, pointer);
    const QRegion whites = EllipseRegion(WhiteBox(layout, 0)) | EllipseRegion(WhiteBox(layout, 1));
    QStringList said;
    if (const QString wrong = wrongPixels(picture, offset, pupils, 0xFF000000u); !wrong.isEmpty())
        said << QStringLiteral("pupil pixels not black: ") + wrong;
    if (const QString wrong = wrongPixels(picture, offset, whites - pupils, 0xFFFFFFFFu); !wrong.isEmpty())
        said << QStringLiteral("white pixels not white: ") + wrong;
    return said.join(QStringLiteral("; "));
}

} // namespace desktop
