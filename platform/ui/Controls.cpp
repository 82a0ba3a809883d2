#include "Controls.h"

#include "Boundary.h"
#include "DeviceGeometry.h"
#include "Menus.h"
#include "Messages.h"
#include "Pointer.h"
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

// Calls Emit(Left, Right) for each part of the segment [Left, Right] of row Y that none of the
// Count rectangles covers.
template <class TEmit>
void ForUncovered(int Y, int Left, int Right, const QRect* Rects, std::size_t Count, TEmit& Emit)
{
    for (std::size_t i = 0; i < Count; ++i) {
        const QRect& r = Rects[i];
        if (Y < r.top() || Y > r.bottom() || r.right() < Left || r.left() > Right)
            continue;
        // The rectangles before this one miss the segment, and so its parts.
        if (r.left() > Left)
            ForUncovered(Y, Left, r.left() - 1, Rects + i + 1, Count - i - 1, Emit);
        if (r.right() < Right)
            ForUncovered(Y, r.right() + 1, Right, Rects + i + 1, Count - i - 1, Emit);
        return;
    }
    Emit(Left, Right);
}

// Writes the pixels of the rectangles from the surface into an image of the window, Offset
// being the surface's place there.
void CopyRuns(const QImage& surface, const QVector<QRect>& runs, QImage& image, QPoint offset)
{
    const QRect bounds = image.rect();
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (const QRect& run : runs) {
        const QRect to = run.translated(offset) & bounds;
        for (int y = to.top(); y <= to.bottom(); ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(surface.constScanLine(y - offset.y())) + (to.x() - offset.x());
            std::memcpy(reinterpret_cast<QRgb*>(bits + y * stride) + to.x(), from, to.width() * sizeof(QRgb));
        }
    }
}

// The changed runs (sorted row by row, left to right) gathered into pieces to send: the runs
// that lie within Gap pixels of each other make a group, such as each pupil's old and new
// discs; a group goes whole where its runs fill much of its bounds, else run by run. Few
// rectangles, as each costs a request to the X server and a fill and a copy in Qt's picture of
// the window. Says how many of the pieces, the first ones, are whole groups; the runs follow.
qsizetype GatherPieces(const QVector<QRect>& runs, QVector<QRect>& pieces)
{
    constexpr int Gap = 4;
    struct TGroup {
        QRect Bounds;
        qsizetype Pixels;
    };
    // Whether B lies within Gap of A, and inside A: written out, as they run for every run and
    // QRect's are calls into Qt's library.
    auto reaches = [](const QRect& a, const QRect& b) {
        return b.left() <= a.right() + Gap && b.right() >= a.left() - Gap && b.top() <= a.bottom() + Gap
               && b.bottom() >= a.top() - Gap;
    };
    auto inside = [](const QRect& a, const QRect& b) {
        return b.left() >= a.left() && b.right() <= a.right() && b.top() >= a.top() && b.bottom() <= a.bottom();
    };
    std::vector<TGroup> groups;
    for (const QRect& run : runs) {
        auto near = std::find_if(groups.begin(), groups.end(), [&](const TGroup& g) { return reaches(g.Bounds, run); });
        if (near == groups.end()) {
            groups.push_back({run, run.width()});
        } else {
            near->Bounds |= run;
            near->Pixels += run.width();
        }
    }
    // Groups that grew into each other's reach are one.
    for (std::size_t i = 0; i < groups.size(); ++i)
        for (std::size_t j = i + 1; j < groups.size(); ++j)
            if (reaches(groups[i].Bounds, groups[j].Bounds)) {
                groups[i].Bounds |= groups[j].Bounds;
                groups[i].Pixels += groups[j].Pixels;
                groups.erase(groups.begin() + std::ptrdiff_t(j));
                j = i;
            }
    pieces.clear();
    auto whole = [](const TGroup& g) { return g.Bounds.width() * qsizetype(g.Bounds.height()) <= 8 * g.Pixels; };
    for (const TGroup& g : groups)
        if (whole(g))
            pieces.push_back(g.Bounds);
    const qsizetype wholes = pieces.size();
    for (const QRect& run : runs)
        for (const TGroup& g : groups)
            if (inside(g.Bounds, run)) {
                if (!whole(g))
                    pieces.push_back(run);
                break;
            }
    return wholes;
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

bool TCustomControl::Layered() const
{
    return window()->testAttribute(Qt::WA_TranslucentBackground);
}

void TCustomControl::CreateHandle()
{
    // The new window may have an alpha channel where the last had none, or the other way round.
    if (FSurface.hasAlphaChannel() != Layered())
        FollowDeviceSize();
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
    FSurface = QImage(DeviceSize(), Layered() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Drawn 1:1 onto the window's device pixels.
    FSurface.setDevicePixelRatio(ScaleOf(this).Factor);
    FTouched.clear();
    FBefore.clear();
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
        FBefore.clear();
        FSurface.fill(FSurface.hasAlphaChannel() ? QRgb(0) : PixelOf(FColor));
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
    for (const QRect& touched : FTouched)
        if (touched.contains(Rect))
            return;
    // The canvas clips what it touches to the surface.
    FTouched.push_back(Rect);
    for (int y = Rect.top(); y <= Rect.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(FSurface.constScanLine(y)) + Rect.left();
        FBefore.insert(FBefore.end(), line, line + Rect.width());
    }
    if (!FFlushPosted && !FFlushFollows) {
        FFlushPosted = true;
        QMetaObject::invokeMethod(this, [this] { FlushCanvas(); }, Qt::QueuedConnection);
    }
}

// Adds to FChanged the runs of pixels of the touched rectangle that differ from Before, its old
// pixels, one rectangle a row a run; but not those that the first Earlier touched rectangles
// cover: each pixel is compared with its oldest copy, which holds what the screen still shows.
void TCustomControl::AddChangedRuns(const QRect& Rect, const QRgb* Before, std::size_t Earlier)
{
    for (int y = Rect.top(); y <= Rect.bottom(); ++y) {
        const auto* now = reinterpret_cast<const QRgb*>(FSurface.constScanLine(y));
        // Indexed by the surface's x, as now.
        const QRgb* old = Before + std::ptrdiff_t(y - Rect.top()) * Rect.width() - Rect.left();
        auto compare = [&](int left, int right) {
            for (int x = left; x <= right;) {
                if (now[x] == old[x]) {
                    ++x;
                    continue;
                }
                const int first = x;
                while (x <= right && now[x] != old[x])
                    ++x;
                FChanged.push_back(QRect(first, y, x - first, 1));
            }
        };
        ForUncovered(y, Rect.left(), Rect.right(), FTouched.data(), Earlier, compare);
    }
}

bool TCustomControl::DrawAndFlush(const std::function<void()>& Draw)
{
    FFlushFollows = true;
    try {
        Draw();
    } catch (...) {
        FFlushFollows = false;
        FlushCanvas();
        throw;
    }
    FFlushFollows = false;
    return FlushCanvas();
}

bool TCustomControl::FlushCanvas()
{
    FFlushPosted = false;
    FChanged.clear();
    const QRgb* before = FBefore.data();
    for (std::size_t i = 0; i < FTouched.size(); ++i) {
        AddChangedRuns(FTouched[i], before, i);
        before += std::size_t(FTouched[i].width()) * FTouched[i].height();
    }
    FTouched.clear();
    FBefore.clear();
    if (FChanged.isEmpty())
        return false;
    // Row by row, left to right, runs that touch made one: the order a region is built in.
    std::sort(FChanged.begin(), FChanged.end(), [](const QRect& a, const QRect& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    qsizetype merged = 0;
    for (qsizetype i = 0; i < FChanged.size(); ++i) {
        const QRect run = FChanged[i];
        if (merged > 0 && FChanged[merged - 1].y() == run.y() && FChanged[merged - 1].right() + 1 == run.left())
            FChanged[merged - 1].setRight(run.right());
        else
            FChanged[merged++] = run;
    }
    FChanged.resize(merged);
    // A repaint on its way draws the whole picture anyway.
    if (FPaintPending || !SendToWindow(FChanged)) {
        const TScreenScale scale = ScaleOf(this);
        if (scale.Identity()) {
            QRegion region;
            region.setRects(FChanged.constData(), int(FChanged.size()));
            update(region);
        } else {
            // The surface is in device pixels. A logical pixel more on each side: the control
            // need not start on a device pixel that begins a logical one.
            QRegion region;
            for (const QRect& run : std::as_const(FChanged))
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
    const QVector<QRect>* sent = &Changed;
    qsizetype wholes = 0;
    if (FSurface.hasAlphaChannel()) {
        // The picture's pixels are the window's own: the changed part goes as an image.
        wholes = GatherPieces(Changed, FPieces);
        if (!X11::PutImage(handle, FSurface, FPieces, mapTo(native, QPoint())))
            return false;
        sent = &FPieces;
    } else if (!SendFills(handle, Changed)) {
        return false;
    }
    // Qt shows uncovered parts of the window again from its own picture of it, without asking
    // the control: that picture takes the same pixels.
    const QPoint toTop = mapTo(window(), QPoint());
    FInTop.clear();
    for (const QRect& run : *sent)
        FInTop.push_back(run.translated(toTop));
    // The runs, row by row, make a region as they are; the whole groups are added to it.
    QRegion region;
    region.setRects(FInTop.constData() + wholes, int(FInTop.size() - wholes));
    for (qsizetype i = 0; i < wholes; ++i)
        region += FInTop[i];
    store->beginPaint(region);
    QPaintDevice* device = store->paintDevice();
    auto* image = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    if (image && (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32
                  || image->format() == QImage::Format_ARGB32_Premultiplied)) {
        CopyRuns(FSurface, *sent, *image, toTop);
    } else if (device) {
        QPainter painter(device);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& run : *sent)
            painter.drawImage(run.translated(toTop).topLeft(), FSurface, run);
    }
    store->endPaint();
    return true;
}

// Fills the changed runs on the window with plain X requests, a colour at a time.
bool TCustomControl::SendFills(QWindow* Handle, const QVector<QRect>& Changed)
{
    QWidget* native = nativeParentWidget();
    // The runs split by colour, a fill for each; a picture has few colours. Kept between calls,
    // as the other buffers of the flush, for all the controls of the one user-interface thread.
    static QVector<X11::TFill> fills;
    for (X11::TFill& fill : fills)
        fill.Rects.clear();
    const QPoint toNative = mapTo(native, QPoint());
    for (const QRect& run : Changed) {
        const auto* line = reinterpret_cast<const QRgb*>(FSurface.constScanLine(run.y()));
        for (int x = run.left(); x <= run.right();) {
            const QRgb color = line[x];
            const int first = x;
            while (x <= run.right() && line[x] == color)
                ++x;
            auto fill = std::find_if(fills.begin(), fills.end(), [&](const X11::TFill& f) { return f.Color == color; });
            if (fill == fills.end()) {
                fills.push_back({color, {}});
                fill = fills.end() - 1;
            }
            fill->Rects.push_back(QRect(first + toNative.x(), run.y() + toNative.y(), x - first, 1));
        }
    }
    // Colours of earlier flushes that this one has not are kept for the next, but not sent.
    if (fills.size() > 16)
        fills.removeIf([](const X11::TFill& f) { return f.Rects.isEmpty(); });
    return X11::FillRectangles(Handle, fills);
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
    const TPoint p = ScreenToClient(DragPointOf(Event));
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

TPoint TCustomControl::DragPointOf(const QMouseEvent* Event) const
{
    // Where the X server's own places of the pointer can run ahead of a moving window, the
    // desktop's word counts for the buttons as for the moves while the control holds the
    // capture: a drag's start and its steps are then read alike.
    if (const auto now = Pointer::DragPosition())
        return *now;
    return ScreenPointOf(Event);
}

void TCustomControl::mouseMoveEvent(QMouseEvent* Event)
{
    const std::optional<TPoint> desktop = GetCapture() == this ? Pointer::DragPosition() : std::nullopt;
    const TPoint p = ScreenToClient(desktop.value_or(ScreenPointOf(Event)));
    const TShiftState shift = ShiftOf(Event);
    HandleAtBoundary([&] { MouseMove(shift, p.X, p.Y); });
    if (desktop)
        FollowDesktopDrag(*desktop, shift);
}

// The desktop's place may come a move behind the X server's last event (GNOME Shell 48 told the
// place before the last step of a glide, and more than a fifth of a second late on a loaded
// machine): the drag also listens to the desktop's own word of the pointer's moves while it
// holds the capture, and a place that has moved on moves the drag on, so that it ends where the
// pointer did.
void TCustomControl::FollowDesktopDrag(TPoint Told, TShiftState Shift)
{
    FDragTold = Told;
    FDragShift = Shift;
    if (!FDragWatch)
        FDragWatch = std::make_unique<TPointerMotionWatch>();
    if (FDragWatch->Watching())
        return;
    FDragWatch->Start([this] {
        if (GetCapture() != this)
            return;
        const std::optional<TPoint> now = Pointer::DragPosition();
        if (now && *now != FDragTold) {
            FDragTold = *now;
            const TPoint p = ScreenToClient(*now);
            HandleAtBoundary([&] { MouseMove(FDragShift, p.X, p.Y); });
        }
        if (GetCapture() == this)
            FollowDesktopDrag(FDragTold, FDragShift);
    });
}

void TCustomControl::mouseReleaseEvent(QMouseEvent* Event)
{
    TMouseButton button;
    if (!ButtonOf(Event->button(), button))
        return;
    const TPoint screen = DragPointOf(Event);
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
