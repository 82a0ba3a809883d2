#pragma once
// The operating-system services of the eyes: the pointer position, elliptic regions and window
// shapes, and the mouse capture.

#include "Types.h"

#include <QRegion>

#include <optional>

class QWidget;

// A window is the widget itself.
using HWND = QWidget*;
// A region is a value: the set of its pixels.
using HRGN = QRegion;

// The pointer position in screen coordinates, device pixels. Always succeeds here.
bool GetCursorPos(TPoint& Point);

// Results of CombineRgn.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// The one mode of CombineRgn in use: the pixels in exactly one of the two regions.
constexpr int RGN_XOR = 3;

// The pixels of the ellipse inscribed in the box, right column and bottom row excluded: exactly
// the pixels that TCanvas::Ellipse fills, so that a painted disc and a window cut to the same box
// agree pixel for pixel. A box whose right edge is not right of its left edge, or whose bottom is
// not below its top, is empty.
//
// Up to MaxPolygonEllipse pixels a side this is Qt's own elliptic region of the box. Qt builds it
// from a polygon at a cost that grows much faster than the box, so a larger box takes the pixels
// whose centres lie inside the true ellipse instead, computed row by row. Only the part within
// Clip is returned; by default it spans every coordinate the X protocol can give a window.
constexpr int MaxPolygonEllipse = 4096;
constexpr int MaxRegionCoord = 1 << 15;
inline const QRect WholeRegionSpace{-MaxRegionCoord, -MaxRegionCoord, 2 * MaxRegionCoord, 2 * MaxRegionCoord};
QRegion EllipseRegion(const TRect& Box, const QRect& Clip = WholeRegionSpace);

HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom);
int CombineRgn(HRGN& Dest, const HRGN& Src1, const HRGN& Src2, int Mode);
// Makes the region, in the window's device pixels, the shape of the top-level window (none: the
// whole rectangle); with Redraw the window is repainted at once. Returns 0 when there is no such
// window. On a layered window (WS_EX_LAYERED, Forms.h) the region is the part of the window that
// takes the pointer's input; what the window shows is left to its pixels' alpha, and the window
// is cut only to the region grown by two pixels all round.
int SetWindowRgn(HWND Window, const std::optional<HRGN>& Region, bool Redraw);
// The shape last given to the window, in device pixels; RGN_ERROR when it has none.
int GetWindowRgn(HWND Window, HRGN& Region);

// The mouse capture. On X11 the server already sends every pointer event to the window that got
// the press for as long as a button is held, so the capture is the record of which control asked
// for it; mouse dispatch consults it for events outside the control.
HWND SetCapture(HWND Window);
bool ReleaseCapture();
HWND GetCapture();

