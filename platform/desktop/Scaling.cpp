/*
 * Converts between Qt's logical coordinates and the device pixels the X server counts in. The
 * usual path picks a screen, takes its top-left corner and device pixel ratio as a TScreenScale,
 * and scales distances from that corner, which has the same coordinates in both systems. The
 * screen comes from a widget, a logical point or a device point, the last found by searching the
 * screens' device rectangles. DesktopPointToDevice goes another way, by the ratio of the root
 * window to a whole logical desktop. The root's size comes from RootSize, which keeps its answer
 * between calls.
 */
#include "Scaling.h"

#include "X11.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <optional>

namespace {

constexpr int StandardPixelsPerInch = 96;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int Round(double value)
{
    return static_cast<int>(std::lround(value));
}

// The X root window's size, asked of the server only when the screens may have changed: when
// Qt's screens (which Qt follows by the server's RandR events) are not those of the last
// question, or a Wayland desktop tells a logical size (Desktop; empty from elsewhere) other than
// the last it told. Empty when the server cannot tell.
std::optional<QSize> RootSize(QSizeF Desktop)
{
    // The state at the last question and its answer. Screens holds geometries by value, so the
    // comparison never touches a screen that has since gone.
    struct TAsked {
        QList<QRect> Screens;
        QSizeF Desktop;
        QSize Root;
    };
    static std::optional<TAsked> asked;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const auto same = [&] {
        // An empty Desktop is not compared, so a caller that does not know the desktop's size can
        // still use the kept answer.
        if (!asked || (!Desktop.isEmpty() && asked->Desktop != Desktop) || asked->Screens.size() != screens.size())
            return false;
        for (qsizetype i = 0; i < screens.size(); ++i)
            if (asked->Screens.at(i) != screens.at(i)->geometry())
                return false;
        return true;
    };
    if (same())
        return asked->Root;
    // A question without a desktop size carries the last known one over; otherwise the next caller
    // that tells the same size would find a mismatch and ask the server again.
    const QSizeF desktop = Desktop.isEmpty() && asked ? asked->Desktop : Desktop;
    const auto root = X11::RootSize();
    if (!root) {
        // Forgetting the old answer makes the next call ask again.
        asked.reset();
        return std::nullopt;
    }
    QList<QRect> geometries;
    geometries.reserve(screens.size());
    for (const QScreen* screen : screens)
        geometries.append(screen->geometry());
    asked = TAsked{geometries, desktop, *root};
    return root;
}

// The device size of a screen. Qt keeps only the logical size, rounded, which is not always
// enough to tell the device size back; a single screen is the X server's root window, whose
// size the server states.
QSize DeviceScreenSize(const QScreen* screen, const TScreenScale& scale)
{
    if (scale.Identity())
        return screen->geometry().size();
    if (QGuiApplication::screens().size() == 1)
        if (const auto root = RootSize({}))
            return *root;
    // This can be a pixel off: 1366 device pixels at factor 1.5 are kept as 911 logical ones, and
    // 911 * 1.5 = 1366.5 rounds to 1367.
    const QSize logical = screen->geometry().size();
    return {Round(logical.width() * scale.Factor), Round(logical.height() * scale.Factor)};
}

// The first screen whose device rectangle holds the point wins. Beside all of them it is the
// primary screen, which is null when there is no screen; ScaleOfScreen accepts that.
const QScreen* ScreenOfDevicePoint(TPoint device)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        const TScreenScale scale = ScaleOfScreen(screen);
        if (QRect(scale.Origin, DeviceScreenSize(screen, scale)).contains(device.X, device.Y))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

} // namespace

// Only the distance from Origin is scaled. With Origin.x() 1920 and Factor 1.5, logical 2020 is
// 100 from the corner and becomes 1920 + 150 = 2070.
TPoint TScreenScale::ToDevice(QPointF Logical) const
{
    return {Origin.x() + Round((Logical.x() - Origin.x()) * Factor),
            Origin.y() + Round((Logical.y() - Origin.y()) * Factor)};
}

QPointF TScreenScale::ToLogical(TPoint Device) const
{
    return {Origin.x() + (Device.X - Origin.x()) / Factor, Origin.y() + (Device.Y - Origin.y()) / Factor};
}

// Width and height are scaled on their own, not as the difference of two converted corners, so
// equal logical sizes give equal device sizes wherever the rectangle lies.
QRect TScreenScale::ToDevice(const QRect& Logical) const
{
    const TPoint corner = ToDevice(QPointF(Logical.topLeft()));
    return {corner.X, corner.Y, ToDevice(Logical.width()), ToDevice(Logical.height())};
}

QRect TScreenScale::ToLogical(const QRect& Device) const
{
    const QPoint corner = ToLogical(TPoint{Device.x(), Device.y()}).toPoint();
    return {corner, QSize(Round(Device.width() / Factor), Round(Device.height() / Factor))};
}

int TScreenScale::ToDevice(int Logical) const
{
    return Round(Logical * Factor);
}

// The tolerance is one logical pixel in device pixels, itself excluded: at Factor 1 the edges must
// be equal, at Factor 2 they may differ by 1.
bool TScreenScale::WithinOnePixel(const QRect& A, const QRect& B) const
{
    const auto near = [this](int a, int b) { return std::abs(a - b) < Factor; };
    return near(A.left(), B.left()) && near(A.top(), B.top()) && near(A.right(), B.right()) &&
           near(A.bottom(), B.bottom());
}

// The smallest whole logical rectangle that covers Device, with edges rounded outwards. Origin
// takes no part, so the coordinates must count from a point that is zero in both systems.
QRect TScreenScale::LogicalCover(const QRect& Device) const
{
    if (Device.isEmpty())
        return {};
    const int left = static_cast<int>(std::floor(Device.left() / Factor));
    const int top = static_cast<int>(std::floor(Device.top() / Factor));
    // QRect's right() is the last pixel inside, so the edge is one further. At Factor 2, left 1
    // and width 2 give right() 2 and an edge at 3 / 2 = 1.5, hence 2.
    const int right = static_cast<int>(std::ceil((Device.right() + 1) / Factor));
    const int bottom = static_cast<int>(std::ceil((Device.bottom() + 1) / Factor));
    return {left, top, right - left, bottom - top};
}

bool AnyScaledScreen()
{
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->devicePixelRatio() != 1)
            return true;
    return false;
}

TScreenScale ScaleOfScreen(const QScreen* Screen)
{
    if (!Screen)
        return {};
    return {Screen->geometry().topLeft(), Screen->devicePixelRatio()};
}

TScreenScale ScaleOf(const QWidget* Widget)
{
    const QWidget* window = Widget->window();
    // A widget that has no native window yet has no handle; its own screen() answers then.
    if (const QWindow* handle = window->windowHandle())
        return ScaleOfScreen(handle->screen());
    return ScaleOfScreen(window->screen());
}

TPoint DevicePoint(QPointF Logical)
{
    // A point beside every screen goes with the primary one, as in the other direction.
    const QScreen* screen = QGuiApplication::screenAt(Logical.toPoint());
    return ScaleOfScreen(screen ? screen : QGuiApplication::primaryScreen()).ToDevice(Logical);
}

QPointF LogicalPoint(TPoint Device)
{
    return ScaleOfScreen(ScreenOfDevicePoint(Device)).ToLogical(Device);
}

// Desktop is the logical size of the whole desktop. With a root 3840 wide and a desktop 2560 wide,
// x = 100 becomes 150. Without either size the point is only rounded, which also avoids dividing
// by zero.
TPoint DesktopPointToDevice(QPointF Logical, QSizeF Desktop)
{
    const auto root = RootSize(Desktop);
    if (!root || Desktop.isEmpty())
        return {Round(Logical.x()), Round(Logical.y())};
    return {Round(Logical.x() * root->width() / Desktop.width()),
            Round(Logical.y() * root->height() / Desktop.height())};
}

// A logical position can stand for several device pixels, so the server's pointer is preferred
// while it still matches the event. At factor 2 and origin 0, an event at 50 with the pointer at
// 101 (logical 50.5) gives 101, where scaling gives 100. A pointer that has moved on to 103 (51.5)
// is too far away, and the event's own position is scaled.
TPoint DeviceEventPoint(QPointF Logical)
{
    if (const auto pointer = X11::PointerPosition()) {
        const TPoint device{pointer->x(), pointer->y()};
        const QPointF at = LogicalPoint(device);
        if (std::abs(at.x() - Logical.x()) <= 0.5 && std::abs(at.y() - Logical.y()) <= 0.5)
            return device;
    }
    return DevicePoint(Logical);
}

QList<QRect> DeviceScreenRects()
{
    QList<QRect> rects;
    const QScreen* primary = QGuiApplication::primaryScreen();
    // The primary screen comes first whatever its place in Qt's list, and the loop below skips it.
    if (primary)
        rects.append(DevicePrimaryScreenRect());
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen == primary)
            continue;
        const TScreenScale scale = ScaleOfScreen(screen);
        rects.append(QRect(scale.Origin, DeviceScreenSize(screen, scale)));
    }
    return rects;
}

QRect DevicePrimaryScreenRect()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return {};
    const TScreenScale scale = ScaleOfScreen(primary);
    return QRect(scale.Origin, DeviceScreenSize(primary, scale));
}

// Scales by the primary screen's factor and by the ratio of the standard density to the design's,
// rounding once at the end: 100 designed at 120 per inch, at factor 1.5, is 100 * 1.5 * 96 / 120 =
// 120. DesignPixelsPerInch must not be zero.
int ScaleDesignLength(int Length, int DesignPixelsPerInch)
{
    const TScreenScale scale = ScaleOfScreen(QGuiApplication::primaryScreen());
    if (scale.Identity() && DesignPixelsPerInch == StandardPixelsPerInch)
        return Length;
    return Round(double(Length) * scale.Factor * StandardPixelsPerInch / DesignPixelsPerInch);
}
