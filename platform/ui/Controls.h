#pragma once
// The custom-drawn control: a widget that keeps its picture in a window surface of its own,
// has the life of a native window (created at its first showing, destroyed on demand) and turns
// Qt's mouse events into the control's mouse operations.

#include "Colors.h"
#include "Graphics.h"
#include "Types.h"
#include "Windows.h"

#include <QFlags>
#include <QImage>
#include <QVector>
#include <QWidget>

class QWindow;

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TPopupMenu;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TShiftStateFlag {
    ssShift = 0x01,
    ssAlt = 0x02,
    ssCtrl = 0x04,
    ssLeft = 0x08,
    ssRight = 0x10,
    ssMiddle = 0x20,
    ssDouble = 0x40,
};
Q_DECLARE_FLAGS(TShiftState, TShiftStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// alClient: the control fills its parent's client area and follows its size.
enum TAlign { alNone, alClient };

class TPointerMotionWatch;

class TCustomControl : public QWidget {
    Q_OBJECT

public:
    // The owner is also the first parent.
    explicit TCustomControl(QWidget* AOwner);
    ~TCustomControl() override;

    // In device pixels, as everything the control tells or is told: on a scaled screen the
    // control keeps its picture at the screen's own resolution.
    int Width() const { return DeviceSize().width(); }
    int Height() const { return DeviceSize().height(); }
    TRect ClientRect() const { return {0, 0, Width(), Height()}; }

    // The control's window has an alpha channel, which the desktop composites: the control's
    // picture then holds premultiplied alpha, starts each Paint transparent instead of erased in
    // Color, and its canvas draws antialiased. Made so by the form (WS_EX_LAYERED, Forms.h).
    bool Layered() const;

    // The background that the control is erased with before each Paint.
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);

    // Opened at the pointer when the right button is released over the control, or anywhere
    // while the control holds the mouse capture; MouseUp runs once it has closed.
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* Value) { FPopupMenu = Value; }

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);

    QWidget* Parent() const { return parentWidget(); }
    // Moves the control onto another widget and shows it there.
    void SetParent(QWidget* AParent);

    // The next paint request erases the control in Color and runs Paint. Nothing happens while
    // the control has no window.
    void Invalidate();

    TPoint ClientToScreen(TPoint Point) const;
    TPoint ScreenToClient(TPoint Point) const;

    // Inside Paint it draws the picture that the paint request shows; outside Paint it draws
    // onto the visible control at once.
    TCanvas& Canvas() { return FCanvas; }

    // The native window: allocated at the first showing, then kept until DestroyHandle (or the
    // platform's CM_DESTROYHANDLE, which the form sends before its own window goes).
    bool HandleAllocated() const { return FHandleAllocated; }
    HWND Handle() { return FHandleAllocated ? this : nullptr; }
    void DestroyHandle();

protected:
    virtual void Paint() {}
    // Run just after the native window came to be, and just before it goes away.
    virtual void CreateWnd() {}
    virtual void DestroyWnd() {}
    // Every size notification of the native window, the first one at its creation included.
    virtual void Resize() {}
    // Sends what the canvas drew outside Paint since the last flush to the screen now, instead
    // of from the event loop; says whether any pixel changed. On X11 the changed pixels go
    // straight to the window as filled rectangles, one colour at a time: for the eyes' pupils
    // and a moving pointer that costs 112,000 instructions a tick against 161,000 through Qt's
    // update() and repaint, and 0.052 s of CPU against 0.075 s in bench/process.sh's 20 s.
    bool FlushCanvas();
    // Runs Draw, which draws on the canvas outside Paint, then FlushCanvas; the flush that the
    // drawing would post to the event loop is not posted, as it would find nothing left.
    bool DrawAndFlush(const std::function<void()>& Draw);
    // X and Y in client coordinates. A double click arrives as a press with ssDouble.
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);

    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    // The device pixels of the window that the control covers, and the screen position of the
    // first of them.
    QSize DeviceSize() const;
    TPoint DeviceOrigin() const;
    TPoint ScreenPointOf(const QMouseEvent* Event) const;
    // The same for a button, but where a drag may run ahead of the pointer the desktop's place.
    TPoint DragPointOf(const QMouseEvent* Event) const;
    void FollowDesktopDrag(TPoint Told, TShiftState Shift);
    void CreateHandle();
    void FollowDeviceSize();
    void FollowParent();
    void BeforeSurfaceChange(const QRect& Rect);
    void AddChangedRuns(const QRect& Rect, const QRgb* Before, std::size_t Earlier);
    bool SendToWindow(const QVector<QRect>& Changed);
    bool SendFills(QWindow* Handle, const QVector<QRect>& Changed);
    void Press(QMouseEvent* Event, TShiftState Extra);

    TColor FColor = clBtnFace;
    TPopupMenu* FPopupMenu = nullptr;
    // While a drag goes by the desktop's place: the last place it moved to, its buttons, and
    // the watch for the desktop's word of the next move.
    std::unique_ptr<TPointerMotionWatch> FDragWatch;
    TPoint FDragTold;
    TShiftState FDragShift;
    TAlign FAlign = alNone;
    bool FHandleAllocated = false;
    // Paint must redraw the surface before the next paint request shows it.
    bool FPaintPending = true;
    bool FInPaint = false;
    bool FFlushPosted = false;
    bool FFlushFollows = false;
    // The control's picture, as large as the control in device pixels. The screen only ever
    // shows copies of it.
    QImage FSurface;
    TCanvas FCanvas;
    // Parts of the surface drawn on outside Paint since the last flush, and their old pixels,
    // one after the other, row by row. The flush runs at every tick of a moving pointer: it keeps
    // its buffers from one to the next instead of allocating them anew.
    std::vector<QRect> FTouched;
    std::vector<QRgb> FBefore;
    QVector<QRect> FChanged;
    QVector<QRect> FPieces;
    QVector<QRect> FInTop;
};
