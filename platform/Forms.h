#pragma once
// Forms and the application object.

#include "SysUtils.h"
#include "Windows.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QEventLoop;
class QSocketNotifier;

using TNotifyEvent = std::function<void(QObject* Sender)>;

enum TFormBorderStyle { bsNone, bsSizeable, bsDialog };

// Where a form goes when it is first shown. poScreenCenter centres it on the primary screen,
// poMainFormCenter over the main form; a negative left or top becomes 0.
enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(QObject* Sender, TCloseAction& Action)>;

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// The one extended style that means something here: a window that stays above the others.
constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008;

// What a form's native window is made with; asked anew before every creation.
struct TCreateParams {
    std::uint32_t ExStyle = 0;
};

class TForm : public QWidget {
    Q_OBJECT

public:
    // An owned form is destroyed with its owner and stays above it.
    explicit TForm(QWidget* AOwner = nullptr);
    ~TForm() override;

    // The outer bounds on the screen, with the frame that the window manager draws.
    int Left() const { return BoundsRect().left(); }
    int Top() const { return BoundsRect().top(); }
    int Width() const { return BoundsRect().width(); }
    int Height() const { return BoundsRect().height(); }
    QRect BoundsRect() const;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    void SetClientWidth(int Value);
    void SetClientHeight(int Value);

    // A change re-creates the native window at the same outer bounds.
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& Value) { setWindowTitle(Value); }

    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition Value) { FPosition = Value; }

    int ModalResult() const { return FModalResult; }
    void SetModalResult(int Value);

    bool HandleAllocated() const;
    HWND Handle();
    void HandleNeeded();
    // Destroys the native window with those of the child controls and, when the form is
    // showing, creates them again at once in the same place (through CM_RECREATEWND).
    void RecreateWnd();

    void Show();
    // The main form ends the application; any other form runs OnClose and hides.
    void Close();
    // Shows the form with every other window disabled and dispatches messages until the modal
    // result is not 0; returns it.
    int ShowModal();

    // Run by whoever builds a form, right after its constructor: creates the native window
    // (the constructor cannot, since CreateParams is virtual) and fires OnCreate.
    void AfterConstruction();
    // Run before a form is deleted: hides it and fires OnDestroy. The application does this
    // for the forms it created; a form deleted directly fires no OnDestroy.
    void BeforeDestruction();

    void setVisible(bool visible) override;

    // An exception from any of them is shown and the form goes on.
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TCloseEvent OnClose;

protected:
    virtual void CreateParams(TCreateParams& Params);
    virtual void DoClose(TCloseAction& Action);

    bool event(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateHandle();
    void CMRecreateWnd();
    QMargins FrameMargins() const;
    void ApplyFirstPosition();
    void ApplyTaskbarButton();
    void TakePositionFromServer();
    void CloseModal();

    TFormBorderStyle FBorderStyle = bsSizeable;
    TPosition FPosition = poDesigned;
    int FModalResult = mrNone;
    QEventLoop* FModalLoop = nullptr;
    bool FPositioned = false;
    bool FRecreating = false;
    bool FDestroyed = false;
    // The window's first exposure is still to come.
    bool FAwaitingExposure = false;
    // While there is no native window: the frame it is expected to get, and whether the outer
    // bounds (rather than the client size) are what the new window must keep when its real
    // frame turns out different.
    QMargins FAssumedFrame;
    bool FOuterBoundsSet = false;
    // The frame of the native window, valid for the window and the generation recorded.
    mutable QMargins FFrame;
    mutable WId FFrameWindow = 0;
    mutable unsigned FFrameGeneration = 0;
};

// The form that contains the control (the top-level widget above it), or none.
TForm* GetParentForm(QWidget* Control);

class TApplication : public QObject {
public:
    // The caption of the error box (and, on other systems, of the taskbar button).
    QString Title;

    // When false, Run does not show the main form by itself.
    bool ShowMainForm = true;

    // When set, HandleException calls it instead of showing the error box.
    std::function<void(const std::exception&)> OnException;

    // Readies the running QApplication: closing the last window (an error box, say) does not
    // end the program, and SIGTERM, SIGINT, SIGHUP and the end of the desktop session end it
    // along the same path as closing the main form.
    void Initialize();

    // Builds a form; the first one becomes the main form. Reference is set before OnCreate runs.
    template <class T>
    void CreateForm(T*& Reference)
    {
        Reference = new T(nullptr);
        AddForm(Reference);
    }

    TForm* MainForm() const { return FMainForm; }

    // The message loop, until Terminate; then the application's forms are hidden, get their
    // OnDestroy and are destroyed, newest first.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // The application's own window, which carries the taskbar button of the program's forms.
    // It is never shown itself: ShowWindow on it shows or hides that button.
    HWND Handle();

    // What every event-handler boundary of the platform layer calls with an exception that
    // left a handler: OnException when set, otherwise the error box.
    void HandleException(const std::exception& E);

    // The standard error box: the message, with a full stop added when its last character sorts
    // after ".", the title as caption, an error icon and a single OK button. Modal, above the
    // active window.
    void ShowException(const std::exception& E);

    // The text the error box shows for an exception.
    static QString ErrorText(const std::exception& E);

private:
    friend class TForm;
    friend bool ShowWindow(HWND Window, int CmdShow);

    void AddForm(TForm* Form);
    void DestroyForms();
    void SetTaskbarButton(bool Visible);
    bool TaskbarButton() const { return FTaskbarButton; }

    std::vector<QPointer<TForm>> FForms;
    QPointer<TForm> FMainForm;
    QPointer<QWidget> FHandle;
    QSocketNotifier* FSignalNotifier = nullptr;
    bool FTerminated = false;
    bool FTaskbarButton = true;
};

extern TApplication* const Application;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// Shows or hides a window; for the application's window, the program's taskbar button.
// Returns whether it was visible before.
bool ShowWindow(HWND Window, int CmdShow);

// Runs a handler at an event boundary: any exception that leaves it goes to
// Application->HandleException and never reaches Qt's event loop.
template <class F>
void HandleAtBoundary(F&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& E) {
        Application->HandleException(E);
    } catch (...) {
        Application->HandleException(Exception(QStringLiteral("Unknown error")));
    }
}
