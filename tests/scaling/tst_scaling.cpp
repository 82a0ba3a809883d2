// Device and logical pixels: the conversions of the platform as a table of scales, and a form
// holding the eyes on a screen of the scale this run was started with (QT_SCALE_FACTOR).

#include "Eyes.h"
#include "Forms.h"
#include "Scaling.h"
#include "Windows.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

namespace {

// The client size of a form designed at 150 x 100 pixels and 96 pixels per inch, per scale.
struct TDesignSize {
    double Factor;
    QSize Size;
};
const TDesignSize DesignSizes[] = {
    {1, {150, 100}}, {1.25, {188, 125}}, {1.5, {225, 150}}, {1.75, {263, 175}}, {2, {300, 200}}, {3, {450, 300}},
};

double RunScale()
{
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

// A frameless form at a place and size in device pixels, filled by eyes that shape it, as the
// program builds its main window; no ticks, so the picture holds no pupils.
struct TEyesWindow {
    TForm Form;
    TEyes* Eyes;

    TEyesWindow(const QRect& Bounds)
    {
        Form.SetBorderStyle(bsNone);
        Form.SetBounds(Bounds.x(), Bounds.y(), Bounds.width(), Bounds.height());
        Eyes = new TEyes(&Form);
        Eyes->SetAlign(alClient);
        Eyes->SetRefreshRate(0);
        Eyes->SetMoveParent(true);
        Eyes->SetTransparent(true);
        Eyes->SetParent(&Form);
        Form.Show();
    }

    // A mouse event as Qt delivers it for a pointer at a device pixel of the screen: Qt divides
    // the device position by the scale without rounding.
    void Mouse(QEvent::Type Type, Qt::MouseButton Button, Qt::MouseButtons Held, TPoint Device)
    {
        const QPointF global = LogicalPoint(Device);
        const QPointF local = global - QPointF(Eyes->mapToGlobal(QPoint(0, 0)));
        QMouseEvent event(Type, local, global, Button, Held, Qt::NoModifier);
        QApplication::sendEvent(Eyes, &event);
    }
};

QImage PictureOf(TEyes& Eyes)
{
    TBitmap bitmap;
    bitmap.SetWidth(Eyes.Width());
    bitmap.SetHeight(Eyes.Height());
    Eyes.DrawEyes(bitmap.Canvas());
    return bitmap.Image();
}

QRegion PixelsNotOfColour(const QImage& Image, QRgb Colour)
{
    QRegion region;
    for (int y = 0; y < Image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(Image.constScanLine(y));
        for (int x = 0; x < Image.width(); ++x)
            if ((line[x] | 0xFF000000u) != (Colour | 0xFF000000u))
                region += QRect(x, y, 1, 1);
    }
    return region;
}

} // namespace

class TestScaling : public QObject {
    Q_OBJECT

private slots:
    void devicePointsSurviveTheWayThroughLogicalOnes_data();
    void devicePointsSurviveTheWayThroughLogicalOnes();
    void designSizeGrowsWithTheScreen();
    void eyesArePaintedAndCutAtDeviceResolution();
    void dragFollowsThePointerToTheDevicePixel();
    void pointsBesideEveryScreenUseThePrimaryScale();
};

void TestScaling::devicePointsSurviveTheWayThroughLogicalOnes_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<QPoint>("origin");
    for (const TDesignSize& scale : DesignSizes) {
        for (const QPoint origin : {QPoint(0, 0), QPoint(1920, 0), QPoint(-1366, 312)}) {
            const QByteArray name = QByteArray::number(scale.Factor) + " at " + QByteArray::number(origin.x()) +
                                    "," + QByteArray::number(origin.y());
            QTest::newRow(name.constData()) << scale.Factor << origin;
        }
    }
}

// Pointer events carry the exact quotient, Qt's geometry the rounded one; both must lead back to
// the device pixel they came from, and a rectangle of logical pixels must cover the device
// pixels it was made to cover.
void TestScaling::devicePointsSurviveTheWayThroughLogicalOnes()
{
    QFETCH(double, factor);
    QFETCH(QPoint, origin);
    const TScreenScale scale{origin, factor};
    for (int d = -3000; d <= 3000; ++d) {
        const TPoint device{origin.x() + d, origin.y() - d};
        if (scale.ToDevice(scale.ToLogical(device)) != device)
            QFAIL(qPrintable(QStringLiteral("device point %1 comes back elsewhere").arg(d)));
        // Whatever Qt rounds a device rectangle to stands for it: converting that back and forth
        // again changes nothing.
        const QRect rect(origin.x() + d, origin.y() + d / 2, 150 + (d & 7), 100 + (d & 3));
        const QRect logical = scale.ToLogical(rect);
        if (scale.ToLogical(scale.ToDevice(logical)) != logical)
            QFAIL(qPrintable(QStringLiteral("logical rectangle of %1 is not stable").arg(d)));
        // The part of a window to repaint for changed device pixels covers all of them.
        const QRect changed(d & 511, (d >> 2) & 255, 1 + (d & 31), 1 + (d & 15));
        const QRect cover = scale.LogicalCover(changed);
        const QRect covered(QPoint(int(std::floor(cover.left() * factor)), int(std::floor(cover.top() * factor))),
                            QPoint(int(std::ceil((cover.right() + 1) * factor)) - 1,
                                   int(std::ceil((cover.bottom() + 1) * factor)) - 1));
        if (!covered.contains(changed))
            QFAIL(qPrintable(QStringLiteral("repaint of %1 misses changed pixels").arg(d)));
        // A rectangle one device pixel off is Qt's rounding of it on a scaled screen, a real
        // move on an unscaled one.
        if (scale.WithinOnePixel(rect.translated(1, -1), rect) != (factor > 1))
            QFAIL(qPrintable(QStringLiteral("one pixel off at %1 judged wrongly").arg(d)));
    }
}

// The form is laid out at 96 pixels per inch and takes the screen's scale at its creation.
void TestScaling::designSizeGrowsWithTheScreen()
{
    const double factor = RunScale();
    const auto expected = std::find_if(std::begin(DesignSizes), std::end(DesignSizes),
                                       [&](const TDesignSize& s) { return s.Factor == factor; });
    QVERIFY2(expected != std::end(DesignSizes), "a scale without a known design size");
    TForm form;
    form.SetBorderStyle(bsNone);
    form.SetBounds(482, 285, form.Width(), form.Height());
    form.SetClientWidth(150);
    form.SetClientHeight(100);
    form.SetPixelsPerInch(96);
    QCOMPARE(QSize(form.ClientWidth(), form.ClientHeight()), expected->Size);
    // The design position is a place on the screen, not a length: it stays.
    QCOMPARE(QPoint(form.Left(), form.Top()), QPoint(482, 285));
    form.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(QSize(form.Width(), form.Height()), expected->Size);
}

// The picture on the window is the picture drawn at the control's device size, pixel for pixel,
// and the window's shape is exactly the pixels in it that are not background. Odd sizes and
// places, which logical pixels cannot hold at scale 2, included.
void TestScaling::eyesArePaintedAndCutAtDeviceResolution()
{
    for (const QRect bounds : {QRect(301, 203, 300, 200), QRect(40, 31, 225, 151), QRect(0, 0, 263, 175)}) {
        TEyesWindow window(bounds);
        QVERIFY(QTest::qWaitForWindowExposed(&window.Form));
        QCOMPARE(QRect(window.Form.Left(), window.Form.Top(), window.Form.Width(), window.Form.Height()), bounds);
        const TPoint origin = window.Eyes->ClientToScreen({0, 0});
        QCOMPARE(QPoint(origin.X, origin.Y), bounds.topLeft());

        const QImage expected = PictureOf(*window.Eyes);
        // The window's pixels as Qt paints them, at the scale of the screen.
        QImage shown = window.Form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown.setDevicePixelRatio(1);
        const QSize eyes(window.Eyes->Width(), window.Eyes->Height());
        QVERIFY2(qAbs(eyes.width() - bounds.width()) <= 1 && qAbs(eyes.height() - bounds.height()) <= 1,
                 "the eyes do not fill the window");
        QCOMPARE(shown.size(), eyes);
        QCOMPARE(shown, expected);

        HRGN shape;
        QVERIFY(GetWindowRgn(&window.Form, shape) != RGN_ERROR);
        const TEyeLayout layout = ComputeLayout(eyes.width(), eyes.height(), 0.05, 0.1, 0.1);
        QCOMPARE(shape, EllipseRegion(EyeBox(layout, 0)) ^ EllipseRegion(EyeBox(layout, 1)));
        const QRegion painted = PixelsNotOfColour(expected, PixelOf(window.Eyes->Color()));
        // Equal as sets of pixels; the rectangles that make them up may differ.
        QVERIFY2((shape ^ painted).isEmpty(), qPrintable(QStringLiteral("%1 pixels differ, first at %2,%3")
                                                  .arg((shape ^ painted).rectCount())
                                                  .arg((shape ^ painted).boundingRect().x())
                                                  .arg((shape ^ painted).boundingRect().y())));
    }
}

// The drag moves the window by the pointer's displacement in device pixels. Qt's offscreen
// platform delivers pointer positions in whole logical pixels only (on X11 the server tells the
// device pixel), so the pointer goes to device pixels that a logical one starts at.
void TestScaling::dragFollowsThePointerToTheDevicePixel()
{
    TEyesWindow window({301, 203, 300, 200});
    QVERIFY(QTest::qWaitForWindowExposed(&window.Form));
    const auto deliverable = [](TPoint p) { return DevicePoint(QPointF(LogicalPoint(p).toPoint())); };
    const TPoint press = deliverable({window.Form.Left() + 71, window.Form.Top() + 99});
    window.Mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, press);
    TPoint to = press;
    for (const QPoint step : {QPoint(1, 0), QPoint(7, 3), QPoint(-13, 29), QPoint(61, 41)}) {
        to = deliverable({press.X + step.x(), press.Y + step.y()});
        window.Mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
        QCOMPARE(QPoint(window.Form.Left(), window.Form.Top()), QPoint(301 + to.X - press.X, 203 + to.Y - press.Y));
        QCOMPARE(QSize(window.Form.Width(), window.Form.Height()), QSize(300, 200));
    }
    window.Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
    QCOMPARE(QPoint(window.Form.Left(), window.Form.Top()), QPoint(301 + to.X - press.X, 203 + to.Y - press.Y));
    // The window is where the pointer put it, not where Qt's logical pixels would round it to.
    const TPoint origin = window.Eyes->ClientToScreen({0, 0});
    QCOMPARE(QPoint(origin.X, origin.Y), QPoint(window.Form.Left(), window.Form.Top()));
}

// A window dragged partly off the screens still has its corner converted with a screen's scale:
// the primary one's, both ways.
void TestScaling::pointsBesideEveryScreenUseThePrimaryScale()
{
    for (const TPoint device : {TPoint{-51, 7}, TPoint{7, -51}, TPoint{20001, 30003}}) {
        const QPointF logical = LogicalPoint(device);
        QCOMPARE(logical, QPointF(device.X / RunScale(), device.Y / RunScale()));
        QVERIFY(DevicePoint(logical) == device);
    }
}

QTEST_MAIN(TestScaling)
#include "tst_scaling.moc"

