#include "FormFrame.h"

#include "X11.h"

#include <QWindow>

namespace {

// The frame last measured for each border style, the best guess for a window not made yet.
QMargins KnownFrame[3];

} // namespace

Qt::WindowFlags WindowFlagsFor(TFormBorderStyle Style, TBorderIcons Icons, bool StaysOnTop)
{
    Qt::WindowFlags flags;
    const Qt::WindowFlags closeBox =
        Icons & biSystemMenu ? Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint : Qt::WindowFlags();
    switch (Style) {
    case bsNone:
        flags = Qt::Window | Qt::FramelessWindowHint;
        break;
    case bsSizeable:
        // Every button: the window manager's full title bar.
        if (Icons == (biSystemMenu | biMinimize | biMaximize)) {
            flags = Qt::Window;
            break;
        }
        flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | closeBox;
        if (Icons & biMinimize)
            flags |= Qt::WindowMinimizeButtonHint;
        if (Icons & biMaximize)
            flags |= Qt::WindowMaximizeButtonHint;
        break;
    case bsDialog:
        flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | closeBox;
        break;
    }
    if (StaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

void TFormFrame::Expect(TFormBorderStyle Style)
{
    FExpected = Style == bsNone ? QMargins() : KnownFrame[Style];
}

void TFormFrame::Created(QWindow* Window, TFormBorderStyle Style)
{
    FStyle = Style;
    FWindow = Window->winId();
    FGeneration = X11::FrameExtentsGeneration();
    // A dialog keeps its size: its frame offers no resize, under any window manager. Set before
    // the frame is asked for, since the frame may depend on it (no resize handles).
    if (Style == bsDialog)
        X11::SetFixedSizeHints(Window);
    if (!X11::Available()) {
        FMeasured = Window->frameMargins();
    } else if (Style == bsNone) {
        FMeasured = QMargins();
    } else if (const auto extents = X11::RequestFrameExtents(Window)) {
        FMeasured = *extents;
        KnownFrame[Style] = *extents;
    } else {
        FMeasured = FExpected;
    }
}

QMargins TFormFrame::Current(QWindow* Window) const
{
    if (!Window)
        return FExpected;
    if (!X11::Available())
        return Window->frameMargins();
    const WId id = Window->winId();
    const unsigned generation = X11::FrameExtentsGeneration();
    if (id != FWindow || (generation != FGeneration && Window->isVisible())) {
        if (const auto extents = X11::FrameExtents(Window)) {
            FMeasured = *extents;
            if (FStyle != bsNone)
                KnownFrame[FStyle] = *extents;
        } else if (id != FWindow) {
            FMeasured = FExpected;
        }
        FWindow = id;
        FGeneration = generation;
    }
    return FMeasured;
}
