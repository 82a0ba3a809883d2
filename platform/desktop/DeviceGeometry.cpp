#include "DeviceGeometry.h"

#include "X11.h"

#include <QScopedValueRollback>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr int MaxResends = 30;
constexpr int ResendCheckMs = 100;

} // namespace

QWindow* TDeviceGeometry::NativeWindow() const
{
    QWindow* window = FWindow->windowHandle();
    return FWindow->testAttribute(Qt::WA_WState_Created) && window && window->handle() ? window : nullptr;
}

QRect TDeviceGeometry::Current() const
{
    const TScreenScale scale = ScaleOf(FWindow);
    if (scale.Identity())
        return FWindow->geometry();
    if (scale.ToLogical(FDevice) == FWindow->geometry() || FWindow->geometry() == FFollowed)
        return FDevice;
    return scale.ToDevice(FWindow->geometry());
}

TDeviceGeometry::TFollowed TDeviceGeometry::Resolve(const TScreenScale& Scale, const QRect& Requested,
                                                    const QRect& Logical, const std::optional<QRect>& Server)
{
    // The program's own request stands while Qt's rounded geometry still agrees with it.
    if (Scale.ToLogical(Requested) == Logical)
        return {Requested, false};
    if (!Server)
        return {Scale.ToDevice(Logical), false};
    // Less than a logical pixel away, the server shows what Qt asked for, rounded, before the
    // program's own request came (as when the window manager maps a window where Qt's hints put
    // it): the program's request stands, and is made again.
    if (Scale.WithinOnePixel(*Server, Requested))
        return {Requested, *Server != Requested};
    return {*Server, false};
}

void TDeviceGeometry::Follow()
{
    if (FSetting)
        return;
    const TScreenScale scale = ScaleOf(FWindow);
    if (scale.Identity())
        return;
    FFollowed = FWindow->geometry();
    if (scale.ToLogical(FDevice) == FFollowed) {
        FResends = 0;
        return;
    }
    std::optional<QRect> server;
    QWindow* window = NativeWindow();
    if (window) {
        server = scale.ToDevice(FWindow->geometry());
        const auto origin = X11::ClientOrigin(window);
        const auto size = X11::ClientSize(window);
        if (origin && size)
            server = QRect(*origin, *size);
    }
    const TFollowed followed = Resolve(scale, FDevice, FWindow->geometry(), server);
    FDevice = followed.Client;
    if (!followed.Resend) {
        FResends = 0;
        return;
    }
    X11::ConfigureWindow(window, FDevice);
    // A window manager may round the request once more (to the size steps that Qt sets again
    // in the window's hints) without a change of Qt's geometry to tell of it: looked at again
    // a little later, a few times at most.
    if (++FResends <= MaxResends)
        QTimer::singleShot(ResendCheckMs, FWindow, [this] { Follow(); });
}

void TDeviceGeometry::Set(const QRect& Client, bool FixedSize)
{
    const TScreenScale scale = ScaleOf(FWindow);
    {
        const QScopedValueRollback setting(FSetting, true);
        FDevice = Client;
        const QRect logical = scale.ToLogical(Client);
        if (FixedSize)
            FWindow->setFixedSize(logical.size());
        FWindow->setGeometry(logical);
    }
    if (scale.Identity())
        return;
    // Qt's request is rounded to logical pixels; this one puts the window on the device pixel.
    X11::ConfigureWindow(NativeWindow(), Client);
    // Qt may not have taken the geometry as asked (a size beyond the window's limits).
    Follow();
}

void TDeviceGeometry::Reassert()
{
    if (ScaleOf(FWindow).Identity())
        return;
    Follow();
    X11::ConfigureWindow(NativeWindow(), Current());
}

void TDeviceGeometry::Confirm(const QRect& Client)
{
    QWindow* window = NativeWindow();
    if (!window)
        return;
    const auto origin = X11::ClientOrigin(window);
    if (origin && *origin != Client.topLeft())
        X11::ConfigureWindow(window, Client);
}

TPoint DeviceOrigin(const QWidget* Widget)
{
    const TScreenScale scale = ScaleOf(Widget);
    if (scale.Identity()) {
        const QPoint origin = Widget->mapToGlobal(QPoint(0, 0));
        return {origin.x(), origin.y()};
    }
    // Qt's logical position of a window is rounded; the window may know its device position.
    const QWidget* window = Widget->window();
    const QPoint place = Widget->mapTo(window, QPoint(0, 0));
    TPoint origin;
    if (const auto* area = dynamic_cast<const TDeviceClientArea*>(window))
        origin = area->DeviceClientOrigin();
    else
        origin = DevicePoint(QPointF(window->mapToGlobal(QPoint(0, 0))));
    return {origin.X + scale.ToDevice(place.x()), origin.Y + scale.ToDevice(place.y())};
}
