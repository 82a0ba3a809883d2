#include "Controls.h"

#include "Boundary.h"
#include "Forms.h"
#include "Menus.h"
#include "Scaling.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

namespace {

std::int32_t Saturate(long long value)
{
    return static_cast<std::int32_t>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

bool ButtonOf(Qt::MouseButton button, TMouseButton& result)
{
    switch (button) {
    case Qt::LeftButton: result = mbLeft; return true;
    case Qt::RightButton: result = mbRight; return true;
    case Qt::MiddleButton: result = mbMiddle; return true;
    default: return false;
    }
}

TShiftState ShiftOf(const QMouseEvent* event)
{
    TShiftState shift;
    const Qt::KeyboardModifiers keys = event->modifiers();
    shift.setFlag(ssShift, keys & Qt::ShiftModifier);
    shift.setFlag(ssAlt, keys & Qt::AltModifier);
    shift.setFlag(ssCtrl, keys & Qt::ControlModifier);
    const Qt::MouseButtons buttons = event->buttons();
    shift.setFlag(ssLeft, buttons & Qt::LeftButton);
    shift.setFlag(ssRight, buttons & Qt::RightButton);
    shift.setFlag(ssMiddle, buttons & Qt::MiddleButton);
    return shift;
}

bool SameRect(const QImage& image, const QRect& rect, const QImage& before)
{
    const auto bytes = static_cast<std::size_t>(rect.width()) * sizeof(QRgb);
    for (int y = 0; y < rect.height(); ++y) {
        const auto* now = reinterpret_cast<const QRgb*>(image.constScanLine(rect.top() + y)) + rect.left();
        if (std::memcmp(now, before.constScanLine(y), bytes) != 0)
            return false;
    }
    return true;
}

} // namespace

TCustomControl::TCustomControl(QWidget* AOwner) : QWidget(AOwner)
{
    // Every pixel comes from the surface: Qt need not clear anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves without a held button arrive too, as they do on the system the controls come from.
    setMouseTracking(true);
    // X11 sends its context-menu event on the press; the popup opens on the release instead.
    setContextMenuPolicy(Qt::PreventContextMenu);
    FCanvas.SetTarget(&FSurface, [this](const QRect& rect) { BeforeSurfaceChange(rect); });
}

TCustomControl::~TCustomControl()
{
    if (GetCapture() == this)
        ReleaseCapture();
}

void TCustomControl::SetColor(TColor Value)
{
    if (FColor == Value)
        return;
    FColor = Value;
    Invalidate();
}

void TCustomControl::SetAlign(TAlign Value)
{
    if (FAlign == Value)
        return;
    FAlign = Value;
    if (QWidget* parent = parentWidget()) {
        if (FAlign == alClient)
            parent->installEventFilter(this);
        else
            parent->removeEventFilter(this);
    }
    FollowParent();
}

void TCustomControl::SetParent(QWidget* AParent)
{
    if (QWidget* old = parentWidget())
        old->removeEventFilter(this);
    setParent(AParent);
    if (AParent && FAlign == alClient)
        AParent->installEventFilter(this);
    FollowParent();
    show();
}

void TCustomControl::FollowParent()
{
    if (FAlign == alClient && parentWidget())
        setGeometry(parentWidget()->rect());
}

bool TCustomControl::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == parentWidget() && Event->type() == QEvent::Resize)
        FollowParent();
    return QWidget::eventFilter(Watched, Event);
}

void TCustomControl::Invalidate()
{
    if (!FHandleAllocated)
        return;
    FPaintPending = true;
    update();
}

QSize TCustomControl::DeviceSize() const
{
    const TScreenScale scale = ScaleOf(this);
    if (scale.Identity())
        return size();
    // The pixels of the window's surface that Qt paints for the control.
    const QPoint place = mapTo(window(), QPoint(0, 0));
    return {scale.ToDevice(place.x() + width()) - scale.ToDevice(place.x()),
            scale.ToDevice(place.y() + height()) - scale.ToDevice(place.y())};
}

TPoint TCustomControl::DeviceOrigin() const
{
    const TScreenScale scale = ScaleOf(this);
    if (scale.Identity()) {
        const QPoint origin = mapToGlobal(QPoint(0, 0));
        return {origin.x(), origin.y()};
    }
    // Qt's logical position of a window is rounded; the form knows its device position.
    const QPoint place = mapTo(window(), QPoint(0, 0));
    TPoint origin;
    if (const auto* form = qobject_cast<const TForm*>(window()))
        origin = form->ClientOrigin();
    else
        origin = DevicePoint(QPointF(window()->mapToGlobal(QPoint(0, 0))));
    return {origin.X + scale.ToDevice(place.x()), origin.Y + scale.ToDevice(place.y())};
}

TPoint TCustomControl::ScreenPointOf(const QMouseEvent* Event) const
{
    if (ScaleOf(this).Identity()) {
        const QPoint global = Event->globalPosition().toPoint();
        return {global.x(), global.y()};
    }
    return DeviceEventPoint(Event->globalPosition());
}

TPoint TCustomControl::ClientToScreen(TPoint Point) const
{
    const TPoint origin = DeviceOrigin();
    return {Saturate(static_cast<long long>(Point.X) + origin.X),
            Saturate(static_cast<long long>(Point.Y) + origin.Y)};
}

TPoint TCustomControl::ScreenToClient(TPoint Point) const
{
    const TPoint origin = DeviceOrigin();
    return {Saturate(static_cast<long long>(Point.X) - origin.X),
            Saturate(static_cast<long long>(Point.Y) - origin.Y)};
}

void TCustomControl::CreateHandle()
{
    FHandleAllocated = true;
    FPaintPending = true;
    CreateWnd();
    Resize();
}

void TCustomControl::DestroyHandle()
{
    if (!FHandleAllocated)
        return;
    DestroyWnd();
    FHandleAllocated = false;
    FPaintPending = true;
}

bool TCustomControl::event(QEvent* Event)
{
    if (Event->type() == QEvent::Show && !FHandleAllocated)
        HandleAtBoundary([this] { CreateHandle(); });
    // On a screen of another scale the same logical size may hold another number of device
    // pixels: the picture and the shape are made anew for them, as at a resize.
    if (Event->type() == QEvent::ScreenChangeInternal) {
        const TScreenScale scale = ScaleOf(this);
        if (FSurface.devicePixelRatio() != scale.Factor || (!scale.Identity() && FSurface.size() != DeviceSize())) {
            FollowDeviceSize();
            update();
        }
    }
    return QWidget::event(Event);
}

void TCustomControl::resizeEvent(QResizeEvent*)
{
    FollowDeviceSize();
}

void TCustomControl::FollowDeviceSize()
{
    // A null image when the control is empty or too large to hold: the canvas then draws nothing.
    FSurface = QImage(DeviceSize(), QImage::Format_RGB32);
    // Drawn 1:1 onto the window's device pixels.
    FSurface.setDevicePixelRatio(ScaleOf(this).Factor);
    FTouched.clear();
    FPaintPending = true;
    if (FHandleAllocated)
        HandleAtBoundary([this] { Resize(); });
}

void TCustomControl::paintEvent(QPaintEvent* Event)
{
    const bool repaint = FPaintPending;
    if (repaint) {
        FPaintPending = false;
        FTouched.clear();
        FSurface.fill(PixelOf(FColor));
        FInPaint = true;
        std::exception_ptr failure;
        try {
            Paint();
        } catch (...) {
            failure = std::current_exception();
        }
        FInPaint = false;
        // The error box is modal: it runs after the paint, not inside Qt's paint cycle.
        if (failure)
            QMetaObject::invokeMethod(
                this, [failure] { HandleAtBoundary([&] { std::rethrow_exception(failure); }); },
                Qt::QueuedConnection);
    }
    QPainter painter(this);
    if (ScaleOf(this).Identity())
        painter.drawImage(Event->rect(), FSurface, Event->rect());
    else
        painter.drawImage(QPointF(0, 0), FSurface);
    // A new picture that this request cannot show in full is shown by the next one.
    if (repaint && !Event->region().contains(rect()))
        update();
}

void TCustomControl::BeforeSurfaceChange(const QRect& Rect)
{
    if (FInPaint)
        return;
    // A rectangle inside one already kept needs no copy: that one holds the older pixels.
    for (const TTouched& touched : FTouched)
        if (touched.Rect.contains(Rect))
            return;
    FTouched.push_back({Rect, FSurface.copy(Rect)});
    if (!FFlushPosted) {
        FFlushPosted = true;
        QMetaObject::invokeMethod(this, [this] { FlushSurface(); }, Qt::QueuedConnection);
    }
}

void TCustomControl::FlushSurface()
{
    FFlushPosted = false;
    // Only what really changed goes to the screen: a pupil erased and drawn again at the same
    // place costs nothing.
    const TScreenScale scale = ScaleOf(this);
    for (const TTouched& touched : FTouched) {
        if (SameRect(FSurface, touched.Rect, touched.Before))
            continue;
        if (scale.Identity())
            update(touched.Rect);
        else
            // A logical pixel more on each side: the control need not start on a device pixel
            // that begins a logical one.
            update(scale.LogicalCover(touched.Rect).adjusted(-1, -1, 1, 1) & rect());
    }
    FTouched.clear();
}

void TCustomControl::MouseDown(TMouseButton, TShiftState, int, int) {}
void TCustomControl::MouseMove(TShiftState, int, int) {}
void TCustomControl::MouseUp(TMouseButton, TShiftState, int, int) {}

// Client coordinates are taken from the pointer's screen position and the control's present
// place, not from the event's own local position: while a drag moves the window, events queued
// before a move would otherwise be placed against the old position.
void TCustomControl::Press(QMouseEvent* Event, TShiftState Extra)
{
    TMouseButton button;
    if (!ButtonOf(Event->button(), button))
        return;
    const TPoint p = ScreenToClient(ScreenPointOf(Event));
    const TShiftState shift = ShiftOf(Event) | Extra;
    HandleAtBoundary([&] { MouseDown(button, shift, p.X, p.Y); });
}

void TCustomControl::mousePressEvent(QMouseEvent* Event)
{
    Press(Event, {});
}

void TCustomControl::mouseDoubleClickEvent(QMouseEvent* Event)
{
    // Qt sends press, release, double click, release: the double click stands for the second press.
    Press(Event, ssDouble);
}

void TCustomControl::mouseMoveEvent(QMouseEvent* Event)
{
    const TPoint p = ScreenToClient(ScreenPointOf(Event));
    const TShiftState shift = ShiftOf(Event);
    HandleAtBoundary([&] { MouseMove(shift, p.X, p.Y); });
}

void TCustomControl::mouseReleaseEvent(QMouseEvent* Event)
{
    TMouseButton button;
    if (!ButtonOf(Event->button(), button))
        return;
    const TPoint screen = ScreenPointOf(Event);
    const TPoint p = ScreenToClient(screen);
    const TShiftState shift = ShiftOf(Event);
    // The menu opens while the release is handled, before MouseUp, and returns once it closed.
    if (button == mbRight && FPopupMenu && (rect().contains(p.X, p.Y) || GetCapture() == this)) {
        const QPointer<TCustomControl> self(this);
        HandleAtBoundary([&] { FPopupMenu->Popup(screen.X, screen.Y); });
        if (!self)
            return;
    }
    HandleAtBoundary([&] { MouseUp(button, shift, p.X, p.Y); });
}
