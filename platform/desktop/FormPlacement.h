#pragma once
// Where a form goes as it is shown, and which outer bounds stand for it until the window manager
// has placed it. Until then what the server says is a guess: some window managers map a new
// frame at the corner of the screen before they move it into place, and Qt takes whatever it
// sees first. So the bounds asked for stand until the window manager has placed the window;
// then they are asked for once more with the real frame, and from there on the server says
// where the window is. The decisions only, in device pixels: the form carries them out.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where a form goes when it is first shown. poScreenCenter centres it on the primary screen,
// poMainFormCenter over the main form; a negative left or top becomes 0.
enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };

// What a first position is taken from.
struct TPlacementArea {
    // The primary screen.
    QRect Screen;
    // The main form's outer bounds, when the form placed is another one.
    std::optional<QRect> MainForm;
};

// The outer top-left corner at which a window of this outer size first shows; none for
// poDesigned, which keeps the position it has.
std::optional<QPoint> FirstPosition(TPosition Position, const QSize& Outer, const TPlacementArea& Area);

class TFormPlacement {
public:
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition Value) { FPosition = Value; }

    // Whether the outer bounds (rather than the client size) are what a window must keep when
    // its real frame turns out different from the one expected: whichever was set last.
    bool OuterBoundsSet() const { return FOuterBoundsSet; }
    void SetOuterBoundsSet(bool Value) { FOuterBoundsSet = Value; }

    // The outer bounds that stand for the window while the server's are not to be believed:
    // from the show until the window manager has placed the window, and while it is hidden.
    const std::optional<QRect>& Held() const { return FHeld; }
    void Hold(const QRect& Outer) { FHeld = Outer; }
    // Bounds asked for while the window is held are the ones that stand.
    void Asked(const QRect& Outer)
    {
        if (FHeld)
            FHeld = Outer;
    }
    // Nothing will place the window (no window manager to wait for): the server is believed.
    void Release();

    // The window is about to show. The first time only, the outer bounds at the first position
    // when the position asks for one; it is taken again with the real frame once placed.
    std::optional<QRect> Showing(const QRect& Outer, const TPlacementArea& Area);

    // The window manager has placed the window and its frame is known: the outer bounds the
    // window is to have, which are those held with the real frame (a window manager that cannot
    // tell the frame in advance got a guess), unless the client size is what was set last. None
    // when nothing was held. The hold ends.
    std::optional<QRect> Placed(const QMargins& Frame, const QSize& ClientSize, const TPlacementArea& Area);

private:
    TPosition FPosition = poDesigned;
    bool FOuterBoundsSet = false;
    bool FPositioned = false;
    // The first position was computed from the expected frame and is computed again with the
    // real one.
    bool FFirstPositionPending = false;
    std::optional<QRect> FHeld;
};
