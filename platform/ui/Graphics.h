#pragma once
// Pens, brushes, canvases and bitmaps. A canvas draws into an image in 32-bit RGB, where what it
// fills is always a set of whole pixels, never antialiased; or into one with premultiplied alpha
// (a bitmap of alpha format afPremultiplied, a control on a window that the desktop composites),
// where ellipses blend into what lies under them by coverage.

#include "Colors.h"
#include "Types.h"

#include <QImage>
#include <QRect>

#include <functional>

// One pixel wide and solid: the only pen the eyes use.
class TPen {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }

private:
    TColor FColor = clBlack;
};

enum TBrushStyle { bsSolid, bsClear };

class TBrush {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle Value) { FStyle = Value; }

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

class TBitmap;

class TCanvas {
public:
    TPen& Pen() { return FPen; }
    TBrush& Brush() { return FBrush; }

    // Fills the ellipse inscribed in the box (right column and bottom row excluded) with the brush
    // and outlines it with the pen: the outline is the ring of the ellipse's own pixels that touch
    // a pixel outside it. The pixels are those of EllipseRegion (Windows.h), the same set that a
    // window cut to the box keeps. An empty or inverted box draws nothing. On an image with
    // alpha it is the true ellipse inscribed in the box instead, antialiased, its outline one
    // pixel wide along the inside of that ellipse: the same box, the same centre.
    void Ellipse(int X1, int Y1, int X2, int Y2);
    void Ellipse(const TRect& Box) { Ellipse(Box.Left, Box.Top, Box.Right, Box.Bottom); }
    // Fills the rectangle, right column and bottom row excluded, with the brush; no outline.
    void FillRect(const TRect& Rect);
    // Copies the whole bitmap with its top-left corner at (X, Y); an empty bitmap draws nothing.
    // A bitmap of alpha format afPremultiplied is blended over what lies there instead, each
    // pixel by its alpha.
    void Draw(int X, int Y, const TBitmap& Graphic);
    // Copies the pixels of Source's rectangle onto Dest, of the same size, as they are (alpha
    // included, nothing blended). Parts outside either image are left out.
    void CopyRect(const TRect& Dest, const TCanvas& Source, const TRect& SourceRect);

    // The image this canvas draws into, and a function told of every rectangle of it that is
    // about to change. Set by the canvas's owner.
    void SetTarget(QImage* Target, std::function<void(const QRect&)> BeforeChange = {});

private:
    // The part of the target that a box covers, computed without overflow; empty when none.
    QRect Clip(long long Left, long long Top, long long Right, long long Bottom) const;
    void Touch(const QRect& Rect);
    void SmoothEllipse(const QRectF& Box, const QRect& Area);

    TPen FPen;
    TBrush FBrush;
    QImage* FTarget = nullptr;
    std::function<void(const QRect&)> FBeforeChange;
};

// afIgnored: the alpha channel means nothing, every pixel is opaque; afPremultiplied: each pixel
// carries its alpha, and the colour is already multiplied by it.
enum TAlphaFormat { afIgnored, afPremultiplied };

// An off-screen image, created empty and sized by setting its width and height.
class TBitmap {
public:
    TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Negative sizes count as 0. The new area is black until drawn on.
    void SetWidth(int Value);
    void SetHeight(int Value);
    // A change makes the image anew; with afPremultiplied, new area is transparent until drawn on.
    TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
    void SetAlphaFormat(TAlphaFormat Value);
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    TCanvas& Canvas() { return FCanvas; }
    const QImage& Image() const { return FImage; }

private:
    void Resize();

    int FWidth = 0;
    int FHeight = 0;
    TAlphaFormat FAlphaFormat = afIgnored;
    QImage FImage;
    TCanvas FCanvas;
};

// The pixel value that a canvas writes for a colour.
QRgb PixelOf(TColor Color);
