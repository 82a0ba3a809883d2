#pragma once
// The one door between the two units of length on a screen. The system's code sees device
// pixels, the screen's own; Qt's widgets and windows work in logical pixels, which are device
// pixels divided by the scale that Qt takes for the screen (from Xft.dpi, QT_SCALE_FACTOR or
// QT_SCREEN_SCALE_FACTORS). The platform converts between the two here and nowhere else.
//
// A screen's top-left corner has the same coordinates in both units; within the screen the
// logical distance from that corner is the device distance divided by the scale. Device
// coordinates are integers, logical ones are the real numbers Qt hands out with pointer events,
// or the integers of Qt's geometry, which round them.

#include "Types.h"

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSizeF>

class QScreen;
class QWidget;

struct TScreenScale {
    // The screen's top-left corner, the same in both units.
    QPoint Origin;
    // Device pixels per logical pixel.
    double Factor = 1;

    bool Identity() const { return Factor == 1; }
    // A logical point on the screen to the device pixel it falls in, rounded to the nearest.
    TPoint ToDevice(QPointF Logical) const;
    // A device point to its exact logical position.
    QPointF ToLogical(TPoint Device) const;
    // Rectangles as Qt converts them: the corner and the size each rounded to the nearest.
    QRect ToDevice(const QRect& Logical) const;
    QRect ToLogical(const QRect& Device) const;
    // Lengths within a window, from its top-left corner.
    int ToDevice(int Logical) const;
    // Whether every edge of one lies less than a logical pixel from the same edge of the other:
    // only equal rectangles at scale 1.
    bool WithinOnePixel(const QRect& A, const QRect& B) const;
    // The smallest logical rectangle of a window that covers a rectangle of its device pixels.
    QRect LogicalCover(const QRect& Device) const;
};

// Whether some screen has a scale other than 1. When none has, every conversion is the identity
// and the platform takes exactly the paths it takes without scaling.
bool AnyScaledScreen();

TScreenScale ScaleOfScreen(const QScreen* Screen);
// The scale of the screen that the widget's window is on.
TScreenScale ScaleOf(const QWidget* Widget);

// Points on the whole desktop: each is converted with the scale of the screen it lies on.
TPoint DevicePoint(QPointF Logical);
QPointF LogicalPoint(TPoint Device);

// A point in a Wayland desktop's logical coordinates, on a desktop of the given logical size
// (all its outputs), to the device pixel of this program's X server (its Xwayland). The X
// root window spans the whole desktop: as large as it where the X clients are scaled by the
// desktop, the scale times larger where they scale themselves.
TPoint DesktopPointToDevice(QPointF Logical, QSizeF Desktop);

// The device pixel of a pointer event, which Qt reports at a position rounded to logical pixels:
// the pointer's device pixel when the pointer is still within that logical pixel, as it is when
// the event is handled at once, and the rounded position otherwise.
TPoint DeviceEventPoint(QPointF Logical);

// The screens' rectangles in device pixels, the primary one first.
QList<QRect> DeviceScreenRects();
QRect DevicePrimaryScreenRect();

// What a length designed at 96 pixels per inch becomes on the primary screen, rounded to the
// nearest pixel: 150 is 300 at scale 2 and 225 at scale 1.5.
int ScaleDesignLength(int Length, int DesignPixelsPerInch);
