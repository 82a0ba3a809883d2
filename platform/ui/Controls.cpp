#include "Controls.h"

#include "Boundary.h"
#include "DeviceGeometry.h"
#include "Menus.h"
#include "Messages.h"
#include "Scaling.h"
#include "XDraw.h"

#include <QBackingStore>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>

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

// The runs of pixels in Rect, a part of the image, that differ from Before, the copy of a larger
// part whose top-left corner is at Origin; one rectangle a row a run.
void AddChangedRuns(const QImage& image, const QRect& rect, const QImage& before, QPoint origin,
                    QVector<QRect>& runs)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* now = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* old = reinterpret_cast<const QRgb*>(before.constScanLine(y - origin.y()));
        const auto differs = [&](int x) { return now[x] != old[x - origin.x()]; };
        for (int x = rect.left(); x <= rect.right();) {
            if (!differs(x)) {
                ++x;
                continue;
            }
            const int first = x;
            while (x <= rect.right() && differs(x))
                ++x;
            runs.push_back(QRect(first, y, x - first, 1));
        }
    }
}

// Writes the pixels of the runs from the surface into an image of the window, Offset being
// the surface's place there.
void CopyRuns(const QImage& surface, const QVector<QRect>& runs, QImage& image, QPoint offset)
{
    const QRect bounds = image.rect();
    for (const QRect& run : runs) {
        const QRect to = run.translated(offset) & bounds;
        if (to.isEmpty())
            continue;
        const auto* from = reinterpret_cast<const QRgb*>(surface.constScanLine(run.y())) + (to.x() - offset.x());
        std::memcpy(reinterpret_cast<QRgb*>(image.scanLine(to.y())) + to.x(), from, to.width() * sizeof(QRgb));
    }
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
    return ::DeviceOrigin(this);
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
    if (Event->type() == TMessageEvent::EventType() &&
        static_cast<TMessageEvent*>(Event)->Msg == CM_DESTROYHANDLE) {
        HandleAtBoundary([this] { DestroyHandle(); });
        return true;
    }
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
        QMetaObject::invokeMethod(this, [this] { FlushCanvas(); }, Qt::QueuedConnection);
    }
}

bool TCustomControl::FlushCanvas()
{
    FFlushPosted = false;
    // Each pixel is compared with its oldest copy: a rectangle touched later may overlap one
    // touched before it, whose copy holds what the screen still shows.
    QVector<QRect> changed;
    QRegion seen;
    for (const TTouched& touched : FTouched) {
        for (const QRect& part : QRegion(touched.Rect) - seen)
            AddChangedRuns(FSurface, part, touched.Before, touched.Rect.topLeft(), changed);
        seen += touched.Rect;
    }
    FTouched.clear();
    if (changed.isEmpty())
        return false;
    // Row by row, left to right, runs that touch made one: the order a region is built in.
    std::sort(changed.begin(), changed.end(), [](const QRect& a, const QRect& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    QVector<QRect> merged;
    for (const QRect& run : changed) {
        if (!merged.isEmpty() && merged.back().y() == run.y() && merged.back().right() + 1 == run.left())
            merged.back().setRight(run.right());
        else
            merged.push_back(run);
    }
    changed = std::move(merged);
    // A repaint on its way draws the whole picture anyway.
    if (FPaintPending || !SendToWindow(changed)) {
        const TScreenScale scale = ScaleOf(this);
        if (scale.Identity()) {
            QRegion region;
            region.setRects(changed.constData(), int(changed.size()));
            update(region);
        } else {
            // The surface is in device pixels. A logical pixel more on each side: the control
            // need not start on a device pixel that begins a logical one.
            QRegion region;
            for (const QRect& run : changed)
                region += scale.LogicalCover(run).adjusted(-1, -1, 1, 1) & rect();
            update(region);
        }
    }
    return true;
}

bool TCustomControl::SendToWindow(const QVector<QRect>& Changed)
{
    QWidget* native = nativeParentWidget();
    QWindow* handle = native ? native->windowHandle() : nullptr;
    QBackingStore* store = backingStore();
    if (!handle || !store || !isVisible() || handle->devicePixelRatio() != 1)
        return false;
    std::map<QRgb, QVector<QRect>> byColor;
    const QPoint toNative = mapTo(native, QPoint());
    for (const QRect& run : Changed)
        for (int x = run.left(); x <= run.right();) {
            const auto* line = reinterpret_cast<const QRgb*>(FSurface.constScanLine(run.y()));
            const QRgb color = line[x];
            const int first = x;
            while (x <= run.right() && line[x] == color)
                ++x;
            byColor[color].push_back(QRect(first, run.y(), x - first, 1).translated(toNative));
        }
    QVector<X11::TFill> fills;
    for (auto& [color, rects] : byColor)
        fills.push_back({color, std::move(rects)});
    if (!X11::FillRectangles(handle, fills))
        return false;

    // Qt shows uncovered parts of the window again from its own picture of it, without asking
    // the control: that picture takes the same pixels.
    const QPoint toTop = mapTo(window(), QPoint());
    QVector<QRect> inTop;
    for (const QRect& run : Changed)
        inTop.push_back(run.translated(toTop));
    QRegion region;
    region.setRects(inTop.constData(), int(inTop.size()));
    store->beginPaint(region);
    QPaintDevice* device = store->paintDevice();
    auto* image = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    if (image && (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32
                  || image->format() == QImage::Format_ARGB32_Premultiplied)) {
        CopyRuns(FSurface, Changed, *image, toTop);
    } else if (device) {
        QPainter painter(device);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& run : Changed)
            painter.drawImage(run.translated(toTop).topLeft(), FSurface, run);
    }
    store->endPaint();
    return true;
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
