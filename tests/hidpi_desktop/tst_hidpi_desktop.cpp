// The real program on a high-density screen: the test command's X server with Xft.dpi set as a
// desktop at 200 % or 150 % sets it, which Qt takes as its scale. The window, its shape, its
// picture, a drag, the menu, the options dialog and a restart, all in the screen's own pixels.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "Windows.h"

#include <QProcess>
#include <QRegion>
#include <QTest>

namespace {

const QRgb Black = qRgb(0, 0, 0);
const QRgb White = qRgb(255, 255, 255);

// Merges resources into the X server's resource database, as `xrdb -merge` does.
void MergeResources(const QByteArray& resources, bool replace = false)
{
    QProcess xrdb;
    xrdb.start(QStringLiteral("xrdb"), {replace ? QStringLiteral("-load") : QStringLiteral("-merge")});
    QVERIFY2(xrdb.waitForStarted(5000), "xrdb did not start");
    xrdb.write(resources);
    xrdb.closeWriteChannel();
    QVERIFY(xrdb.waitForFinished(10000));
}

void AddScales()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("size");
    QTest::newRow("Xft.dpi 192, scale 2") << 192 << QSize(300, 200);
    QTest::newRow("Xft.dpi 144, scale 1.5") << 144 << QSize(225, 150);
}

// The row spans of a region: for each row, the rectangles that meet it.
QVector<QPair<int, int>> RowSpans(const QRegion& region, int y)
{
    QVector<QPair<int, int>> spans;
    for (const QRect& r : region)
        if (r.top() <= y && y <= r.bottom())
            spans.append({r.left(), r.right()});
    return spans;
}

// Window geometries as a failure tells them.
QString Places(const QList<QRect>& rects)
{
    QString text;
    for (const QRect& r : rects)
        text += QStringLiteral(" %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    return text;
}

} // namespace

class THiDpiDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartIsCentredAtTheScaledSize_data() { AddScales(); }
    void firstStartIsCentredAtTheScaledSize();
    void shapeIsThePaintedEyesAtDeviceResolution_data() { AddScales(); }
    void shapeIsThePaintedEyesAtDeviceResolution();
    void dragMovesByThePointerAndARestartComesBackThere_data() { AddScales(); }
    void dragMovesByThePointerAndARestartComesBackThere();
    void menuOpensAtTheReleaseAndTheDialogOverTheEyes_data() { AddScales(); }
    void menuOpensAtTheReleaseAndTheDialogOverTheEyes();

private:
    bool Centred(const QString& main, QSize size, QRect* window, QList<QRect>* seen = nullptr) const;

    QByteArray FResources;
    QSize FScreen;
};

void THiDpiDesktopTest::initTestCase()
{
    FResources = desktop::run(QStringLiteral("xrdb"), {"-query"}).toLocal8Bit();
    FScreen = desktop::screenshot().size();
    QVERIFY(!FScreen.isEmpty());
}

// The scale is read by Qt when the program starts.
void THiDpiDesktopTest::init()
{
    QFETCH(int, dpi);
    MergeResources("Xft.dpi: " + QByteArray::number(dpi) + "\n");
    desktop::movePointer(2, 2);
}

// Later tests on the same server see the resources as they were.
void THiDpiDesktopTest::cleanup()
{
    MergeResources(FResources, true);
}

void THiDpiDesktopTest::firstStartIsCentredAtTheScaledSize()
{
    QFETCH(QSize, size);
    desktop::Program program;
    program.start();
    const QString main = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")));
    QVERIFY(!main.isEmpty());
    QRect window;
    QList<QRect> seen;
    QVERIFY2(Centred(main, size, &window, &seen), qPrintable(QStringLiteral("the window's places, the last one last:%1")
                                                                  .arg(Places(seen))));
}

// Waits until the first start's window is placed: once the window manager has mapped it, within
// a pixel of the centre (an odd difference of sizes cannot be halved exactly). Some window
// managers show it elsewhere first.
bool THiDpiDesktopTest::Centred(const QString& main, QSize size, QRect* window, QList<QRect>* seen) const
{
    const QPoint centred((FScreen.width() - size.width()) / 2, (FScreen.height() - size.height()) / 2);
    return desktop::eventually([&] {
        *window = desktop::windowGeometry(main);
        if (seen && (seen->isEmpty() || seen->last() != *window))
            seen->append(*window);
        return window->size() == size && qAbs(window->x() - centred.x()) <= 1 && qAbs(window->y() - centred.y()) <= 1;
    });
}

// The X Shape is the two eye ellipses of the window's size in device pixels, and the screen shows
// the eyes inside it at that resolution: the ring of each eye in the outline colour, the white
// white or pupil, and outside it the desktop as it was.
void THiDpiDesktopTest::shapeIsThePaintedEyesAtDeviceResolution()
{
    QFETCH(QSize, size);
    const QImage desktopBefore = desktop::screenshot();
    desktop::Program program;
    program.start();
    const QString main = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")));
    QVERIFY(!main.isEmpty());

    const TEyeLayout layout = ComputeLayout(size.width(), size.height(), 0.05, 0.1, 0.1);
    const QRegion eyes = EllipseRegion(EyeBox(layout, 0)) ^ EllipseRegion(EyeBox(layout, 1));
    const QRegion whites = EllipseRegion(WhiteBox(layout, 0)) | EllipseRegion(WhiteBox(layout, 1));
    QString failure;
    QRegion shape;
    const bool shown = desktop::eventually([&] {
        const QRect window = desktop::windowGeometry(main);
        if (window.size() != size)
            return (failure = QStringLiteral("window size %1x%2").arg(window.width()).arg(window.height())), false;
        shape = desktop::windowShape(main);
        if (!(shape ^ eyes).isEmpty())
            return (failure = QStringLiteral("the shape is not the two ellipses in device pixels")), false;
        const QImage screen = desktop::screenshot();
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QPoint at = window.topLeft() + QPoint(x, y);
                const QRgb pixel = screen.pixel(at) | 0xFF000000u;
                const char* wrong = nullptr;
                if (!shape.contains(QPoint(x, y)))
                    wrong = pixel == (desktopBefore.pixel(at) | 0xFF000000u) ? nullptr : "painted outside the shape";
                else if (!whites.contains(QPoint(x, y)))
                    wrong = pixel == Black ? nullptr : "the ring is not in the outline colour";
                else
                    wrong = pixel == White || pixel == Black ? nullptr : "background inside the white";
                if (wrong)
                    return (failure = QStringLiteral("%1 at %2,%3").arg(QLatin1String(wrong)).arg(x).arg(y)), false;
            }
        }
        return true;
    });
    QVERIFY2(shown, qPrintable(failure));

    // A shape scaled up from a smaller one repeats its rows in pairs; one in device pixels does
    // not.
    int pairsThatDiffer = 0;
    for (int y = 0; y + 1 < size.height(); y += 2)
        pairsThatDiffer += RowSpans(shape, y) != RowSpans(shape, y + 1);
    QVERIFY2(pairsThatDiffer > size.height() / 8, qPrintable(QString::number(pairsThatDiffer)));
}

// The pointer moves by whole device pixels, some of which fall between two logical ones; the
// window follows exactly, is saved where it was left and comes back there at the next start.
void THiDpiDesktopTest::dragMovesByThePointerAndARestartComesBackThere()
{
    QFETCH(QSize, size);
    desktop::Program program;
    program.start();
    const QString main = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")));
    QVERIFY(!main.isEmpty());
    QRect start;
    QVERIFY(Centred(main, size, &start));

    // The centre of the left eye.
    const QPoint press = start.topLeft() + QPoint(size.width() / 4, size.height() / 2);
    desktop::movePointer(press.x(), press.y());
    QVERIFY(desktop::pointerOver(main));
    desktop::xdotool({"mousedown", "1"});
    // Each step is seen on the window before the next is made: a step the window never takes
    // shows as that step, however loaded the machine.
    QRect moved;
    QPoint missed;
    for (const QPoint step : {QPoint(7, 3), QPoint(21, 13), QPoint(45, 31), QPoint(60, 40)}) {
        desktop::movePointer(press.x() + step.x(), press.y() + step.y());
        if (!desktop::eventually([&] { return (moved = desktop::windowGeometry(main)) == start.translated(step); })) {
            missed = step;
            break;
        }
    }
    desktop::xdotool({"mouseup", "1"});
    QVERIFY2(missed.isNull(), qPrintable(QStringLiteral("pointer moved by %1,%2: window at %3,%4 %5x%6, from %7,%8")
                                             .arg(missed.x()).arg(missed.y())
                                             .arg(moved.x()).arg(moved.y()).arg(moved.width()).arg(moved.height())
                                             .arg(start.x()).arg(start.y())));

    program.terminate();
    QVERIFY(program.waitForExit());
    const QStringList stored = desktop::storedValues(program);
    for (const QString& value : {desktop::storedDword(QStringLiteral("Left"), moved.x()),
                                 desktop::storedDword(QStringLiteral("Top"), moved.y()),
                                 desktop::storedDword(QStringLiteral("Width"), size.width()),
                                 desktop::storedDword(QStringLiteral("Height"), size.height())})
        QVERIFY2(stored.contains(value), qPrintable(value + QStringLiteral(" not in: ") + stored.join(u'|')));

    program.start();
    const QString again = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")));
    QVERIFY(!again.isEmpty());
    QRect back;
    const bool returned = desktop::eventually([&] { return (back = desktop::windowGeometry(again)) == moved; });
    QVERIFY2(returned, qPrintable(QStringLiteral("window back at %1,%2 %3x%4")
                                      .arg(back.x()).arg(back.y()).arg(back.width()).arg(back.height())));
    program.terminate();
    QVERIFY(program.waitForExit());
}

// An odd point, between two logical pixels at scale 2: the menu's corner is on it. The options
// dialog is centred on the eyes, frame included, as the program computes it in device pixels.
void THiDpiDesktopTest::menuOpensAtTheReleaseAndTheDialogOverTheEyes()
{
    QFETCH(QSize, size);
    desktop::Program program;
    program.start();
    const QString main = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")));
    QVERIFY(!main.isEmpty());
    QRect eyes;
    QVERIFY(Centred(main, size, &eyes));

    const QPoint click = eyes.topLeft() + QPoint(size.width() / 4 | 1, size.height() / 2 | 1);
    desktop::movePointer(click.x(), click.y());
    QVERIFY(desktop::pointerOver(main));
    desktop::xdotool({"click", "3"});
    QString menu;
    QVERIFY(desktop::eventually([&] {
        for (const QString& id : desktop::visibleWindows(program.pid()))
            if (id.trimmed() != main)
                menu = id.trimmed();
        return !menu.isEmpty();
    }));
    QRect popup;
    const bool atRelease = desktop::eventually([&] { return (popup = desktop::windowGeometry(menu)).topLeft() == click; });
    QVERIFY2(atRelease, qPrintable(QStringLiteral("menu at %1,%2, release at %3,%4")
                                       .arg(popup.x()).arg(popup.y()).arg(click.x()).arg(click.y())));
    desktop::xdotool({"key", "Escape"});
    QVERIFY(desktop::eventually([&] { return desktop::visibleWindows(program.pid()).size() == 1; }));

    QVERIFY(desktop::chooseFromMenu(program, main, desktop::MenuEntry::Options));
    const QString dialog = program.waitForWindow(desktop::isDialog);
    QVERIFY(!dialog.isEmpty());
    QRect outer;
    QPoint centred;
    const bool overEyes = desktop::eventually([&] {
        outer = desktop::outerGeometry(dialog);
        centred = QPoint(std::max(0, eyes.x() + (eyes.width() - outer.width()) / 2),
                         std::max(0, eyes.y() + (eyes.height() - outer.height()) / 2));
        return outer.topLeft() == centred;
    });
    QVERIFY2(overEyes, qPrintable(QStringLiteral("dialog at %1,%2, centred at %3,%4")
                                      .arg(outer.x()).arg(outer.y()).arg(centred.x()).arg(centred.y())));
    desktop::xdotool({"key", "Escape"});
    QVERIFY(desktop::eventually([&] { return desktop::visibleWindows(program.pid()).size() == 1; }));
    program.terminate();
    QVERIFY(program.waitForExit());
}

QTEST_GUILESS_MAIN(THiDpiDesktopTest)
#include "tst_hidpi_desktop.moc"
