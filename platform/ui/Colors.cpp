/*
 * Tests a colour value's top bit, then either unpacks its bytes or looks its index up in the
 * palette.
 */
#include "Colors.h"

#include <QGuiApplication>
#include <QPalette>

QColor ColorToQColor(TColor color)
{
    const auto value = static_cast<std::uint32_t>(color);
    // Red is the lowest byte: 0x000080 gives red 128, green 0, blue 0.
    if ((value & 0x80000000u) == 0)
        return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    const QPalette palette = QGuiApplication::palette();
    switch (value & 0xFF) {
    case 5: // window background
        return palette.color(QPalette::Base);
    case 8: // window text
        return palette.color(QPalette::Text);
    default: // button face and the rest
        return palette.color(QPalette::Button);
    }
}
