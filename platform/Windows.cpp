/*
 * Carries a set of window-system calls over to Qt: cursor position, regions, window shape and
 * mouse capture. A region handle points to a heap QRegion, which CreateEllipticRgn allocates,
 * CombineRgn overwrites in place and DeleteObject frees. Capture is just a remembered widget here:
 * setting it grabs no mouse input.
 */
#include "Windows.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cstdint>

bool GetCursorPos(TPoint& Point)
{
    const QPoint pos = QCursor::pos();
    Point = {pos.x(), pos.y()};
    return true;
}

QRegion EllipseRegion(const TRect& Box)
{
    // Edges are clamped one by one, so a box reaching past the limit gives a smaller ellipse, not
    // a clipped one.
    auto bound = [](std::int32_t v) { return std::clamp(v, -MaxRegionCoord, MaxRegionCoord); };
    const int left = bound(Box.Left);
    const int top = bound(Box.Top);
    const int right = bound(Box.Right);
    const int bottom = bound(Box.Bottom);
    if (right <= left || bottom <= top)
        return {};
    return QRegion(QRect(left, top, right - left, bottom - top), QRegion::Ellipse);
}

HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom)
{
    return new QRegion(EllipseRegion({Left, Top, Right, Bottom}));
}

int CombineRgn(HRGN Dest, HRGN Src1, HRGN Src2, int Mode)
{
    // Checked before any write: on this error Dest keeps its old region. RGN_COPY alone may leave
    // Src2 null.
    if (!Dest || !Src1 || (Mode != RGN_COPY && !Src2))
        return RGN_ERROR;
    switch (Mode) {
    case RGN_AND: *Dest = *Src1 & *Src2; break;
    case RGN_OR: *Dest = *Src1 | *Src2; break;
    case RGN_XOR: *Dest = *Src1 ^ *Src2; break;
    case RGN_DIFF: *Dest = *Src1 - *Src2; break;
    case RGN_COPY: *Dest = *Src1; break;
    default: return RGN_ERROR;
    }
    if (Dest->isEmpty())
        return NULLREGION;
    return Dest->rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int SetWindowRgn(HWND Window, HRGN Region, bool Redraw)
{
    // Taken over before the window check, so the early return hands the region over too.
    const TRegionOwner owned(Region);
    if (!Window)
        return 0;
    // On X11 the mask of a top-level widget becomes the X Shape of its window. An empty mask
    // means no shape at all there, never an invisible window.
    if (owned)
        Window->setMask(*owned);
    else
        Window->clearMask();
    if (Redraw)
        Window->update();
    return 1;
}

bool DeleteObject(HRGN Object)
{
    delete Object;
    return Object != nullptr;
}

namespace {
// QPointer turns null when the widget is destroyed, so GetCapture cannot return a dangling
// pointer.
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

