#include "Forms.h"

#include "Application.h"
#include "Compositor.h"
#include "Messages.h"
#include "Scaling.h"
#include "TaskbarButton.h"
#include "X11.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <optional>

namespace {

// The exit code with which SetModalResult wakes a modal run; any other code means that the
// whole application is quitting.
constexpr int MODAL_RESULT_SET = 1;

} // namespace

// ---- TForm ----

TForm::TForm(QWidget* AOwner) : QWidget(AOwner, Qt::Window)
{
    Compositor::OnChange(this, [this] { HandleAtBoundary([this] { CompositorChanged(); }); });
}

TForm::~TForm() = default;

bool TForm::HandleAllocated() const
{
    return testAttribute(Qt::WA_WState_Created) && windowHandle() && windowHandle()->handle();
}

HWND TForm::Handle()
{
    HandleNeeded();
    return this;
}

void TForm::HandleNeeded()
{
    if (!HandleAllocated())
        CreateHandle();
}

void TForm::CreateParams(TCreateParams& Params)
{
    Params.ExStyle = 0;
}

void TForm::CreateHandle()
{
    FGeometry.Follow();
    const QRect outer = BoundsRect();
    TCreateParams params;
    CreateParams(params);
    setWindowFlags(WindowFlagsFor(FBorderStyle, FBorderIcons, params.ExStyle & WS_EX_TOPMOST));
    // Read by Qt as it makes the window: a 32-bit visual with alpha.
    const bool layered = (params.ExStyle & WS_EX_LAYERED) && Compositor::Running();
    if (layered != testAttribute(Qt::WA_TranslucentBackground)) {
        setAttribute(Qt::WA_TranslucentBackground, layered);
        // Set with the translucent background, and not taken back with it.
        if (!layered)
            setAttribute(Qt::WA_NoSystemBackground, false);
    }
    if (FBorderStyle != bsDialog) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    // New window flags move the widget by its frame position, which would make the window
    // manager place the frame, not the client, at the position the new window asks for; the
    // frame is known only once the window exists, so it is the client that must be placed.
    setGeometry(geometry());
    create();

    QWindow* window = windowHandle();
    FFrame.Created(window, FBorderStyle);
    if (FPlacement.OuterBoundsSet())
        ApplyBounds(outer);
    else
        ApplyBounds(QRect(outer.topLeft(), DeviceGeometry().size().grownBy(FrameMargins())));
    // Qt made the window at its geometry rounded to logical pixels; it is mapped where it belongs.
    FGeometry.Reassert();
}

QWindow* TForm::NativeWindow() const
{
    return HandleAllocated() ? windowHandle() : nullptr;
}

QMargins TForm::FrameMargins() const
{
    return FFrame.Current(NativeWindow());
}

QRect TForm::BoundsRect() const
{
    if (const auto& held = FPlacement.Held())
        return *held;
    return DeviceGeometry().marginsAdded(FrameMargins());
}

TPoint TForm::ClientOrigin() const
{
    const QMargins frame = FrameMargins();
    const auto& held = FPlacement.Held();
    const QPoint origin = held ? held->topLeft() + QPoint(frame.left(), frame.top()) : DeviceGeometry().topLeft();
    return {origin.x(), origin.y()};
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    FPlacement.SetOuterBoundsSet(true);
    ApplyBounds(QRect(ALeft, ATop, AWidth, AHeight));
}

void TForm::ApplyBounds(const QRect& Outer)
{
    const QMargins frame = FrameMargins();
    const QRect client(Outer.x() + frame.left(), Outer.y() + frame.top(),
                       std::max(0, Outer.width() - frame.left() - frame.right()),
                       std::max(0, Outer.height() - frame.top() - frame.bottom()));
    FPlacement.Asked(Outer);
    FGeometry.Follow();
    if (HandleAllocated() && client == DeviceGeometry())
        return;
    FGeometry.Set(client, FBorderStyle == bsDialog);
}

void TForm::SetClientWidth(int Value)
{
    const QMargins frame = FrameMargins();
    ApplyBounds(QRect(Left(), Top(), Value + frame.left() + frame.right(), Height()));
    FPlacement.SetOuterBoundsSet(false);
}

void TForm::SetClientHeight(int Value)
{
    const QMargins frame = FrameMargins();
    ApplyBounds(QRect(Left(), Top(), Width(), Value + frame.top() + frame.bottom()));
    FPlacement.SetOuterBoundsSet(false);
}

void TForm::SetPixelsPerInch(int Value)
{
    const int width = ScaleDesignLength(ClientWidth(), Value);
    const int height = ScaleDesignLength(ClientHeight(), Value);
    if (width != ClientWidth())
        SetClientWidth(width);
    if (height != ClientHeight())
        SetClientHeight(height);
}

void TForm::SetBorderStyle(TFormBorderStyle Value)
{
    if (FBorderStyle == Value)
        return;
    if (HandleAllocated()) {
        FBorderStyle = Value;
        RecreateWnd();
        return;
    }
    const QRect outer = BoundsRect();
    FBorderStyle = Value;
    FFrame.Expect(Value);
    ApplyBounds(outer);
}

void TForm::SetBorderIcons(TBorderIcons Value)
{
    if (FBorderIcons == Value)
        return;
    FBorderIcons = Value;
    RecreateWnd();
}

bool TForm::LayeredWanted()
{
    TCreateParams params;
    CreateParams(params);
    return (params.ExStyle & WS_EX_LAYERED) && Compositor::Running();
}

// A layered form's window is made again with or without its alpha channel, in the same place.
void TForm::CompositorChanged()
{
    if (HandleAllocated() && LayeredWanted() != testAttribute(Qt::WA_TranslucentBackground))
        RecreateWnd();
}

void TForm::RecreateWnd()
{
    if (HandleAllocated())
        Perform(this, CM_RECREATEWND);
}

void TForm::CMRecreateWnd()
{
    if (!HandleAllocated())
        return;
    const bool showing = isVisible();
    const QRect outer = BoundsRect();
    const QPointer<QWidget> focus = isActiveWindow() ? focusWidget() : nullptr;

    // The controls give up their windows before the form does.
    for (QWidget* control : findChildren<QWidget*>())
        if (control->window() == this)
            Perform(control, CM_DESTROYHANDLE);
    FRecreating = true;
    const auto done = qScopeGuard([this] { FRecreating = false; });
    if (showing)
        hide();
    destroy();
    FFrame.Expect(FBorderStyle);
    SetBounds(outer.x(), outer.y(), outer.width(), outer.height());
    if (!showing)
        return;
    // The controls allocate their windows again when they see the form's show.
    show();
    if (focus) {
        activateWindow();
        focus->setFocus();
    }
}

void TForm::setVisible(bool visible)
{
    if (visible && !HandleAllocated())
        CreateHandle();
    // Read before the window goes: a window manager may take the frame away, or move the
    // window, as it gives the window up.
    FGeometry.Follow();
    if (!visible && isVisible() && HandleAllocated())
        FPlacement.Hold(BoundsRect());
    QWidget::setVisible(visible);
    // Showing sends Qt's own geometry again, rounded to logical pixels.
    if (visible)
        FGeometry.Reassert();
}

void TForm::Show()
{
    show();
    raise();
}

void TForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (Event->spontaneous())
        return;
    // Qt sends this before it maps the window: the last moment to place it and to set states
    // that the window manager reads at the map.
    if (!FRecreating) {
        if (OnShow)
            HandleAtBoundary([this] { OnShow(this); });
        if (const auto first = FPlacement.Showing(BoundsRect(), PlacementArea()))
            ApplyBounds(*first);
    }
    TaskbarButton::Join(windowHandle());
    StartPlacing();
}

TPlacementArea TForm::PlacementArea() const
{
    TPlacementArea area{DevicePrimaryScreenRect(), std::nullopt};
    if (TForm* main = Application->MainForm(); main && main != this)
        area.MainForm = main->BoundsRect();
    return area;
}

void TForm::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    // A minimized window comes back through its taskbar button: the program has one from now
    // on, for the rest of the run.
    if (Event->type() == QEvent::WindowStateChange && isMinimized())
        TaskbarButton::Show(true);
}

// The window is about to be mapped where it was asked to be; the bounds asked for stand until
// the window manager has placed it.
void TForm::StartPlacing()
{
    if (!X11::Available()) {
        FPlacement.Release();
        return;
    }
    FPlacement.Hold(BoundsRect());
    const QPointer<TForm> self(this);
    const WId window = windowHandle()->winId();
    X11::WhenPlaced(windowHandle(), [self, window] {
        if (self)
            HandleAtBoundary([&] { self->Placed(window); });
    });
}

// The window manager has placed the window and its frame is known: where the window is not
// where it was asked to be, the request is made again.
void TForm::Placed(WId Window)
{
    if (!FPlacement.Held() || !isVisible() || !HandleAllocated() || windowHandle()->winId() != Window)
        return;
    FGeometry.Follow();
    const QMargins frame = FrameMargins();
    const auto outer = FPlacement.Placed(frame, DeviceGeometry().size(), PlacementArea());
    const QRect client(outer->topLeft() + QPoint(frame.left(), frame.top()), outer->size().shrunkBy(frame));
    if (DeviceGeometry() != client)
        ApplyBounds(*outer);
    else
        FGeometry.Confirm(client);
}

bool TForm::event(QEvent* Event)
{
    if (Event->type() == TMessageEvent::EventType() &&
        static_cast<TMessageEvent*>(Event)->Msg == CM_RECREATEWND) {
        HandleAtBoundary([this] { CMRecreateWnd(); });
        return true;
    }
    if (Event->type() == QEvent::Move || Event->type() == QEvent::Resize)
        FGeometry.Follow();
    return QWidget::event(Event);
}

void TForm::closeEvent(QCloseEvent* Event)
{
    // Whether and how the form goes away is Close's decision, not Qt's.
    Event->ignore();
    HandleAtBoundary([this] { Close(); });
}

void TForm::DoClose(TCloseAction& Action)
{
    if (OnClose)
        OnClose(this, Action);
}

void TForm::Close()
{
    if (FModalLoop) {
        SetModalResult(mrCancel);
        return;
    }
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone)
        return;
    if (Application->MainForm() == this)
        Application->Terminate();
    else
        hide();
}

void TForm::SetModalResult(int Value)
{
    FModalResult = Value;
    if (Value != mrNone && FModalLoop)
        FModalLoop->exit(MODAL_RESULT_SET);
}

int TForm::ShowModal()
{
    if (isVisible() || FModalLoop)
        throw Exception(QStringLiteral("Cannot make a visible window modal"));
    QEventLoop loop;
    FModalLoop = &loop;
    setWindowModality(Qt::ApplicationModal);
    const auto restore = qScopeGuard([this] {
        FModalLoop = nullptr;
        hide();
        setWindowModality(Qt::NonModal);
    });
    FModalResult = mrNone;
    Show();
    for (;;) {
        if (FModalResult == mrNone && !Application->Terminated() && loop.exec() != MODAL_RESULT_SET) {
            FModalResult = mrCancel;
            break;
        }
        if (Application->Terminated()) {
            FModalResult = mrCancel;
            break;
        }
        CloseModal();
        if (FModalResult != mrNone)
            break;
    }
    return FModalResult;
}

void TForm::CloseModal()
{
    try {
        TCloseAction action = caHide;
        DoClose(action);
        if (action == caNone)
            FModalResult = mrNone;
    } catch (const std::exception& E) {
        FModalResult = mrNone;
        Application->HandleException(E);
    } catch (...) {
        FModalResult = mrNone;
        Application->HandleException(Exception(QStringLiteral("Unknown error")));
    }
}

void TForm::AfterConstruction()
{
    HandleNeeded();
    if (OnCreate)
        HandleAtBoundary([this] { OnCreate(this); });
}

void TForm::BeforeDestruction()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    hide();
    if (OnDestroy)
        HandleAtBoundary([this] { OnDestroy(this); });
}

TForm* GetParentForm(QWidget* Control)
{
    QWidget* top = Control;
    while (top && !top->isWindow())
        top = top->parentWidget();
    return qobject_cast<TForm*>(top);
}

