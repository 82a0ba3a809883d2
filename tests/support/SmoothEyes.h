#pragma once
// What a compositing desktop shows of the frameless eyes drawn with alpha: the window below
// through the corners of the eyes' rectangle and the gap between them, and each edge (the
// outline's outer edge, the pupils') a blend of the colours on either side. Read from a picture
// of the composited screen; for the desktop tests that link the eyes, on X11 and on Wayland.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "Pupils.h"
#include "StoredNames.h"
#include "Windows.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QString>

#include <algorithm>

namespace desktop {

// The outline colour the tests give the eyes (as the store holds it), white: on the window below
// a dark fringe along its edge would show.
inline constexpr int WhiteOutline = 0x00FFFFFF;

// Writes the store of eyes with the white outline whose window starts at that place, before the
// program starts.
inline void writeWhiteOutlineStore(const Program& program, QPoint at)
{
    writeStore(program, {dwordLine(vnOutline, WhiteOutline), dwordLine(vnLeft, at.x()), dwordLine(vnTop, at.y())});
}

// The two eyes' region of a client area of that size, as the program cuts its window's input.
inline QRegion eyesRegion(QSize client)
{
    const TEyeLayout layout = defaultLayout(client);
    return EllipseRegion(EyeBox(layout, 0)) ^ EllipseRegion(EyeBox(layout, 1));
}

// The places of a client area of that size where no eye is, in its coordinates: its four
// corners and the middle of the gap between the eyes.
inline QList<QPoint> placesBesideTheEyes(QSize client)
{
    const TEyeLayout layout = defaultLayout(client);
    const int gap = (EyeBox(layout, 0).Right + EyeBox(layout, 1).Left) / 2;
    const int w = client.width(), h = client.height();
    return {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {gap, h / 2}};
}

// Whether each channel of the pixel is within Slack of the colour's.
inline bool near(QRgb pixel, QRgb color, int slack)
{
    return qAbs(qRed(pixel) - qRed(color)) <= slack && qAbs(qGreen(pixel) - qGreen(color)) <= slack
           && qAbs(qBlue(pixel) - qBlue(color)) <= slack;
}

// Whether the pixel lies between the two colours, channel by channel, a step of rounding aside;
// Strictly: and is neither of them.
inline bool between(QRgb pixel, QRgb a, QRgb b, bool strictly = false)
{
    auto within = [](int v, int x, int y) { return v >= std::min(x, y) - 2 && v <= std::max(x, y) + 2; };
    const bool inside = within(qRed(pixel), qRed(a), qRed(b)) && within(qGreen(pixel), qGreen(a), qGreen(b))
                        && within(qBlue(pixel), qBlue(a), qBlue(b));
    return inside && (!strictly || (!near(pixel, a, 2) && !near(pixel, b, 2)));
}

inline QString hex(QRgb pixel)
{
    return QStringLiteral("#%1").arg(pixel & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// What the picture of the composited screen shows wrong of the eyes, with the white outline, in
// a client area of that size at Origin on the screen, for the pointer at Pointer (screen
// pixels), over a desktop of the colour Below; empty when all is right:
// - around the eyes and in the gap between them, Below as it is;
// - from outside each eye's box to the middle of its ring, Below, a blend of Below and white,
//   never darker than either, then white;
// - across each pupil's middle row from its centre to the white, black, greys, then white.
// Slack: how far a channel of a colour that must be exact may be off (a desktop whose
// composition rounds).
inline QString wrongSmoothEyes(const QImage& screen, QPoint origin, QSize client, QPoint pointer, QRgb below,
                               int slack = 0)
{
    constexpr QRgb Black = 0xFF000000u, White = 0xFFFFFFFFu;
    below |= 0xFF000000u;
    auto at = [&](int x, int y) { return screen.pixel(origin + QPoint(x, y)) | 0xFF000000u; };
    for (const QPoint p : placesBesideTheEyes(client))
        if (!near(at(p.x(), p.y()), below, slack))
            return QStringLiteral("%1 at %2,%3, not the window below").arg(hex(at(p.x(), p.y()))).arg(p.x()).arg(p.y());
    const TEyeLayout layout = defaultLayout(client);
    for (int eye = 0; eye < 2; ++eye) {
        const TRect box = EyeBox(layout, eye);
        const int row = (box.Top + box.Bottom) / 2;
        int blended = 0;
        for (int x = box.Left - 2; x <= box.Left + layout.Thickness / 2; ++x) {
            const QRgb pixel = at(x, row);
            if (!between(pixel, below, White))
                return QStringLiteral("eye %1: %2 at %3,%4 is no blend of the window below and the outline")
                    .arg(eye).arg(hex(pixel)).arg(x).arg(row);
            blended += between(pixel, below, White, true);
        }
        if (!near(at(box.Left + layout.Thickness / 2, row), White, slack))
            return QStringLiteral("eye %1: the ring's middle is %2, not the outline colour")
                .arg(eye).arg(hex(at(box.Left + layout.Thickness / 2, row)));
        if (blended == 0)
            return QStringLiteral("eye %1: the outer edge is stepped").arg(eye);
        const TPoint centre = PupilCenter(layout, eye, {origin.x(), origin.y()}, {pointer.x(), pointer.y()});
        if (!near(at(centre.X, centre.Y), Black, slack))
            return QStringLiteral("eye %1: %2 at the pupil's centre").arg(eye).arg(hex(at(centre.X, centre.Y)));
        blended = 0;
        for (int x = centre.X; x <= centre.X + layout.PupilRadius + 2; ++x) {
            const QRgb pixel = at(x, centre.Y);
            if (!between(pixel, Black, White) || qAbs(qRed(pixel) - qGreen(pixel)) > slack
                || qAbs(qGreen(pixel) - qBlue(pixel)) > slack)
                return QStringLiteral("eye %1: %2 at %3,%4 is no grey of the pupil and the white")
                    .arg(eye).arg(hex(pixel)).arg(x).arg(centre.Y);
            blended += between(pixel, Black, White, true);
        }
        if (!near(at(centre.X + layout.PupilRadius + 2, centre.Y), White, slack))
            return QStringLiteral("eye %1: no white beside the pupil").arg(eye);
        if (blended == 0)
            return QStringLiteral("eye %1: the pupil's edge is stepped").arg(eye);
    }
    return {};
}

} // namespace desktop
