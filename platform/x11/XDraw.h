#pragma once
// Drawing on a window with plain X requests, for the few pixels that change between two
// pictures: no image goes over the wire, only rectangles and their colour.

#include <QRect>
#include <QRgb>
#include <QVector>

class QWindow;

namespace X11 {

struct TFill {
    QRgb Color; // alpha ignored
    QVector<QRect> Rects; // in the window's own pixels
};

// Fills the rectangles of each TFill in its colour, in the given order (a TFill without any is
// skipped), and sends the requests at once. False, with nothing drawn, when the window is no X window of this program or has a
// kind of pixel this cannot write.
bool FillRectangles(QWindow* Window, const QVector<TFill>& Fills);

} // namespace X11
