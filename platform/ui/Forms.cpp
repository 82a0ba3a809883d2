#include "Forms.h"

#include "Application.h"
#include "Controls.h"
#include "Messages.h"
#include "Scaling.h"
#include "X11.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>

namespace {

// The exit code with which SetModalResult wakes a modal run; any other code means that the
// whole application is quitting.
constexpr int MODAL_RESULT_SET = 1;

// Minimizable: whether the program has a taskbar button to bring a minimized window back.
Qt::WindowFlags WindowFlagsFor(TFormBorderStyle Style, const TCreateParams& Params, bool Minimizable)
{
    Qt::WindowFlags flags;
    switch (Style) {
    case bsNone:
        flags = Qt::Window | Qt::FramelessWindowHint;
        break;
    case bsSizeable:
        flags = Qt::Window;
        break;
    case bsDialog:
        flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                Qt::WindowCloseButtonHint;
        break;
    }
    if (Params.ExStyle & WS_EX_TOPMOST)
        flags |= Qt::WindowStaysOnTopHint;
    return Minimizable ? flags : WithoutMinimizeButton(flags);
}

} // namespace

// ---- TForm ----

TForm::TForm(QWidget* AOwner) : QWidget(AOwner, Qt::Window) {}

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
    const QRect outer = BoundsRect();
    TCreateParams params;
    CreateParams(params);
    setWindowFlags(WindowFlagsFor(FBorderStyle, params, Application->TaskbarButton()));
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
    if (FOuterBoundsSet)
        ApplyBounds(outer);
    else
        ApplyBounds(QRect(outer.topLeft(), DeviceGeometry().size().grownBy(FrameMargins())));
    // Qt made the window at its geometry rounded to logical pixels; it is mapped where it belongs.
    if (!ScaleOf(this).Identity())
        X11::ConfigureWindow(window, DeviceGeometry());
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
    if (FHeld)
        return *FHeld;
    return DeviceGeometry().marginsAdded(FrameMargins());
}

TPoint TForm::ClientOrigin() const
{
    const QMargins frame = FrameMargins();
    const QPoint origin =
        FHeld ? FHeld->topLeft() + QPoint(frame.left(), frame.top()) : DeviceGeometry().topLeft();
    return {origin.x(), origin.y()};
}

QRect TForm::DeviceGeometry() const
{
    const TScreenScale scale = ScaleOf(this);
    if (scale.Identity())
        return geometry();
    // The program's own request stands while Qt's rounded geometry still agrees with it. A window
    // that the window manager or the user moved or sized is asked of the X server, which has it
    // in device pixels.
    if (scale.ToLogical(FDeviceGeometry) == geometry())
        return FDeviceGeometry;
    QRect server = scale.ToDevice(geometry());
    QWindow* window = NativeWindow();
    if (window) {
        const auto origin = X11::ClientOrigin(window);
        const auto size = X11::ClientSize(window);
        if (origin && size)
            server = QRect(*origin, *size);
    }
    // Less than a logical pixel away, the server shows what Qt asked for, rounded, before the
    // program's own request came (as when the window manager maps a window where Qt's hints put
    // it): the program's request stands, and is made again.
    if (window && scale.WithinOnePixel(server, FDeviceGeometry)) {
        if (server != FDeviceGeometry)
            X11::ConfigureWindow(window, FDeviceGeometry);
        return FDeviceGeometry;
    }
    FDeviceGeometry = server;
    return FDeviceGeometry;
}

void TForm::SetDeviceGeometry(const QRect& Client)
{
    const TScreenScale scale = ScaleOf(this);
    if (scale.Identity()) {
        setGeometry(Client);
        return;
    }
    FDeviceGeometry = Client;
    const QRect logical = scale.ToLogical(Client);
    if (FBorderStyle == bsDialog)
        setFixedSize(logical.size());
    setGeometry(logical);
    // Qt's request is rounded to logical pixels; this one puts the window on the device pixel.
    X11::ConfigureWindow(NativeWindow(), Client);
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    FOuterBoundsSet = true;
    ApplyBounds(QRect(ALeft, ATop, AWidth, AHeight));
}

void TForm::ApplyBounds(const QRect& Outer)
{
    const QMargins frame = FrameMargins();
    const QRect client(Outer.x() + frame.left(), Outer.y() + frame.top(),
                       std::max(0, Outer.width() - frame.left() - frame.right()),
                       std::max(0, Outer.height() - frame.top() - frame.bottom()));
    if (FHeld)
        FHeld = Outer;
    if (HandleAllocated() && client == DeviceGeometry())
        return;
    if (FBorderStyle == bsDialog && ScaleOf(this).Identity())
        setFixedSize(client.size());
    SetDeviceGeometry(client);
}

void TForm::SetClientWidth(int Value)
{
    const QMargins frame = FrameMargins();
    ApplyBounds(QRect(Left(), Top(), Value + frame.left() + frame.right(), Height()));
    FOuterBoundsSet = false;
}

void TForm::SetClientHeight(int Value)
{
    const QMargins frame = FrameMargins();
    ApplyBounds(QRect(Left(), Top(), Width(), Value + frame.top() + frame.bottom()));
    FOuterBoundsSet = false;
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

    for (TCustomControl* control : findChildren<TCustomControl*>())
        if (control->window() == this)
            control->DestroyHandle();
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
    if (!visible && isVisible() && HandleAllocated())
        FHeld = BoundsRect();
    QWidget::setVisible(visible);
    // Showing sends Qt's own geometry again, rounded to logical pixels.
    if (visible && !ScaleOf(this).Identity())
        X11::ConfigureWindow(NativeWindow(), DeviceGeometry());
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
        ApplyFirstPosition();
    }
    ApplyTaskbarButton();
    StartPlacing();
}

std::optional<QPoint> TForm::FirstPosition(const QSize& Outer) const
{
    const QRect screen = DevicePrimaryScreenRect();
    TForm* mainForm = Application->MainForm();
    switch (FPosition) {
    case poDesigned:
        return std::nullopt;
    case poMainFormCenter:
        if (mainForm && mainForm != this) {
            const QRect main = mainForm->BoundsRect();
            return QPoint(std::max(0, main.left() + (main.width() - Outer.width()) / 2),
                          std::max(0, main.top() + (main.height() - Outer.height()) / 2));
        }
        [[fallthrough]];
    case poScreenCenter:
        return QPoint(screen.x() + std::max(0, (screen.width() - Outer.width()) / 2),
                      screen.y() + std::max(0, (screen.height() - Outer.height()) / 2));
    }
    return std::nullopt;
}

void TForm::ApplyFirstPosition()
{
    if (FPositioned)
        return;
    FPositioned = true;
    const QRect outer = BoundsRect();
    if (const auto position = FirstPosition(outer.size())) {
        ApplyBounds(QRect(*position, outer.size()));
        FFirstPositionPending = true;
    }
}

void TForm::ApplyTaskbarButton()
{
    if (!Application->TaskbarButton())
        X11::SetSkipTaskbar(windowHandle(), true);
}

void TForm::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    // A minimized window without a taskbar button could not be brought back, and the program
    // stays off the taskbar: a window manager that minimizes it anyway (one that offers the
    // button whatever the window asks, or minimizes a dialog with its main window) sees it
    // come straight back.
    if (Event->type() == QEvent::WindowStateChange && isMinimized() && !Application->TaskbarButton())
        QMetaObject::invokeMethod(this, [this] { setWindowState(windowState() & ~Qt::WindowMinimized); },
                                  Qt::QueuedConnection);
}

// The window is about to be mapped where it was asked to be. Until the window manager has
// placed it, what the server says is a guess: some window managers map a new frame at the
// corner of the screen before they move it into place, and Qt takes whatever it sees first.
// So the bounds asked for stand until then.
void TForm::StartPlacing()
{
    if (!X11::Available()) {
        FHeld.reset();
        FFirstPositionPending = false;
        return;
    }
    FHeld = BoundsRect();
    const QPointer<TForm> self(this);
    const WId window = windowHandle()->winId();
    X11::WhenPlaced(windowHandle(), [self, window] {
        if (self)
            HandleAtBoundary([&] { self->Placed(window); });
    });
}

// The window manager has placed the window and its frame is known: the outer bounds become
// those asked for with the real frame (a window manager that cannot tell the frame in advance
// got a guess), and where the window is not where it was asked to be, the request is made again.
// The bounds asked for are what the user or the stored settings chose; from here on the server
// says where the window is.
void TForm::Placed(WId Window)
{
    if (!FHeld || !isVisible() || !HandleAllocated() || windowHandle()->winId() != Window)
        return;
    QRect outer = *FHeld;
    FHeld.reset();
    const QMargins frame = FrameMargins();
    if (!FOuterBoundsSet) {
        outer.setSize(DeviceGeometry().size().grownBy(frame));
        if (FFirstPositionPending)
            outer.moveTopLeft(FirstPosition(outer.size()).value_or(outer.topLeft()));
    }
    FFirstPositionPending = false;
    const QRect client(outer.topLeft() + QPoint(frame.left(), frame.top()), outer.size().shrunkBy(frame));
    if (DeviceGeometry() != client) {
        ApplyBounds(outer);
        return;
    }
    // Qt believes the window is where it was asked to be; the server may know better.
    const auto origin = X11::ClientOrigin(windowHandle());
    if (origin && *origin != client.topLeft())
        X11::ConfigureWindow(windowHandle(), client);
}

bool TForm::event(QEvent* Event)
{
    if (Event->type() == TMessageEvent::EventType() &&
        static_cast<TMessageEvent*>(Event)->Msg == CM_RECREATEWND) {
        HandleAtBoundary([this] { CMRecreateWnd(); });
        return true;
    }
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

