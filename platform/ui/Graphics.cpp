/*
 * Draws ellipses, rectangles, bitmaps and copied pixels into 32-bit images, and keeps the
 * off-screen bitmap that owns such an image. Each drawing method cuts its box to the target with
 * Clip, gives up when nothing is left, reports the remaining rectangle through Touch and only then
 * writes. The row loops check no bounds themselves and rely on that cut. A bitmap's canvas points
 * at the bitmap's own image, which Resize replaces in place when the width, height or alpha format
 * changes.
 */
#include "Graphics.h"

#include "Windows.h"

#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cstring>

namespace {

// The region must already lie inside the image. QRect's bottom() is the last row itself, hence the
// <= below.
void FillRegion(QImage& image, const QRegion& region, QRgb pixel)
{
    for (const QRect& r : region) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::fill_n(line + r.left(), r.width(), pixel);
        }
    }
}

// The pixels of the region that have a neighbour above, below, left or right outside it.
QRegion Boundary(const QRegion& region)
{
    // A pixel survives all four shifts only if its four neighbours are in the region too, so
    // subtracting the survivors leaves the ring.
    const QRegion inner = region & region.translated(1, 0) & region.translated(-1, 0)
                          & region.translated(0, 1) & region.translated(0, -1);
    return region - inner;
}

// Each channel of the pixel times Alpha / 255, rounded as Qt's raster engine rounds it.
QRgb ByteMul(QRgb pixel, uint alpha)
{
    // Two channels are multiplied at once, each in its own 16-bit lane; 255 * 255 plus the
    // rounding terms stays below 65536, so nothing carries into the next lane. For a channel of
    // 200 and alpha 128: 25600 + 100 + 128 = 25828, and its high byte is 100.
    uint even = (pixel & 0x00FF00FFu) * alpha;
    even = ((even + ((even >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    uint odd = ((pixel >> 8) & 0x00FF00FFu) * alpha;
    // These two channels belong in the high bytes of their lanes, so the result is masked where it
    // stands instead of shifted down.
    odd = (odd + ((odd >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return odd | even;
}

// Premultiplied pixels laid over others: what shows through each is what its alpha leaves.
void BlendLine(QRgb* to, const QRgb* from, int count)
{
    for (int i = 0; i < count; ++i) {
        const uint alpha = qAlpha(from[i]);
        // Opaque pixels replace and fully transparent ones leave the target alone, which spares
        // both the multiplication. In between, a premultiplied channel is at most its alpha and
        // the scaled target at most 255 - alpha, so the sum cannot overflow.
        if (alpha == 255)
            to[i] = from[i];
        else if (alpha != 0)
            to[i] = from[i] + ByteMul(to[i], 255 - alpha);
    }
}

} // namespace

QRgb PixelOf(TColor Color)
{
    return 0xFF000000u | (ColorToQColor(Color).rgb() & 0x00FFFFFFu);
}

void TCanvas::SetTarget(QImage* Target, std::function<void(const QRect&)> BeforeChange)
{
    FTarget = Target;
    FBeforeChange = std::move(BeforeChange);
}

// Right and Bottom are exclusive. A missing or null target gives an empty rectangle, so callers
// may use FTarget once the result is not empty.
QRect TCanvas::Clip(long long Left, long long Top, long long Right, long long Bottom) const
{
    if (!FTarget || FTarget->isNull())
        return {};
    const long long l = std::max(Left, 0LL);
    const long long t = std::max(Top, 0LL);
    const long long r = std::min(Right, static_cast<long long>(FTarget->width()));
    const long long b = std::min(Bottom, static_cast<long long>(FTarget->height()));
    if (r <= l || b <= t)
        return {};
    return QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t));
}

void TCanvas::Touch(const QRect& Rect)
{
    if (FBeforeChange)
        FBeforeChange(Rect);
}

void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2)
{
    const QRect area = Clip(X1, Y1, X2, Y2);
    if (area.isEmpty())
        return;
    if (FTarget->hasAlphaChannel()) {
        SmoothEllipse(QRectF(X1, Y1, double(X2) - X1, double(Y2) - Y1), area);
        return;
    }
    // The disc is taken one pixel beyond the visible area, so that Boundary does not mistake the
    // cut at the image's edge for the ellipse's edge; the intersections below drop the extra
    // pixels.
    const QRegion disc = EllipseRegion({X1, Y1, X2, Y2}, area.adjusted(-1, -1, 1, 1));
    const bool filled = FBrush.Style() == bsSolid;
    // An outline in the brush's colour would only repaint pixels of the disc, so it is skipped; a
    // clear brush leaves the outline alone.
    const bool outlined = !filled || FPen.Color() != FBrush.Color();
    Touch(area);
    if (filled)
        FillRegion(*FTarget, disc & area, PixelOf(FBrush.Color()));
    if (outlined)
        FillRegion(*FTarget, Boundary(disc) & area, PixelOf(FPen.Color()));
}

void TCanvas::SmoothEllipse(const QRectF& Box, const QRect& Area)
{
    const bool filled = FBrush.Style() == bsSolid;
    const bool outlined = !filled || FPen.Color() != FBrush.Color();
    Touch(Area);
    QPainter painter(FTarget);
    // The canvas works in the image's own pixels, whatever the image's device pixel ratio.
    const qreal ratio = FTarget->devicePixelRatio();
    painter.scale(1 / ratio, 1 / ratio);
    painter.setClipRect(Area);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (filled) {
        painter.setBrush(QColor::fromRgb(PixelOf(FBrush.Color())));
        painter.drawEllipse(Box);
    }
    if (outlined && Box.width() >= 1 && Box.height() >= 1) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgb(PixelOf(FPen.Color())), 1));
        // The pen straddles its path, so moving the path in by half a pixel keeps the stroke
        // inside: for a box from 0 to 10 the path runs from 0.5 to 9.5.
        painter.drawEllipse(Box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void TCanvas::FillRect(const TRect& Rect)
{
    const QRect area = Clip(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom);
    if (area.isEmpty() || FBrush.Style() != bsSolid)
        return;
    Touch(area);
    FillRegion(*FTarget, QRegion(area), PixelOf(FBrush.Color()));
}

void TCanvas::Draw(int X, int Y, const TBitmap& Graphic)
{
    const QImage& source = Graphic.Image();
    if (source.isNull())
        return;
    const QRect area = Clip(X, Y, static_cast<long long>(X) + source.width(),
                            static_cast<long long>(Y) + source.height());
    if (area.isEmpty())
        return;
    Touch(area);
    const bool blend = Graphic.AlphaFormat() == afPremultiplied;
    const auto bytes = static_cast<std::size_t>(area.width()) * sizeof(QRgb);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // With X = -3 the area starts at column 0 and reading starts at the bitmap's column 3.
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y - Y)) + (area.left() - X);
        auto* to = reinterpret_cast<QRgb*>(FTarget->scanLine(y)) + area.left();
        if (blend)
            BlendLine(to, from, area.width());
        else
            std::memcpy(to, from, bytes);
    }
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas& Source, const TRect& SourceRect)
{
    if (!Source.FTarget || Source.FTarget->isNull() || Dest.Right - Dest.Left != SourceRect.Right - SourceRect.Left
        || Dest.Bottom - Dest.Top != SourceRect.Bottom - SourceRect.Top)
        return;
    // Adding dx and dy turns a target position into a source position. With Dest.Left 10 and
    // SourceRect.Left -4, dx is -14, so copying starts at target column 14, which reads source
    // column 0.
    const long long dx = static_cast<long long>(SourceRect.Left) - Dest.Left;
    const long long dy = static_cast<long long>(SourceRect.Top) - Dest.Top;
    // The destination's part whose source lies inside the source image too.
    const QRect area = Clip(std::max<long long>(Dest.Left, -dx), std::max<long long>(Dest.Top, -dy),
                            std::min<long long>(Dest.Right, Source.FTarget->width() - dx),
                            std::min<long long>(Dest.Bottom, Source.FTarget->height() - dy));
    // Emptiness is tested first because it also covers a missing target. Raw pixels are copied
    // only between equal formats.
    if (area.isEmpty() || Source.FTarget->format() != FTarget->format())
        return;
    Touch(area);
    const auto bytes = static_cast<std::size_t>(area.width()) * sizeof(QRgb);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(Source.FTarget->constScanLine(int(y + dy))) + (area.left() + dx);
        auto* to = reinterpret_cast<QRgb*>(FTarget->scanLine(y)) + area.left();
        std::memmove(to, from, bytes);
    }
}

TBitmap::TBitmap()
{
    FCanvas.SetTarget(&FImage);
}

void TBitmap::SetWidth(int Value)
{
    const int width = std::max(Value, 0);
    if (width == FWidth)
        return;
    FWidth = width;
    Resize();
}

void TBitmap::SetHeight(int Value)
{
    const int height = std::max(Value, 0);
    if (height == FHeight)
        return;
    FHeight = height;
    Resize();
}

void TBitmap::SetAlphaFormat(TAlphaFormat Value)
{
    if (Value == FAlphaFormat)
        return;
    FAlphaFormat = Value;
    Resize();
}

// Earlier drawing is lost. While either side is 0 the image stays null, so setting the width first
// allocates nothing until the height follows.
void TBitmap::Resize()
{
    if (Empty()) {
        FImage = QImage();
        return;
    }
    // QImage refuses sizes it cannot allocate and stays null; the canvas then draws nothing.
    if (FAlphaFormat == afPremultiplied) {
        FImage = QImage(FWidth, FHeight, QImage::Format_ARGB32_Premultiplied);
        FImage.fill(Qt::transparent);
    } else {
        FImage = QImage(FWidth, FHeight, QImage::Format_RGB32);
        FImage.fill(Qt::black);
    }
}
