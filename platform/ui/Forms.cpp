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
    window->installEventFilter(this);
    FAwaitingExposure = true;
    FFrame.Created(window, FBorderStyle);
    if (FOuterBoundsSet) {
        SetBounds(outer.x(), outer.y(), outer.width(), outer.height());
    } else {
        const QMargins frame = FrameMargins();
        const QSize client = DeviceGeometry().size();
        SetBounds(outer.x(), outer.y(), client.width() + frame.left() + frame.right(),
                  client.height() + frame.top() + frame.bottom());
    }
    FOuterBoundsSet = false;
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
    return DeviceGeometry().marginsAdded(FrameMargins());
}

TPoint TForm::ClientOrigin() const
{
    const QPoint origin = DeviceGeometry().topLeft();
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
    if (!HandleAllocated())
        FOuterBoundsSet = true;
    const QMargins frame = FrameMargins();
    const QRect client(ALeft + frame.left(), ATop + frame.top(),
                       std::max(0, AWidth - frame.left() - frame.right()),
                       std::max(0, AHeight - frame.top() - frame.bottom()));
    if (HandleAllocated() && client == DeviceGeometry())
        return;
    if (FBorderStyle == bsDialog && ScaleOf(this).Identity())
        setFixedSize(client.size());
    SetDeviceGeometry(client);
}

void TForm::SetClientWidth(int Value)
{
    const QMargins frame = FrameMargins();
    SetBounds(Left(), Top(), Value + frame.left() + frame.right(), Height());
    if (!HandleAllocated())
        FOuterBoundsSet = false;
}

void TForm::SetClientHeight(int Value)
{
    const QMargins frame = FrameMargins();
    SetBounds(Left(), Top(), Width(), Value + frame.top() + frame.bottom());
    if (!HandleAllocated())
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
    const bool outerBoundsSet = FOuterBoundsSet;
    FBorderStyle = Value;
    FFrame.Expect(Value);
    SetBounds(outer.x(), outer.y(), outer.width(), outer.height());
    FOuterBoundsSet = outerBoundsSet;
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
}

void TForm::ApplyFirstPosition()
{
    if (FPositioned)
        return;
    FPositioned = true;
    const QRect screen = DevicePrimaryScreenRect();
    int x = 0;
    int y = 0;
    TForm* mainForm = Application->MainForm();
    switch (FPosition) {
    case poDesigned:
        return;
    case poMainFormCenter:
        if (mainForm && mainForm != this) {
            x = std::max(0, mainForm->Left() + (mainForm->Width() - Width()) / 2);
            y = std::max(0, mainForm->Top() + (mainForm->Height() - Height()) / 2);
            break;
        }
        [[fallthrough]];
    case poScreenCenter:
        x = screen.x() + std::max(0, (screen.width() - Width()) / 2);
        y = screen.y() + std::max(0, (screen.height() - Height()) / 2);
        break;
    }
    SetBounds(x, y, Width(), Height());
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

bool TForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (FAwaitingExposure && Watched == windowHandle() && Event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        FAwaitingExposure = false;
        TakePositionFromServer();
    }
    return QWidget::eventFilter(Watched, Event);
}

// Qt asks the server where a new window is when the configure event of its first placement
// arrives; a window manager may have put the window into a frame that it has not moved into
// place yet, and when it then moves the frame without telling, Qt keeps the frame's old corner
// as the window's position. By the first exposure the frame is in place: from there on the
// position the server gives is the true one.
void TForm::TakePositionFromServer()
{
    const auto origin = X11::ClientOrigin(windowHandle());
    if (!origin)
        return;
    const QRect client = DeviceGeometry();
    if (*origin == client.topLeft())
        return;
    // On a scaled screen, a position within a logical pixel of the program's is Qt's rounded one,
    // which the program's own request follows.
    if (ScaleOf(this).WithinOnePixel(QRect(*origin, client.size()), client)) {
        X11::ConfigureWindow(windowHandle(), client);
        return;
    }
    SetDeviceGeometry(QRect(*origin, client.size()));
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

