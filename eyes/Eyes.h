#pragma once
// The eyes control: two eyes, each an outline ring around a white, whose pupils follow the
// pointer at every tick of the control's timer.

#include "Controls.h"
#include "ExtCtrls.h"
#include "EyeGeometry.h"
#include "Pointer.h"

#include <QPointer>

#include <cstdint>
#include <memory>

class TForm;

class TEyes : public TCustomControl {
    Q_OBJECT

public:
    explicit TEyes(QWidget* AOwner);
    ~TEyes() override;

    TColor Outline() const { return FOutline; }
    void SetOutline(TColor Value);
    TColor Center() const { return FCenter; }
    void SetCenter(TColor Value);
    TColor Pupil() const { return FPupil; }
    void SetPupil(TColor Value);
    // Milliseconds between two ticks; 0 stops them. While nothing that a tick draws changes, the
    // ticks pause: a tick that changed no pixel stops the timer until the pointer moves, the
    // control is painted, its window moves or is resized, or this is set to a new value. Where
    // the system cannot tell of pointer movements the ticks go on.
    std::uint32_t RefreshRate() const { return FTimer->Interval(); }
    void SetRefreshRate(std::uint32_t Value);
    // The three fractions take any value, but a NaN changes nothing; ThickPct refuses values
    // above MaxThickPct with an Exception and keeps its old value.
    double SplitPct() const { return FSplitPct; }
    void SetSplitPct(double Value);
    double ThickPct() const { return FThickPct; }
    void SetThickPct(double Value);
    double PupilPct() const { return FPupilPct; }
    void SetPupilPct(double Value);

    static constexpr double MaxThickPct = 0.3;

    // A press on the control starts a drag of the form that contains it.
    bool MoveParent() const { return FMoveParent; }
    void SetMoveParent(bool Value) { FMoveParent = Value; }
    // The parent window is cut to the two eyes. The shape follows the control's size, not its
    // fractions: it is rebuilt at every size notification and when this is switched on.
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);

    // Background and both eyes, without pupils. On a layered window with Transparent on, the
    // background is left transparent and the eyes are drawn antialiased.
    void DrawEyes(TCanvas& ACanvas);
    void DrawEyeWhite(int Eye, TCanvas& ACanvas);
    // One pupil for the pointer at Pointer (screen coordinates), in the Pupil colour, or in the
    // Center colour to erase it.
    void DrawPupil(int Eye, TCanvas& ACanvas, TPoint Pointer, bool Erase);
    // The timer's handler: the pupils of the last tick make way for those of the pointer now.
    void DoTimer(QObject* Sender);
    // The ticks are paused until something changes what they would draw.
    bool Asleep() const { return FAsleep; }

protected:
    void Paint() override;
    void CreateWnd() override;
    void DestroyWnd() override;
    void Resize() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
    class TWindowMoves;

    TEyeLayout Layout() const;
    TRect PupilAt(const TEyeLayout& Layout, int Eye, TPoint Origin, TPoint Pointer) const;
    // The pupil that the window shows now, to be erased: the last tick's, in the window's own
    // pixels; after a new layout (whose repaint drew no pupils), where that layout would have
    // had it.
    TRect ShownPupil(const TEyeLayout& Layout, int Eye, TPoint Origin) const;
    void FillPupil(TCanvas& ACanvas, const TRect& Box, bool Erase);
    // The antialiased pupil of a layered window for a box of that size, in the Pupil colour.
    const TBitmap& PupilImage(int AWidth, int AHeight);
    bool Smooth() const;
    void Sleep();
    void Wake();

    // The pointer position that the pupils now on the window were drawn for; X = -1 until the
    // first tick.
    TPoint FLastCursor{-1, 0};
    // The pupils the last tick drew and what they were computed from: the next tick erases
    // them while the size stays (wherever the window went), and needs not compute them again
    // while the window stays too.
    struct TDrawn {
        TEyeLayout Layout;
        TPoint Origin;
        TPoint Pointer{-1, 0};
        TRect Boxes[2];
    } FDrawn;
    TColor FCenter = clWhite;
    TColor FOutline = clBlack;
    // The off-screen picture, only while Paint runs.
    TBitmap* FBuffer = nullptr;
    // On a layered window, the picture without pupils that Paint drew, kept: a pupil is erased
    // by copying back what lay under it, as a disc in the Center colour would leave the old
    // pupil's blended edge behind.
    TBitmap FUnderPupils;
    // An antialiased pupil is the same picture wherever its box lands, the box being whole
    // pixels: drawn once for its size and colour, then laid over the eye at each tick instead
    // of drawn again.
    TBitmap FPupilImage;
    TColor FPupilImageColor = clBlack;
    std::unique_ptr<TTimer> FTimer;
    TColor FPupil = clBlack;
    double FSplitPct = 0.05;
    double FThickPct = 0.1;
    double FPupilPct = 0.1;
    bool FMoveParent = false;
    bool FTransparent = false;
    bool FDragging = false;
    // At the press: the pointer's screen position minus the form's top-left corner.
    TPoint FDragOffset;
    // The form found at the last press made with MoveParent on; releases leave it.
    QPointer<TForm> FDragForm;
    // While asleep: the timer is off and the watch waits for the pointer to move.
    bool FAsleep = false;
    TPointerMotionWatch FPointerMotion;
    // Wakes the control when its window moves.
    std::unique_ptr<TWindowMoves> FWindowMoves;
};
