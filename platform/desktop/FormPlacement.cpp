/*
 * Works out a window's outer bounds at its first show and again once its real frame is known.
 * Showing computes a first position from the expected size and marks it pending; Placed takes the
 * held bounds and, unless outer bounds were set last, redoes size and pending position with the
 * real frame.
 */
#include "FormPlacement.h"

#include <algorithm>

std::optional<QPoint> FirstPosition(TPosition Position, const QSize& Outer, const TPlacementArea& Area)
{
    switch (Position) {
    case poDesigned:
        return std::nullopt;
    case poMainFormCenter:
        // For example, 400 wide over a main form at 100, 300 wide: 100 + (300 - 400) / 2 = 50.
        if (const auto& main = Area.MainForm)
            return QPoint(std::max(0, main->left() + (main->width() - Outer.width()) / 2),
                          std::max(0, main->top() + (main->height() - Outer.height()) / 2));
        [[fallthrough]];
    case poScreenCenter:
        // The offset is clamped, not the sum: an oversized window starts at the screen's own
        // corner.
        return QPoint(Area.Screen.x() + std::max(0, (Area.Screen.width() - Outer.width()) / 2),
                      Area.Screen.y() + std::max(0, (Area.Screen.height() - Outer.height()) / 2));
    }
    return std::nullopt;
}

void TFormPlacement::Release()
{
    FHeld.reset();
    FFirstPositionPending = false;
}

std::optional<QRect> TFormPlacement::Showing(const QRect& Outer, const TPlacementArea& Area)
{
    if (FPositioned)
        return std::nullopt;
    // Set even for poDesigned, so a position chosen after the first show moves nothing.
    FPositioned = true;
    const auto position = FirstPosition(FPosition, Outer.size(), Area);
    if (!position)
        return std::nullopt;
    FFirstPositionPending = true;
    return QRect(*position, Outer.size());
}

std::optional<QRect> TFormPlacement::Placed(const QMargins& Frame, const QSize& ClientSize,
                                            const TPlacementArea& Area)
{
    if (!FHeld)
        return std::nullopt;
    QRect outer = *FHeld;
    FHeld.reset();
    if (!FOuterBoundsSet) {
        outer.setSize(ClientSize.grownBy(Frame));
        if (FFirstPositionPending)
            outer.moveTopLeft(FirstPosition(FPosition, outer.size(), Area).value_or(outer.topLeft()));
    }
    FFirstPositionPending = false;
    return outer;
}
