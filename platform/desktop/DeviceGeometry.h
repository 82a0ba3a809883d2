#pragma once
// A top-level window's client area in the screen's device pixels: the one place that reads it
// and writes it. At scale 1 it is Qt's geometry. On a scaled screen Qt's logical geometry is
// rounded and cannot hold every device position, so the area the program last asked for, or
// last learnt from the X server, is kept beside it, and every request for a place or a size
// goes to the X server in device pixels too.

#include "Scaling.h"
#include "Types.h"

#include <QRect>

#include <optional>

class QWidget;
class QWindow;

class TDeviceGeometry {
public:
    explicit TDeviceGeometry(QWidget* Window) : FWindow(Window) {}

    // The client area as last asked for or learnt. Asks nothing of anyone: while Qt's geometry
    // has moved on and Follow has not looked at it yet, Qt's geometry converted.
    QRect Current() const;

    // Puts the client area there. FixedSize: the window keeps that size (a dialog's frame).
    void Set(const QRect& Client, bool FixedSize);

    // Qt's geometry of the window changed (a move or a resize): a window that the window manager
    // or the user moved or sized is asked of the X server, which has it in device pixels.
    void Follow();

    // Sends the area again, after Qt sent its own geometry rounded to logical pixels (as it does
    // when it creates and when it shows a window).
    void Reassert();

    // Asks the X server where the client area is and, when it is not at Client's corner, asks
    // for Client again: Qt may believe the window is where it was asked to be while the window
    // manager left it elsewhere.
    void Confirm(const QRect& Client);

    // What Follow decides. Requested: the area kept; Logical: Qt's geometry now; Server: what
    // the X server says (Qt's geometry converted when it cannot tell), none without a native
    // window. Resend: the area kept stands and is to be asked for again.
    struct TFollowed {
        QRect Client;
        bool Resend = false;
        bool operator==(const TFollowed&) const = default;
    };
    static TFollowed Resolve(const TScreenScale& Scale, const QRect& Requested, const QRect& Logical,
                             const std::optional<QRect>& Server);

private:
    QWindow* NativeWindow() const;

    QWidget* const FWindow;
    QRect FDevice;
    // Set's own requests make Qt send moves and resizes on the way: they are no news.
    bool FSetting = false;
    // Qt's geometry when Follow last looked: the area kept stands for it, though Qt's rounding
    // says otherwise (the server has the area, and Qt will hear of it).
    QRect FFollowed;
    // Requests made again in a row, each looked at again later.
    int FResends = 0;
};

// A top-level widget that can tell its client area's screen position in device pixels better
// than Qt's rounded logical geometry can (a form, which also knows where a window that the
// window manager has not placed yet is going).
class TDeviceClientArea {
public:
    virtual TPoint DeviceClientOrigin() const = 0;

protected:
    ~TDeviceClientArea() = default;
};

// The screen position, in device pixels, of the widget's top-left pixel: its window's client
// origin and its own place in the window.
TPoint DeviceOrigin(const QWidget* Widget);
