#include "Graphics.h"

#include "Windows.h"

#include <QRegion>

#include <algorithm>
#include <cstring>

namespace {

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
    const QRegion inner = region & region.translated(1, 0) & region.translated(-1, 0)
                          & region.translated(0, 1) & region.translated(0, -1);
    return region - inner;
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
    const QRegion disc = EllipseRegion({X1, Y1, X2, Y2}, area.adjusted(-1, -1, 1, 1));
    const bool filled = FBrush.Style() == bsSolid;
    const bool outlined = !filled || FPen.Color() != FBrush.Color();
    Touch(area);
    if (filled)
        FillRegion(*FTarget, disc & area, PixelOf(FBrush.Color()));
    if (outlined)
        FillRegion(*FTarget, Boundary(disc) & area, PixelOf(FPen.Color()));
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
    const auto bytes = static_cast<std::size_t>(area.width()) * sizeof(QRgb);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y - Y)) + (area.left() - X);
        auto* to = reinterpret_cast<QRgb*>(FTarget->scanLine(y)) + area.left();
        std::memcpy(to, from, bytes);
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

void TBitmap::Resize()
{
    if (Empty()) {
        FImage = QImage();
        return;
    }
    // QImage refuses sizes it cannot allocate and stays null; the canvas then draws nothing.
    FImage = QImage(FWidth, FHeight, QImage::Format_RGB32);
    FImage.fill(Qt::black);
}
