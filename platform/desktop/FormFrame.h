#pragma once
// The frame that the window manager draws around a form: what a form's outer bounds add to its
// client area. It is known for sure only once the window manager has set it on a native window,
// so until then the frame last measured for the same border style stands in for it. A hidden
// window keeps the frame it had when it was last shown, whatever the window manager does to it
// as it gives the window up.

#include <QFlags>
#include <QMargins>
#include <QtGui/qwindowdefs.h>

class QWindow;

enum TFormBorderStyle { bsNone, bsSizeable, bsDialog };

// The buttons of a form's title bar, besides its close box, which comes with the system menu.
// They show only on a frame that has a title bar: a dialog's frame has the close box alone.
enum TBorderIcon { biSystemMenu = 0x1, biMinimize = 0x2, biMaximize = 0x4 };
Q_DECLARE_FLAGS(TBorderIcons, TBorderIcon)
Q_DECLARE_OPERATORS_FOR_FLAGS(TBorderIcons)

// What Qt is asked for, for a window of this style with these buttons.
Qt::WindowFlags WindowFlagsFor(TFormBorderStyle Style, TBorderIcons Icons, bool StaysOnTop);

class TFormFrame {
public:
    TFormFrame() { Expect(bsSizeable); }

    // A window of this style is to be made: until it exists, the frame is the one last measured
    // for the style (none for bsNone).
    void Expect(TFormBorderStyle Style);

    // Measures the frame of a native window just made and not mapped yet, asking the window
    // manager in advance when it can tell, and taking the expected frame when it cannot. The
    // frame of a dialog is asked for without a resize.
    void Created(QWindow* Window, TFormBorderStyle Style);

    // The frame of the native window, or the expected one while there is none (Window null).
    // Follows the window manager's changes while the window is shown.
    QMargins Current(QWindow* Window) const;

private:
    QMargins FExpected;
    TFormBorderStyle FStyle = bsSizeable;
    // The frame of the native window, valid for the window and the generation recorded.
    mutable QMargins FMeasured;
    mutable WId FWindow = 0;
    mutable unsigned FGeneration = 0;
};
