#pragma once
// Drawing on a window with plain X requests, for the few pixels that change between two
// pictures: no image goes over the wire, only rectangles and their colour.

#include <QImage>
#include <QPoint>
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

// Copies the rectangles of the image, in premultiplied ARGB32, to the same places of a window
// with alpha (a 32-bit visual whose pixels are that very format), and sends the requests at once.
// False, with nothing drawn, when the window is no such window of this program.
bool PutImage(QWindow* Window, const QImage& Image, const QVector<QRect>& Rects, QPoint Offset);

} // namespace X11
