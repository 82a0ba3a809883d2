#pragma once
// Forms: top-level windows with a border style, outer bounds, a first position and modal runs.

#include "Boundary.h"
#include "DeviceGeometry.h"
#include "FormFrame.h"
#include "FormPlacement.h"
#include "Windows.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QEventLoop;
class QWindow;

enum TCloseAction { caNone, caHide };
using TCloseEvent = std::function<void(QObject* Sender, TCloseAction& Action)>;

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// The extended styles that mean something here: a window that stays above the others, and one
// whose pixels carry their own alpha. A layered window is made so only while the desktop
// composites (Compositor.h); elsewhere its transparent pixels would show black, and it is an
// ordinary opaque window. The form is made anew when the compositor comes or goes.
constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr std::uint32_t WS_EX_LAYERED = 0x00080000;

// What a form's native window is made with; asked anew before every creation.
struct TCreateParams {
    std::uint32_t ExStyle = 0;
};

class TForm : public QWidget, public TDeviceClientArea {
    Q_OBJECT

public:
    // An owned form is destroyed with its owner and stays above it.
    explicit TForm(QWidget* AOwner = nullptr);
    ~TForm() override;

    // The outer bounds on the screen, with the frame that the window manager draws. Like every
    // position and size of a form, in device pixels. From the moment a window is shown until the
    // window manager has placed it, and while it is hidden, these are the bounds last asked for,
    // not what the server says.
    int Left() const { return BoundsRect().left(); }
    int Top() const { return BoundsRect().top(); }
    int Width() const { return BoundsRect().width(); }
    int Height() const { return BoundsRect().height(); }
    QRect BoundsRect() const;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    int ClientWidth() const { return DeviceGeometry().width(); }
    int ClientHeight() const { return DeviceGeometry().height(); }
    void SetClientWidth(int Value);
    void SetClientHeight(int Value);
    // The screen position of the client area's top-left pixel.
    TPoint ClientOrigin() const;
    TPoint DeviceClientOrigin() const override { return ClientOrigin(); }
    // The form was laid out at this many pixels per inch: its client size is scaled by the ratio
    // of the primary screen's (96 at scale 1) to it.
    void SetPixelsPerInch(int Value);

    // A change re-creates the native window at the same outer bounds.
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);
    // The title bar's buttons while the form has one; a change re-creates the native window.
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons Value);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& Value) { setWindowTitle(Value); }

    TPosition Position() const { return FPlacement.Position(); }
    void SetPosition(TPosition Value) { FPlacement.SetPosition(Value); }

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

private:
    // The client area on the screen in device pixels, which everything above works on.
    QRect DeviceGeometry() const { return FGeometry.Current(); }
    void CreateHandle();
    // Whether a window made now would be layered.
    bool LayeredWanted();
    void CompositorChanged();
    void CMRecreateWnd();
    QMargins FrameMargins() const;
    QWindow* NativeWindow() const;
    // Places the client area so that the outer bounds are these, with the frame as now known.
    void ApplyBounds(const QRect& Outer);
    TPlacementArea PlacementArea() const;
    void StartPlacing();
    void Placed(WId Window);
    void CloseModal();

    TFormBorderStyle FBorderStyle = bsSizeable;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    int FModalResult = mrNone;
    QEventLoop* FModalLoop = nullptr;
    bool FRecreating = false;
    bool FDestroyed = false;
    TFormPlacement FPlacement;
    TFormFrame FFrame;
    TDeviceGeometry FGeometry{this};
};

// The form that contains the control (the top-level widget above it), or none.
TForm* GetParentForm(QWidget* Control);

