#include "Windows.h"

#include "Pointer.h"
#include "Scaling.h"
#include "X11.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

bool GetCursorPos(TPoint& Point)
{
    Point = Pointer::Position();
    return true;
}

namespace {

// The rows of the ellipse inscribed in (left, top, right, bottom) that meet the clip: a pixel
// belongs to it when its centre lies inside the ellipse. Rows with the same span are merged, as
// a region's rectangles must be.
QRegion LargeEllipse(long long left, long long top, long long right, long long bottom, const QRect& clip)
{
    const long double a = (right - left) / 2.0L;
    const long double b = (bottom - top) / 2.0L;
    const long double cx = left + a;
    const long double cy = top + b;
    const long long firstRow = std::max<long long>(top, clip.top());
    const long long lastRow = std::min<long long>(bottom - 1, clip.bottom());
    std::vector<QRect> rows;
    for (long long y = firstRow; y <= lastRow; ++y) {
        const long double dy = (y + 0.5L - cy) / b;
        const long double reach = 1.0L - dy * dy;
        if (reach < 0)
            continue;
        const long double half = a * std::sqrt(reach);
        const long long x1 = std::max<long long>(std::ceil(cx - half - 0.5L), clip.left());
        const long long x2 = std::min<long long>(std::floor(cx + half - 0.5L), clip.right());
        if (x1 > x2)
            continue;
        const QRect row(int(x1), int(y), int(x2 - x1 + 1), 1);
        if (!rows.empty() && rows.back().left() == row.left() && rows.back().right() == row.right()
            && rows.back().bottom() + 1 == row.top())
            rows.back().setBottom(row.bottom());
        else
            rows.push_back(row);
    }
    QRegion region;
    region.setRects(rows.data(), int(rows.size()));
    return region;
}

// Qt's elliptic region of the box. The last few are kept: a moving pointer's tick erases the
// pupils drawn at the tick before and draws new ones, a disc of the same box as the one it
// drew then, and the polygon costs more than the rest of the tick. Qt's region is not the same
// shape at every place (its polygon is rounded in absolute coordinates): a kept one serves its
// own box only.
const QRegion& PolygonEllipse(const QRect& box)
{
    struct TKept {
        QRect Box;
        QRegion Region;
    };
    static thread_local std::array<TKept, 4> kept;
    static thread_local std::size_t next = 0;
    for (const TKept& k : kept)
        if (k.Box == box)
            return k.Region;
    TKept& slot = kept[next];
    next = (next + 1) % kept.size();
    slot = {box, QRegion(box, QRegion::Ellipse)};
    return slot.Region;
}

} // namespace

QRegion EllipseRegion(const TRect& Box, const QRect& Clip)
{
    const long long left = Box.Left;
    const long long top = Box.Top;
    const long long right = Box.Right;
    const long long bottom = Box.Bottom;
    if (right <= left || bottom <= top || right <= Clip.left() || left > Clip.right()
        || bottom <= Clip.top() || top > Clip.bottom())
        return {};
    if (right - left <= MaxPolygonEllipse && bottom - top <= MaxPolygonEllipse) {
        const QRect box(int(left), int(top), int(right - left), int(bottom - top));
        const QRegion& ellipse = PolygonEllipse(box);
        return Clip.contains(box) ? ellipse : ellipse & Clip;
    }
    return LargeEllipse(left, top, right, bottom, Clip);
}

HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom)
{
    return EllipseRegion({Left, Top, Right, Bottom});
}

int CombineRgn(HRGN& Dest, const HRGN& Src1, const HRGN& Src2, int Mode)
{
    if (Mode != RGN_XOR)
        return RGN_ERROR;
    Dest = Src1 ^ Src2;
    if (Dest.isEmpty())
        return NULLREGION;
    return Dest.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

namespace {
// Where a scaled or layered window keeps the device region last made its shape.
constexpr char DeviceShapeProperty[] = "plzDeviceShape";
// How far, in device pixels, a layered window's shape reaches beyond its region: a smooth
// ellipse's blended edge lies within a pixel and a half of the ellipse's whole pixels.
constexpr int LayeredShapeMargin = 2;
} // namespace

int SetWindowRgn(HWND Window, const std::optional<HRGN>& Region, bool Redraw)
{
    if (!Window)
        return 0;
    // An empty region means no shape at all, never an invisible window.
    const bool shaped = Region && !Region->isEmpty();
    if (Window->testAttribute(Qt::WA_TranslucentBackground)) {
        // A layered window shows what its pixels' alpha lets through, edges blended: cutting it
        // to the region's whole pixels would undo that. The region is the part that takes the
        // pointer's input. The window is cut only to the region grown by a margin that holds
        // every blended pixel, for the window managers that copy a client's shape onto their
        // frame but not its input shape (xfwm4): their frame would otherwise take the presses
        // that the region leaves to the windows below.
        Window->clearMask();
        Window->setProperty(DeviceShapeProperty, shaped ? QVariant(*Region) : QVariant());
        if (shaped) {
            QRegion grown;
            for (int dy = -LayeredShapeMargin; dy <= LayeredShapeMargin; ++dy)
                for (int dx = -LayeredShapeMargin; dx <= LayeredShapeMargin; ++dx)
                    grown += Region->translated(dx, dy);
            X11::SetShape(Window->windowHandle(), QVector<QRect>(grown.begin(), grown.end()));
            X11::SetInputShape(Window->windowHandle(), QVector<QRect>(Region->begin(), Region->end()));
        } else {
            X11::SetShape(Window->windowHandle(), std::nullopt);
            X11::SetInputShape(Window->windowHandle(), std::nullopt);
        }
    } else if (ScaleOf(Window).Identity()) {
        // On X11 the mask of a top-level widget becomes the X Shape of its window.
        if (Region)
            Window->setMask(*Region);
        else
            Window->clearMask();
    } else {
        // Qt would take a mask in logical pixels and scale every rectangle of it up, so that at
        // scale 2 each row of the shape came twice: the X Shape is set in device pixels instead,
        // and Qt keeps no mask of its own to set over it.
        Window->clearMask();
        Window->setProperty(DeviceShapeProperty, shaped ? QVariant(*Region) : QVariant());
        if (shaped)
            X11::SetShape(Window->windowHandle(), QVector<QRect>(Region->begin(), Region->end()));
        else
            X11::SetShape(Window->windowHandle(), std::nullopt);
    }
    if (Redraw)
        Window->update();
    return 1;
}

int GetWindowRgn(HWND Window, HRGN& Region)
{
    if (!Window)
        return RGN_ERROR;
    if (ScaleOf(Window).Identity() && !Window->testAttribute(Qt::WA_TranslucentBackground))
        Region = Window->mask();
    else
        Region = Window->property(DeviceShapeProperty).value<QRegion>();
    if (Region.isEmpty())
        return RGN_ERROR;
    return Region.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

namespace {
QPointer<QWidget> TheCapture;
}

HWND SetCapture(HWND Window)
{
    const HWND previous = TheCapture;
    TheCapture = Window;
    return previous;
}

bool ReleaseCapture()
{
    TheCapture = nullptr;
    return true;
}

HWND GetCapture()
{
    return TheCapture;
}

