#include "Eyes.h"

#include "Forms.h"
#include "Messages.h"
#include "SysUtils.h"
#include "Windows.h"

#include <QEvent>

#include <cmath>

namespace {

constexpr std::uint32_t DefaultRefreshRate = 100;

// A NaN on either side counts as equal, so that a NaN can never be stored.
bool SameFraction(double a, double b)
{
    return a == b || std::isnan(a) || std::isnan(b);
}

void SetColors(TCanvas& canvas, TColor color)
{
    canvas.Pen().SetColor(color);
    canvas.Brush().SetColor(color);
}

} // namespace

// Watches one top-level window for moves.
class TEyes::TWindowMoves : public QObject {
public:
    TWindowMoves(TEyes* Eyes, QWidget* Window) : FEyes(Eyes), FWindow(Window) { Window->installEventFilter(this); }
    ~TWindowMoves() override
    {
        if (FWindow)
            FWindow->removeEventFilter(this);
    }
    QWidget* Window() const { return FWindow; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Watched == FWindow && Event->type() == QEvent::Move)
            FEyes->Wake();
        return false;
    }

private:
    TEyes* FEyes;
    QPointer<QWidget> FWindow;
};

TEyes::TEyes(QWidget* AOwner) : TCustomControl(AOwner)
{
    SetColor(clBtnFace);
    // The timer stays off until the control has a window.
    FTimer = std::make_unique<TTimer>(this);
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer([this](QObject* Sender) { DoTimer(Sender); });
    FTimer->SetInterval(DefaultRefreshRate);
}

TEyes::~TEyes()
{
    FWindowMoves.reset();
    FTimer.reset();
}

void TEyes::SetOutline(TColor Value)
{
    if (FOutline == Value)
        return;
    FOutline = Value;
    Invalidate();
}

void TEyes::SetCenter(TColor Value)
{
    if (FCenter == Value)
        return;
    FCenter = Value;
    Invalidate();
}

void TEyes::SetPupil(TColor Value)
{
    if (FPupil == Value)
        return;
    FPupil = Value;
    Invalidate();
}

void TEyes::SetRefreshRate(std::uint32_t Value)
{
    if (Value == FTimer->Interval())
        return;
    FTimer->SetInterval(Value);
    Wake();
}

void TEyes::SetSplitPct(double Value)
{
    if (SameFraction(FSplitPct, Value))
        return;
    FSplitPct = Value;
    Invalidate();
}

void TEyes::SetThickPct(double Value)
{
    if (SameFraction(FThickPct, Value))
        return;
    if (Value > MaxThickPct)
        throw Exception(QStringLiteral("Thick % must be ") + FloatToStr(MaxThickPct) + QStringLiteral(" or less"));
    FThickPct = Value;
    Invalidate();
}

void TEyes::SetPupilPct(double Value)
{
    if (SameFraction(FPupilPct, Value))
        return;
    FPupilPct = Value;
    Invalidate();
}

TEyeLayout TEyes::Layout() const
{
    return ComputeLayout(Width(), Height(), FSplitPct, FThickPct, FPupilPct);
}

bool TEyes::Smooth() const
{
    return FTransparent && Layered();
}

void TEyes::DrawEyes(TCanvas& ACanvas)
{
    ACanvas.Brush().SetColor(Color());
    ACanvas.Brush().SetStyle(bsSolid);
    if (!Smooth())
        ACanvas.FillRect(ClientRect());
    DrawEyeWhite(0, ACanvas);
    DrawEyeWhite(1, ACanvas);
}

void TEyes::DrawEyeWhite(int Eye, TCanvas& ACanvas)
{
    const TEyeLayout layout = Layout();
    SetColors(ACanvas, FOutline);
    ACanvas.Ellipse(EyeBox(layout, Eye));
    SetColors(ACanvas, FCenter);
    ACanvas.Ellipse(WhiteBox(layout, Eye));
}

void TEyes::DrawPupil(int Eye, TCanvas& ACanvas, TPoint Pointer, bool Erase)
{
    FillPupil(ACanvas, PupilBox(Layout(), Eye, ClientToScreen({0, 0}), Pointer), Erase);
}

void TEyes::FillPupil(TCanvas& ACanvas, const TRect& Box, bool Erase)
{
    if (Layered()) {
        if (Erase)
            ACanvas.CopyRect(Box, FUnderPupils.Canvas(), Box);
        else
            ACanvas.Draw(Box.Left, Box.Top, PupilImage(Box.Right - Box.Left, Box.Bottom - Box.Top));
        return;
    }
    ACanvas.Brush().SetStyle(bsSolid);
    SetColors(ACanvas, Erase ? FCenter : FPupil);
    ACanvas.Ellipse(Box);
}

const TBitmap& TEyes::PupilImage(int AWidth, int AHeight)
{
    if (FPupilImage.Width() == AWidth && FPupilImage.Height() == AHeight && FPupilImageColor == FPupil)
        return FPupilImage;
    FPupilImage.SetAlphaFormat(afPremultiplied);
    // Made anew, transparent.
    FPupilImage.SetWidth(0);
    FPupilImage.SetWidth(AWidth);
    FPupilImage.SetHeight(AHeight);
    FPupilImage.Canvas().Brush().SetStyle(bsSolid);
    SetColors(FPupilImage.Canvas(), FPupil);
    FPupilImage.Canvas().Ellipse(0, 0, AWidth, AHeight);
    FPupilImageColor = FPupil;
    return FPupilImage;
}

TRect TEyes::PupilAt(const TEyeLayout& Layout, int Eye, TPoint Origin, TPoint Pointer) const
{
    if (FDrawn.Layout == Layout && FDrawn.Origin == Origin && FDrawn.Pointer == Pointer)
        return FDrawn.Boxes[Eye];
    return PupilBox(Layout, Eye, Origin, Pointer);
}

TRect TEyes::ShownPupil(const TEyeLayout& Layout, int Eye, TPoint Origin) const
{
    // A move takes the window's pixels along: the pupils stay where they were drawn in the
    // window, wherever the pointer now lies from them.
    if (FDrawn.Layout == Layout && FDrawn.Pointer == FLastCursor)
        return FDrawn.Boxes[Eye];
    return PupilBox(Layout, Eye, Origin, FLastCursor);
}

void TEyes::DoTimer(QObject*)
{
    // What DrawPupil does for each pupil, with the layout and the window's place taken once.
    const TEyeLayout layout = Layout();
    const TPoint origin = ClientToScreen({0, 0});
    const bool changed = DrawAndFlush([&] {
        if (FLastCursor.X != -1) {
            FillPupil(Canvas(), ShownPupil(layout, 0, origin), true);
            FillPupil(Canvas(), ShownPupil(layout, 1, origin), true);
        }
        TPoint P;
        GetCursorPos(P);
        FDrawn = {layout, origin, P, {PupilAt(layout, 0, origin, P), PupilAt(layout, 1, origin, P)}};
        FillPupil(Canvas(), FDrawn.Boxes[0], false);
        FillPupil(Canvas(), FDrawn.Boxes[1], false);
        FLastCursor = P;
    });
    // Nothing changed on the screen: nor would the next tick change anything, until something
    // moves.
    if (!changed)
        Sleep();
}

void TEyes::Sleep()
{
    if (FAsleep || !FPointerMotion.Start([this] { Wake(); }))
        return;
    FAsleep = true;
    FTimer->SetEnabled(false);
    // A movement between reading the pointer and the watch starting was not seen by the watch.
    TPoint P;
    GetCursorPos(P);
    if (P.X != FLastCursor.X || P.Y != FLastCursor.Y)
        Wake();
}

void TEyes::Wake()
{
    if (!FAsleep)
        return;
    FAsleep = false;
    FPointerMotion.Stop();
    FTimer->SetEnabled(HandleAllocated());
}

void TEyes::Paint()
{
    // The whole picture is composed off-screen and copied in one piece, so that an outline disc
    // never shows without its white.
    TBitmap buffer;
    FBuffer = &buffer;
    struct TForget {
        TBitmap*& Buffer;
        ~TForget() { Buffer = nullptr; }
    } forget{FBuffer};
    if (Layered()) {
        // Kept for the ticks, which erase the pupils from it.
        FBuffer = &FUnderPupils;
        FUnderPupils.SetAlphaFormat(afPremultiplied);
        FUnderPupils.SetWidth(0);
    }
    FBuffer->SetWidth(Width());
    FBuffer->SetHeight(Height());
    DrawEyes(FBuffer->Canvas());
    Canvas().Draw(0, 0, *FBuffer);
    // The picture has no pupils until the next tick.
    Wake();
}

void TEyes::CreateWnd()
{
    TCustomControl::CreateWnd();
    // A move of the window moves the eyes under a pointer that stays put.
    if (!FWindowMoves || FWindowMoves->Window() != window())
        FWindowMoves = std::make_unique<TWindowMoves>(this, window());
    FTimer->SetEnabled(true);
}

void TEyes::DestroyWnd()
{
    FAsleep = false;
    FPointerMotion.Stop();
    FTimer->SetEnabled(false);
    TCustomControl::DestroyWnd();
}

void TEyes::SetTransparent(bool Value)
{
    if (FTransparent == Value)
        return;
    FTransparent = Value;
    if (!HandleAllocated() || !Parent())
        return;
    if (FTransparent) {
        Resize();
    } else {
        SetWindowRgn(Parent(), std::nullopt, false);
        Perform(Parent(), CM_RECREATEWND);
    }
}

void TEyes::Resize()
{
    TCustomControl::Resize();
    Wake();
    if (!FTransparent || !Parent())
        return;
    const auto boxes = ShapeEllipses(Layout());
    HRGN R1 = CreateEllipticRgn(boxes[0].Left, boxes[0].Top, boxes[0].Right, boxes[0].Bottom);
    const HRGN R2 = CreateEllipticRgn(boxes[1].Left, boxes[1].Top, boxes[1].Right, boxes[1].Bottom);
    const int shape = CombineRgn(R1, R1, R2, RGN_XOR);
    // Eyes too narrow to have any pixel would cut the window to nothing, and a frameless window
    // without a taskbar button could then never be found again: it stays whole instead.
    SetWindowRgn(Parent(), shape == NULLREGION ? std::nullopt : std::optional(R1), true);
}

void TEyes::MouseDown(TMouseButton, TShiftState, int X, int Y)
{
    if (!FMoveParent)
        return;
    FDragForm = GetParentForm(this);
    if (!FDragForm)
        return;
    const TPoint P = ClientToScreen({X, Y});
    FDragOffset = {P.X - FDragForm->Left(), P.Y - FDragForm->Top()};
    FDragging = true;
    SetCapture(Handle());
}

void TEyes::MouseMove(TShiftState Shift, int X, int Y)
{
    // Also a pointer warped onto the eyes, which the motion watch does not see.
    Wake();
    if (!FDragging)
        return;
    // A release that never reached the control (another window took the pointer meanwhile)
    // ends the drag at the first movement without a button, so the window never sticks to the
    // pointer.
    if (!(Shift & (ssLeft | ssRight | ssMiddle))) {
        FDragging = false;
        ReleaseCapture();
        return;
    }
    if (!FDragForm)
        return;
    const TPoint P = ClientToScreen({X, Y});
    FDragForm->SetBounds(P.X - FDragOffset.X, P.Y - FDragOffset.Y, FDragForm->Width(), FDragForm->Height());
}

void TEyes::MouseUp(TMouseButton, TShiftState, int, int)
{
    FDragging = false;
    ReleaseCapture();
}
