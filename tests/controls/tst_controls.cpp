// The drawing and control stand-ins on Qt's offscreen platform: canvas pixels, the timer, the
// life of a control's window, its surface, and how mouse events reach the control.

#include "Controls.h"
#include "ExtCtrls.h"
#include "Application.h"
#include "Graphics.h"
#include "Menus.h"
#include "Windows.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTransform>

#include <limits>

Q_DECLARE_METATYPE(TRect)

namespace {

constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();

// A bitmap of the given size filled with white.
struct TPaper {
    TBitmap Bitmap;
    TPaper(int w, int h)
    {
        Bitmap.SetWidth(w);
        Bitmap.SetHeight(h);
        Bitmap.Canvas().Brush().SetColor(clWhite);
        Bitmap.Canvas().FillRect({0, 0, w, h});
    }
    TCanvas& Canvas() { return Bitmap.Canvas(); }
    QRgb At(int x, int y) const { return Bitmap.Image().pixel(x, y); }
    // The pixels in the given colour.
    QRegion In(TColor color) const
    {
        QRegion region;
        for (int y = 0; y < Bitmap.Height(); ++y)
            for (int x = 0; x < Bitmap.Width(); ++x)
                if (At(x, y) == PixelOf(color))
                    region += QRect(x, y, 1, 1);
        return region;
    }
};

void Settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents();
}

class TProbe : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    QStringList Log;
    bool FailPaint = false;
    int Paints = 0;
    int Requests = 0;

protected:
    void Paint() override
    {
        ++Paints;
        if (FailPaint)
            throw Exception(QStringLiteral("cannot paint"));
    }
    void CreateWnd() override { Log << "CreateWnd"; }
    void DestroyWnd() override { Log << "DestroyWnd"; }
    void Resize() override { Log << QStringLiteral("Resize %1x%2").arg(Width()).arg(Height()); }
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override
    {
        Log << QStringLiteral("Down %1 %2 %3,%4").arg(Button).arg(Shift.toInt(), 0, 16).arg(X).arg(Y);
    }
    void MouseMove(TShiftState Shift, int X, int Y) override
    {
        Log << QStringLiteral("Move %1 %2,%3").arg(Shift.toInt(), 0, 16).arg(X).arg(Y);
    }
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override
    {
        Log << QStringLiteral("Up %1 %2 %3,%4").arg(Button).arg(Shift.toInt(), 0, 16).arg(X).arg(Y);
    }
    void paintEvent(QPaintEvent* Event) override
    {
        ++Requests;
        TCustomControl::paintEvent(Event);
    }
};

// A window at (100, 50) with a 60 x 40 control at (10, 20) inside it.
struct TScene {
    QWidget Host;
    TProbe* Control;
    TScene()
    {
        Control = new TProbe(&Host);
        Control->setGeometry(10, 20, 60, 40);
        Host.setGeometry(100, 50, 80, 70);
        Host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Host));
        Settle();
        Control->Log.clear();
    }
    QImage Shown() const
    {
        Settle();
        return Host.screen()->grabWindow(Host.winId(), 10, 20, 60, 40).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Sends a mouse event to the control as the window system would, at a client point.
    void Send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint at,
              Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QMouseEvent event(type, QPointF(at), QPointF(Control->mapToGlobal(at)), button, buttons, keys);
        QApplication::sendEvent(Control, &event);
    }
};

} // namespace

class TestControls : public QObject {
    Q_OBJECT

private slots:
    void ellipseFillsExactlyItsRegion_data();
    void ellipseFillsExactlyItsRegion();
    void largeEllipsesAreTrueEllipses();
    void penOutlinesTheEllipsesBorderPixels();
    void fillRectExcludesRightColumnAndBottomRow_data();
    void fillRectExcludesRightColumnAndBottomRow();
    void drawCopiesTheWholeBitmapClippedToTheCanvas();
    void emptyBitmapDrawsNothingAndTakesNoDrawing();
    void ellipseWithAlphaIsSmoothInsideItsBoxOnly_data();
    void ellipseWithAlphaIsSmoothInsideItsBoxOnly();
    void copyRectCopiesAlphaAsItIsClipped();
    void premultipliedBitmapLooksLikeTheEllipseDrawnInPlace_data();
    void premultipliedBitmapLooksLikeTheEllipseDrawnInPlace();
    void premultipliedBitmapBlendsOverAnOpaqueCanvas();
    void timerTicksOnlyWhileEnabledWithAnInterval();
    void exceptionInTimerHandlerIsShownAndTicksGoOn();
    void windowComesWithFirstShowingAndGoesOnDemand();
    void paintRunsOnlyWhenInvalidatedAfterErasingInColor();
    void exceptionInPaintIsShownOnceThePaintIsOver();
    void drawingOutsidePaintShowsOnlyWhatChanged();
    void clientAlignedControlFollowsItsParent();
    void mouseEventsCarryButtonShiftAndClientPoint_data();
    void mouseEventsCarryButtonShiftAndClientPoint();
    void doubleClickArrivesAsPressWithDouble();
    void popupOpensOnRightReleaseBeforeMouseUp();
};

void TestControls::ellipseFillsExactlyItsRegion_data()
{
    QTest::addColumn<TRect>("box");
    QTest::addColumn<int>("pixels"); // -1: whatever the region says, but not none
    QTest::newRow("pupil") << TRect{3, 2, 17, 16} << -1;
    QTest::newRow("odd sizes") << TRect{1, 1, 6, 8} << -1;
    QTest::newRow("single pixel") << TRect{4, 4, 5, 5} << 1;
    QTest::newRow("thin and wide") << TRect{0, 5, 40, 8} << -1;
    QTest::newRow("partly outside") << TRect{-6, -4, 10, 12} << -1;
    QTest::newRow("empty") << TRect{5, 5, 5, 10} << 0;
    QTest::newRow("inverted across") << TRect{20, 0, 0, 10} << 0;
    QTest::newRow("inverted down") << TRect{0, 20, 10, 0} << 0;
    QTest::newRow("outside") << TRect{100, 100, 120, 120} << 0;
    QTest::newRow("huge around the canvas") << TRect{Min, Min, Max, Max} << 40 * 30;
    QTest::newRow("large, beyond Qt's polygons") << TRect{-5000, 10, 5030, 40} << 20 * 40;
    // An ellipse two billion pixels long is thinner than a pixel this near its tip.
    QTest::newRow("huge to the right") << TRect{30, 0, Max, 30} << 0;
    QTest::newRow("huge inverted") << TRect{Max, Max, Min, Min} << 0;
}

void TestControls::ellipseFillsExactlyItsRegion()
{
    QFETCH(TRect, box);
    QFETCH(int, pixels);
    TPaper paper(40, 30);
    paper.Canvas().Pen().SetColor(clRed);
    paper.Canvas().Brush().SetColor(clRed);
    paper.Canvas().Ellipse(box);
    const QRegion red = paper.In(clRed);
    // The same pixels that a window cut to this box keeps.
    QCOMPARE(red, EllipseRegion(box) & QRect(0, 0, 40, 30));
    int count = 0;
    for (const QRect& r : red)
        count += r.width() * r.height();
    if (pixels >= 0)
        QCOMPARE(count, pixels);
    else
        QVERIFY(count > 0);
}

void TestControls::largeEllipsesAreTrueEllipses()
{
    const QRect box(-300, 100, 9000, 5001);
    const QRegion ellipse = EllipseRegion({box.left(), box.top(), box.right() + 1, box.bottom() + 1});
    QCOMPARE(ellipse.boundingRect(), box);
    QTransform mirror;
    mirror.translate(box.left() + box.right() + 1, box.top() + box.bottom() + 1).scale(-1, -1);
    QCOMPARE(mirror.map(ellipse), ellipse);
    // Pixel centres just inside and just outside the ellipse on its diagonal, at 1/sqrt(2).
    const QPointF c = QRectF(box).center();
    QVERIFY(ellipse.contains(QPoint(int(c.x() + 4500 * 0.7071 - 1), int(c.y() + 2500.5 * 0.7071 - 1))));
    QVERIFY(!ellipse.contains(QPoint(int(c.x() + 4500 * 0.7072 + 1), int(c.y() + 2500.5 * 0.7072 + 1))));
    // The window shape of such a box stays within the coordinates X can give a window.
    QCOMPARE(EllipseRegion({Min, Min, Max, Max}).boundingRect(), WholeRegionSpace);
}

void TestControls::penOutlinesTheEllipsesBorderPixels()
{
    TPaper paper(30, 20);
    paper.Canvas().Pen().SetColor(clRed);
    paper.Canvas().Brush().SetColor(clBlue);
    paper.Canvas().Ellipse(2, 2, 24, 18);
    const QRegion disc = EllipseRegion({2, 2, 24, 18});
    QCOMPARE(paper.In(clRed) | paper.In(clBlue), disc);
    for (const QRect& r : disc) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const bool border = !disc.contains(QPoint(x - 1, y)) || !disc.contains(QPoint(x + 1, y))
                                    || !disc.contains(QPoint(x, y - 1)) || !disc.contains(QPoint(x, y + 1));
                QCOMPARE(paper.At(x, y), PixelOf(border ? clRed : clBlue));
            }
        }
    }
}

void TestControls::fillRectExcludesRightColumnAndBottomRow_data()
{
    QTest::addColumn<TRect>("rect");
    QTest::addColumn<QRect>("filled");
    QTest::newRow("inside") << TRect{2, 3, 5, 7} << QRect(2, 3, 3, 4);
    QTest::newRow("clipped") << TRect{-5, -5, 3, 2} << QRect(0, 0, 3, 2);
    QTest::newRow("whole range") << TRect{Min, Min, Max, Max} << QRect(0, 0, 10, 10);
    QTest::newRow("inverted") << TRect{5, 5, 2, 8} << QRect();
    QTest::newRow("empty") << TRect{4, 4, 4, 9} << QRect();
}

void TestControls::fillRectExcludesRightColumnAndBottomRow()
{
    QFETCH(TRect, rect);
    QFETCH(QRect, filled);
    TPaper paper(10, 10);
    paper.Canvas().Brush().SetColor(clGreen);
    paper.Canvas().FillRect(rect);
    QCOMPARE(paper.In(clGreen), QRegion(filled));
}

void TestControls::drawCopiesTheWholeBitmapClippedToTheCanvas()
{
    TPaper stamp(4, 3);
    stamp.Canvas().Brush().SetColor(clRed);
    stamp.Canvas().FillRect({0, 0, 1, 3}); // left column red, the rest white
    TPaper paper(10, 10);
    paper.Canvas().Brush().SetColor(clBlue);
    paper.Canvas().FillRect({0, 0, 10, 10});

    paper.Canvas().Draw(-1, 8, stamp.Bitmap); // the red column falls off the left edge
    paper.Canvas().Draw(5, 1, stamp.Bitmap);
    QCOMPARE(paper.In(clWhite), QRegion(0, 8, 3, 2) | QRegion(6, 1, 3, 3));
    QCOMPARE(paper.In(clRed), QRegion(5, 1, 1, 3));
    paper.Canvas().Draw(Max, Min, stamp.Bitmap);
    paper.Canvas().Draw(Min, Max, stamp.Bitmap);
    QCOMPARE(paper.In(clRed), QRegion(5, 1, 1, 3));
}

void TestControls::ellipseWithAlphaIsSmoothInsideItsBoxOnly_data()
{
    QTest::addColumn<TRect>("box");
    QTest::addColumn<double>("ratio");
    QTest::newRow("circle") << TRect{3, 4, 23, 24} << 1.0;
    QTest::newRow("tall, odd sizes") << TRect{5, 2, 16, 29} << 1.0;
    QTest::newRow("at scale 2") << TRect{3, 4, 23, 24} << 2.0;
    QTest::newRow("half off the image") << TRect{-10, -6, 10, 14} << 1.0;
}

// On a bitmap with premultiplied alpha an ellipse blends by coverage: nothing outside its box,
// the middle opaque, partly covered pixels along the edge, every pixel a valid premultiplied one
// (no colour brighter than its alpha: a dark or bright fringe once composed), whatever the
// image's device pixel ratio.
void TestControls::ellipseWithAlphaIsSmoothInsideItsBoxOnly()
{
    QFETCH(TRect, box);
    QFETCH(double, ratio);
    TBitmap bitmap;
    bitmap.SetAlphaFormat(afPremultiplied);
    bitmap.SetWidth(30);
    bitmap.SetHeight(30);
    QCOMPARE(bitmap.Image().pixel(0, 0), 0u);
    // As a control's picture on a scaled screen has it; the canvas still works in the image's pixels.
    const_cast<QImage&>(bitmap.Image()).setDevicePixelRatio(ratio);
    bitmap.Canvas().Brush().SetColor(clRed);
    bitmap.Canvas().Pen().SetColor(clRed);
    bitmap.Canvas().Ellipse(box);
    const QRect inBox = QRect(box.Left, box.Top, box.Right - box.Left, box.Bottom - box.Top);
    int partial = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const QRgb p = bitmap.Image().pixel(x, y);
            if (!inBox.contains(x, y))
                QVERIFY2(p == 0, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            QVERIFY(qRed(p) <= qAlpha(p) && qGreen(p) == 0 && qBlue(p) == 0);
            partial += qAlpha(p) > 0 && qAlpha(p) < 255;
        }
    const QPoint centre = inBox.center();
    if (QRect(0, 0, 30, 30).contains(centre))
        QCOMPARE(bitmap.Image().pixel(centre), 0xFFFF0000u);
    QVERIFY(partial > 0);
}

// CopyRect copies pixels as they are, transparent ones included, within both images only.
void TestControls::copyRectCopiesAlphaAsItIsClipped()
{
    TBitmap from;
    from.SetAlphaFormat(afPremultiplied);
    from.SetWidth(4);
    from.SetHeight(4);
    from.Canvas().Brush().SetColor(clBlue);
    from.Canvas().FillRect({1, 1, 3, 3}); // an opaque blue square in a transparent frame
    TBitmap to;
    to.SetAlphaFormat(afPremultiplied);
    to.SetWidth(6);
    to.SetHeight(6);
    to.Canvas().Brush().SetColor(clRed);
    to.Canvas().FillRect({0, 0, 6, 6});
    to.Canvas().CopyRect({4, 4, 8, 8}, from.Canvas(), {0, 0, 4, 4}); // half outside the target
    to.Canvas().CopyRect({-1, -1, 1, 1}, from.Canvas(), {-1, -1, 1, 1}); // half outside both
    to.Canvas().CopyRect({0, 0, 3, 3}, from.Canvas(), {0, 0, 2, 2}); // sizes differ: nothing
    QRegion transparent, blue;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            transparent += to.Image().pixel(x, y) == 0 ? QRegion(x, y, 1, 1) : QRegion();
            blue += to.Image().pixel(x, y) == 0xFF0000FFu ? QRegion(x, y, 1, 1) : QRegion();
        }
    QCOMPARE(transparent, QRegion(4, 4, 2, 1) | QRegion(4, 5, 1, 1) | QRegion(0, 0, 1, 1));
    QCOMPARE(blue, QRegion(5, 5, 1, 1));
}

void TestControls::premultipliedBitmapLooksLikeTheEllipseDrawnInPlace_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<TColor>("pen");
    QTest::addColumn<int>("tolerance");
    QTest::newRow("a pixel") << QSize(1, 1) << 1.0 << clRed << 1;
    QTest::newRow("two pixels") << QSize(2, 2) << 1.0 << clRed << 1;
    QTest::newRow("small, odd") << QSize(7, 7) << 1.0 << clRed << 1;
    QTest::newRow("pupil") << QSize(16, 16) << 1.0 << clRed << 1;
    QTest::newRow("tall, odd sizes") << QSize(11, 27) << 1.0 << clRed << 1;
    QTest::newRow("large") << QSize(45, 41) << 1.0 << clRed << 1;
    QTest::newRow("at scale 2") << QSize(16, 16) << 2.0 << clRed << 1;
    QTest::newRow("at scale 1.25") << QSize(9, 9) << 1.25 << clRed << 1;
    // Fill and outline blended one after the other onto the canvas, or first into each other:
    // the two roundings differ by 2 at most.
    QTest::newRow("outlined in another colour") << QSize(16, 12) << 1.0 << clBlack << 2;
}

// An antialiased ellipse drawn once into a premultiplied bitmap and then drawn onto the canvas
// gives the canvas the pixels that the ellipse drawn there would: at every place, over a picture
// with opaque, partly covered and transparent pixels, whatever the canvas's device pixel ratio.
// Not next to the canvas's top and left edges, nor cut by an edge: there QPainter's own picture
// of an ellipse strays from the one it draws elsewhere (a 2 x 2 disc by 10), where the bitmap
// keeps the same.
void TestControls::premultipliedBitmapLooksLikeTheEllipseDrawnInPlace()
{
    QFETCH(QSize, size);
    QFETCH(double, ratio);
    QFETCH(TColor, pen);
    QFETCH(int, tolerance);
    constexpr int Side = 64;
    constexpr int Margin = 2;
    // An eye: a dark ring with a white middle, both with soft edges, in a transparent square.
    auto eye = [&](TBitmap& bitmap) {
        bitmap.SetAlphaFormat(afPremultiplied);
        bitmap.SetWidth(0); // made anew
        bitmap.SetWidth(Side);
        bitmap.SetHeight(Side);
        const_cast<QImage&>(bitmap.Image()).setDevicePixelRatio(ratio);
        bitmap.Canvas().Brush().SetColor(clNavy);
        bitmap.Canvas().Pen().SetColor(clNavy);
        bitmap.Canvas().Ellipse(6, 8, Side - 7, Side - 5);
        bitmap.Canvas().Brush().SetColor(clWhite);
        bitmap.Canvas().Pen().SetColor(clWhite);
        bitmap.Canvas().Ellipse(12, 14, Side - 13, Side - 11);
        bitmap.Canvas().Brush().SetColor(clRed);
        bitmap.Canvas().Pen().SetColor(pen);
    };
    TBitmap stamp;
    stamp.SetAlphaFormat(afPremultiplied);
    stamp.SetWidth(size.width());
    stamp.SetHeight(size.height());
    stamp.Canvas().Brush().SetColor(clRed);
    stamp.Canvas().Pen().SetColor(pen);
    stamp.Canvas().Ellipse(0, 0, size.width(), size.height());
    TBitmap drawn, stamped;
    for (int y = Margin; y + size.height() <= Side; ++y)
        for (int x = Margin; x + size.width() <= Side; ++x) {
            eye(drawn);
            drawn.Canvas().Ellipse(x, y, x + size.width(), y + size.height());
            eye(stamped);
            stamped.Canvas().Draw(x, y, stamp);
            for (int py = 0; py < Side; ++py) {
                const auto* want = reinterpret_cast<const QRgb*>(drawn.Image().constScanLine(py));
                const auto* got = reinterpret_cast<const QRgb*>(stamped.Image().constScanLine(py));
                for (int px = 0; px < Side; ++px) {
                    const QRgb a = want[px], b = got[px];
                    if (std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance
                        || std::abs(qBlue(a) - qBlue(b)) > tolerance || std::abs(qAlpha(a) - qAlpha(b)) > tolerance)
                        QFAIL(qPrintable(QStringLiteral("ellipse at %1,%2: pixel %3,%4 is %5, drawn in place %6")
                                             .arg(x).arg(y).arg(px).arg(py)
                                             .arg(b, 8, 16, QLatin1Char('0'))
                                             .arg(a, 8, 16, QLatin1Char('0'))));
                }
            }
        }
}

// Drawn onto a canvas without alpha, a premultiplied bitmap shows the canvas through by its
// alpha, and the canvas stays opaque; the part off the canvas is left out. An ordinary
// bitmap's pixels replace the canvas's.
void TestControls::premultipliedBitmapBlendsOverAnOpaqueCanvas()
{
    TBitmap stamp;
    stamp.SetAlphaFormat(afPremultiplied);
    stamp.SetWidth(3);
    stamp.SetHeight(1);
    auto& pixels = const_cast<QImage&>(stamp.Image());
    pixels.setPixel(0, 0, 0x00000000u); // transparent
    pixels.setPixel(1, 0, 0x80800000u); // half red
    pixels.setPixel(2, 0, 0xFF0000FFu); // blue
    TPaper paper(4, 2);
    paper.Canvas().Draw(2, 0, stamp);
    paper.Canvas().Draw(-1, 1, stamp);
    QCOMPARE(paper.At(2, 0), 0xFFFFFFFFu);
    QCOMPARE(paper.At(3, 0), 0xFFFF7F7Fu);
    QCOMPARE(paper.At(0, 1), 0xFFFF7F7Fu);
    QCOMPARE(paper.At(1, 1), 0xFF0000FFu);
    QCOMPARE(paper.In(clWhite), QRegion(0, 0, 3, 1) | QRegion(2, 1, 2, 1));
    stamp.SetAlphaFormat(afIgnored);
    stamp.SetWidth(3);
    paper.Canvas().Draw(0, 1, stamp); // black, as an ordinary bitmap starts
    QCOMPARE(paper.In(clBlack), QRegion(0, 1, 3, 1));
}

void TestControls::emptyBitmapDrawsNothingAndTakesNoDrawing()
{
    TBitmap empty;
    QVERIFY(empty.Empty());
    empty.SetWidth(10); // no height yet
    QVERIFY(empty.Empty());
    empty.Canvas().Ellipse(0, 0, 10, 10);
    empty.Canvas().FillRect({0, 0, 10, 10});
    TPaper paper(5, 5);
    paper.Canvas().Draw(0, 0, empty);
    QCOMPARE(paper.In(clWhite), QRegion(0, 0, 5, 5));
    empty.SetHeight(-3);
    QVERIFY(empty.Empty());
    QCOMPARE(empty.Height(), 0);
}

void TestControls::timerTicksOnlyWhileEnabledWithAnInterval()
{
    TTimer timer(nullptr);
    int ticks = 0;
    QObject* sender = nullptr;
    timer.SetOnTimer([&](QObject* Sender) {
        ++ticks;
        sender = Sender;
    });
    QCOMPARE(timer.Enabled(), true);
    QCOMPARE(timer.Interval(), 1000u);
    timer.SetInterval(5);
    QTRY_VERIFY(ticks >= 2);
    QCOMPARE(sender, &timer);

    timer.SetEnabled(false);
    ticks = 0;
    QTest::qWait(60);
    QCOMPARE(ticks, 0);
    timer.SetEnabled(true);
    QTRY_VERIFY(ticks >= 2);

    timer.SetInterval(0);
    ticks = 0;
    QTest::qWait(60);
    QCOMPARE(ticks, 0);
    timer.SetInterval(std::numeric_limits<std::uint32_t>::max()); // held at Qt's bound: no tick soon
    QTest::qWait(60);
    QCOMPARE(ticks, 0);
    timer.SetInterval(5);
    QTRY_VERIFY(ticks >= 2);
}

void TestControls::exceptionInTimerHandlerIsShownAndTicksGoOn()
{
    QStringList shown;
    Application->OnException = [&](const std::exception& E) { shown << QString::fromUtf8(E.what()); };
    TTimer timer(nullptr);
    timer.SetInterval(5);
    timer.SetOnTimer([](QObject*) { throw Exception(QStringLiteral("drawing failed")); });
    QTRY_VERIFY(shown.size() >= 3);
    Application->OnException = nullptr;
    QCOMPARE(shown.first(), QStringLiteral("drawing failed"));
}

void TestControls::windowComesWithFirstShowingAndGoesOnDemand()
{
    QWidget host;
    host.resize(80, 70);
    auto* control = new TProbe(&host);
    control->setGeometry(0, 0, 30, 20);
    control->Invalidate();
    QVERIFY(!control->HandleAllocated());
    QCOMPARE(control->Handle(), nullptr);

    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(control->Log, (QStringList{"CreateWnd", "Resize 30x20"}));
    QVERIFY(control->HandleAllocated());
    QCOMPARE(control->Handle(), control);

    control->resize(40, 25);
    host.hide();
    host.show();
    QCOMPARE(control->Log, (QStringList{"CreateWnd", "Resize 30x20", "Resize 40x25"}));

    control->Log.clear();
    control->DestroyHandle();
    control->DestroyHandle();
    QCOMPARE(control->Log, QStringList{"DestroyWnd"});
    QVERIFY(!control->HandleAllocated());
    host.hide();
    host.show();
    QCOMPARE(control->Log, (QStringList{"DestroyWnd", "CreateWnd", "Resize 40x25"}));
}

void TestControls::paintRunsOnlyWhenInvalidatedAfterErasingInColor()
{
    TScene scene;
    scene.Control->SetColor(clRed);
    QCOMPARE(scene.Shown(), [] {
        QImage red(60, 40, QImage::Format_RGB32);
        red.fill(PixelOf(clRed));
        return red;
    }());
    const int paints = scene.Control->Paints;

    // A paint request that was not asked for by Invalidate shows the surface as it is.
    scene.Control->update();
    scene.Shown();
    QCOMPARE(scene.Control->Paints, paints);
    scene.Control->SetColor(clRed);
    scene.Shown();
    QCOMPARE(scene.Control->Paints, paints);
    scene.Control->Invalidate();
    scene.Shown();
    QCOMPARE(scene.Control->Paints, paints + 1);
}

void TestControls::exceptionInPaintIsShownOnceThePaintIsOver()
{
    TScene scene;
    QStringList shown;
    bool painting = false;
    Application->OnException = [&](const std::exception& E) {
        shown << QString::fromUtf8(E.what()) + (painting ? " inside the paint" : "");
    };
    scene.Control->FailPaint = true;
    scene.Control->SetColor(clBlue);
    painting = true;
    scene.Control->repaint();
    painting = false;
    QCOMPARE(shown, QStringList());
    const QImage after = scene.Shown();
    Application->OnException = nullptr;
    QCOMPARE(shown, QStringList{"cannot paint"});
    QCOMPARE(after.pixel(30, 20), PixelOf(clBlue)); // erased all the same
}

void TestControls::drawingOutsidePaintShowsOnlyWhatChanged()
{
    TScene scene;
    scene.Control->SetColor(clWhite);
    scene.Shown();
    TCanvas& canvas = scene.Control->Canvas();
    canvas.Pen().SetColor(clBlue);
    canvas.Brush().SetColor(clBlue);
    canvas.Ellipse(5, 5, 25, 25);
    Settle();
    QCOMPARE(TPaper(0, 0).In(clBlue), QRegion()); // (keeps the helper honest about empty paper)
    const QImage shown = scene.Shown();
    QCOMPARE(shown.pixel(15, 15), PixelOf(clBlue));
    QCOMPARE(shown.pixel(40, 15), PixelOf(clWhite));

    // The same disc again, or a disc erased and drawn back, reaches the screen not at all.
    const int requests = scene.Control->Requests;
    canvas.Ellipse(5, 5, 25, 25);
    Settle();
    canvas.Brush().SetColor(clWhite);
    canvas.Pen().SetColor(clWhite);
    canvas.Ellipse(5, 5, 25, 25);
    canvas.Brush().SetColor(clBlue);
    canvas.Pen().SetColor(clBlue);
    canvas.Ellipse(5, 5, 25, 25);
    Settle();
    QCOMPARE(scene.Control->Requests, requests);
    QCOMPARE(scene.Shown(), shown);
}

void TestControls::clientAlignedControlFollowsItsParent()
{
    TScene scene;
    scene.Control->SetAlign(alClient);
    QCOMPARE(scene.Control->geometry(), QRect(0, 0, 80, 70));
    scene.Host.resize(120, 90);
    QCOMPARE(scene.Control->geometry(), QRect(0, 0, 120, 90));
    QCOMPARE(scene.Control->Log.last(), QStringLiteral("Resize 120x90"));
    QCOMPARE(scene.Control->ClientRect(), (TRect{0, 0, 120, 90}));

    QWidget other;
    other.resize(33, 44);
    scene.Control->SetParent(&other);
    QCOMPARE(scene.Control->Parent(), &other);
    QCOMPARE(scene.Control->geometry(), QRect(0, 0, 33, 44));
    QVERIFY(!scene.Control->isHidden());
    scene.Host.resize(50, 50); // no longer followed
    QCOMPARE(scene.Control->geometry(), QRect(0, 0, 33, 44));
}

void TestControls::mouseEventsCarryButtonShiftAndClientPoint_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QString>("logged");
    // Shift state bits: ssShift 1, ssAlt 2, ssCtrl 4, ssLeft 8, ssRight 10, ssMiddle 20.
    QTest::newRow("left press") << int(QEvent::MouseButtonPress) << int(Qt::LeftButton) << int(Qt::LeftButton)
                                << int(Qt::NoModifier) << "Down 0 8 7,9";
    QTest::newRow("right press with shift")
        << int(QEvent::MouseButtonPress) << int(Qt::RightButton) << int(Qt::RightButton)
        << int(Qt::ShiftModifier) << "Down 1 11 7,9";
    QTest::newRow("middle press with ctrl and alt, left held")
        << int(QEvent::MouseButtonPress) << int(Qt::MiddleButton) << int(Qt::MiddleButton | Qt::LeftButton)
        << int(Qt::ControlModifier | Qt::AltModifier) << "Down 2 2e 7,9";
    QTest::newRow("move without a button") << int(QEvent::MouseMove) << int(Qt::NoButton) << int(Qt::NoButton)
                                           << int(Qt::NoModifier) << "Move 0 7,9";
    QTest::newRow("move with right held") << int(QEvent::MouseMove) << int(Qt::NoButton) << int(Qt::RightButton)
                                          << int(Qt::NoModifier) << "Move 10 7,9";
    QTest::newRow("middle release") << int(QEvent::MouseButtonRelease) << int(Qt::MiddleButton)
                                    << int(Qt::NoButton) << int(Qt::NoModifier) << "Up 2 0 7,9";
    QTest::newRow("other button ignored") << int(QEvent::MouseButtonPress) << int(Qt::BackButton)
                                          << int(Qt::BackButton) << int(Qt::NoModifier) << "";
}

void TestControls::mouseEventsCarryButtonShiftAndClientPoint()
{
    QFETCH(int, type);
    QFETCH(int, button);
    QFETCH(int, buttons);
    QFETCH(int, keys);
    QFETCH(QString, logged);
    TScene scene;
    scene.Send(QEvent::Type(type), Qt::MouseButton(button), Qt::MouseButtons(buttons), QPoint(7, 9),
               Qt::KeyboardModifiers(keys));
    QCOMPARE(scene.Control->Log.join(u'|'), logged);
    QCOMPARE(scene.Control->ClientToScreen({7, 9}), (TPoint{117, 79}));
    QCOMPARE(scene.Control->ScreenToClient({117, 79}), (TPoint{7, 9}));
}

void TestControls::doubleClickArrivesAsPressWithDouble()
{
    TScene scene;
    // What X11 delivers for a double click: press, release, double click, release.
    scene.Send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {3, 4});
    scene.Send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {3, 4});
    scene.Send(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, {3, 4});
    scene.Send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {3, 4});
    QCOMPARE(scene.Control->Log, (QStringList{"Down 0 8 3,4", "Up 0 0 3,4", "Down 0 48 3,4", "Up 0 0 3,4"}));
}

void TestControls::popupOpensOnRightReleaseBeforeMouseUp()
{
    TScene scene;
    TPopupMenu menu(nullptr);
    auto* item = new TMenuItem(&menu);
    item->SetCaption(QStringLiteral("Item"));
    menu.Items()->Add(item);
    scene.Control->SetPopupMenu(&menu);
    // Notes each menu that opens, with where it opened, and closes it.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            scene.Control->Log << QStringLiteral("Popup %1,%2").arg(popup->x()).arg(popup->y());
            popup->close();
        }
    });
    watcher.start(5);

    scene.Send(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {7, 9});
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(7, 9), scene.Control->mapToGlobal(QPoint(7, 9)));
    QApplication::sendEvent(scene.Control, &context); // what X11 sends on the press
    QTest::qWait(50);
    QCOMPARE(scene.Control->Log, QStringList{"Down 1 10 7,9"});

    scene.Send(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {7, 9});
    QCOMPARE(scene.Control->Log, (QStringList{"Down 1 10 7,9", "Popup 117,79", "Up 1 0 7,9"}));

    // Released outside the control, and with no capture, the button opens no menu.
    scene.Control->Log.clear();
    scene.Send(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {70, 9});
    QCOMPARE(scene.Control->Log, QStringList{"Up 1 0 70,9"});
    // While the control holds the capture it does.
    scene.Control->Log.clear();
    SetCapture(scene.Control);
    scene.Send(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {70, 9});
    ReleaseCapture();
    QCOMPARE(scene.Control->Log, (QStringList{"Popup 180,79", "Up 1 0 70,9"}));
}

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
