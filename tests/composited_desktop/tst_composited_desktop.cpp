// The real program where a compositing manager runs on the X server (xfwm4 with its compositor
// on): the frameless eyes are a window with alpha, their edges blended into what lies below, the
// input still cut to the two eyes; the compositor going and coming switches the drawing and
// keeps the window where it was. At scale 1 and 2. A plain window of a known colour lies under
// the eyes, so that what the compositor shows around and through them is known.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "NativeWindow.h"
#include "SmoothEyes.h"
#include "Windows.h"

#include <QProcess>
#include <QTest>

namespace {

const QRgb Below = desktop::NativeColor | 0xFF000000u;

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

// The window below the eyes: the tests' plain window, maximized, on this X server.
class WindowBelow {
public:
    WindowBelow()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        FProcess.setProcessEnvironment(env);
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(qEnvironmentVariable("NATIVE_WINDOW_BIN"), {});
    }
    ~WindowBelow()
    {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    QString waitForWindow() const { return desktop::waitForWindow(FProcess.processId()); }
    // The lines it printed since the last call.
    QString output()
    {
        FProcess.waitForReadyRead(100);
        return QString::fromUtf8(FProcess.readAllStandardOutput());
    }

private:
    QProcess FProcess;
};

} // namespace

class TCompositedDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void edgesBlendIntoTheWindowBelow_data() { AddScales(); }
    void edgesBlendIntoTheWindowBelow();
    void cornersTakeNoInputAndAnEyeDrags_data() { AddScales(); }
    void cornersTakeNoInputAndAnEyeDrags();
    void compositorOffAndOnSwitchesTheDrawingInPlace_data() { AddScales(); }
    void compositorOffAndOnSwitchesTheDrawingInPlace();

private:
    static void AddScales()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("size");
        QTest::newRow("scale 1") << 96 << QSize(150, 100);
        QTest::newRow("Xft.dpi 192, scale 2") << 192 << QSize(300, 200);
    }
    // Starts the program over the window below, the eyes' outline in white so that a dark fringe
    // would show; returns the main window.
    QString Start(desktop::Program& program, QRect* client);
    void SetCompositor(bool on);

    QByteArray FResources;
    std::unique_ptr<WindowBelow> FBelow;
};

void TCompositedDesktopTest::initTestCase()
{
    if (!desktop::run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains(u'#'))
        QSKIP("no window manager");
    FResources = desktop::run(QStringLiteral("xrdb"), {"-query"}).toLocal8Bit();
}

void TCompositedDesktopTest::init()
{
    QFETCH(int, dpi);
    MergeResources("Xft.dpi: " + QByteArray::number(dpi) + "\n");
    desktop::movePointer(2, 2);
    FBelow = std::make_unique<WindowBelow>();
    QVERIFY(!FBelow->waitForWindow().isEmpty());
}

void TCompositedDesktopTest::cleanup()
{
    FBelow.reset();
    MergeResources(FResources, true);
    SetCompositor(true);
}

QString TCompositedDesktopTest::Start(desktop::Program& program, QRect* client)
{
    desktop::writeWhiteOutlineStore(program, {200, 150});
    program.start();
    const QString main = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")));
    if (main.isEmpty())
        return {};
    QFETCH(QSize, size);
    if (!desktop::eventually([&] { return (*client = desktop::windowGeometry(main)).size() == size; }))
        return {};
    return main;
}

// xfwm4's compositor goes by its setting in xfconf, on the window manager's own session bus.
void TCompositedDesktopTest::SetCompositor(bool on)
{
    const QString bus = qEnvironmentVariable("PLZ_XFWM4_BUS");
    if (bus.isEmpty())
        return;
    QProcess xfconf;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    xfconf.setProcessEnvironment(env);
    xfconf.start(QStringLiteral("xfconf-query"), {"-c", "xfwm4", "-p", "/general/use_compositing", "-n", "-t", "bool",
                                                  "-s", on ? "true" : "false"});
    QVERIFY(xfconf.waitForFinished(10000));
    QCOMPARE(xfconf.exitCode(), 0);
}

// Around the eyes and in the gap between them the window below shows as it is; the white
// outline's outer edge blends from that colour to white, never darker than either; the pupils'
// edges blend from black to the white; the ring's middle and the whites are their own colours.
void TCompositedDesktopTest::edgesBlendIntoTheWindowBelow()
{
    QFETCH(QSize, size);
    desktop::Program program;
    QRect client;
    const QString main = Start(program, &client);
    QVERIFY(!main.isEmpty());
    QCOMPARE(desktop::windowDepth(main), 32);
    // Cut only to a margin around the eyes, which leaves their blended edge whole.
    const QRegion eyes = desktop::eyesRegion(size);
    const QRegion shape = desktop::windowShape(main);
    QVERIFY2((eyes - shape).isEmpty() && !(shape - eyes).isEmpty(), "the window is cut to the eyes' whole pixels");
    QVERIFY2(!shape.contains(QPoint(0, 0)), "the window is not cut at all");

    const QPoint pointer(client.x() + size.width() / 2, client.bottom() + 60);
    // Moved as a mouse moves it: a warp that stays within the window below is that window's alone,
    // and eyes that sleep while the pointer rests would never hear of it.
    desktop::pushPointer(pointer.x(), pointer.y());
    QString failure;
    const bool shown = desktop::eventually([&] {
        return (failure = desktop::wrongSmoothEyes(desktop::screenshot(), client.topLeft(), size, pointer, Below)).isEmpty();
    });
    QVERIFY2(shown, qPrintable(failure));
}

// The input is the two eyes: the pointer in a corner or in the gap is over the window below,
// which hears it; on an eye it is over the eyes, and a drag from there moves them.
void TCompositedDesktopTest::cornersTakeNoInputAndAnEyeDrags()
{
    QFETCH(QSize, size);
    desktop::Program program;
    QRect client;
    const QString main = Start(program, &client);
    QVERIFY(!main.isEmpty());
    QCOMPARE(desktop::inputShape(main), desktop::eyesRegion(size));
    const QList<QPoint> beside = desktop::placesBesideTheEyes(size);
    for (const QPoint p : {client.topLeft() + beside[0] + QPoint(1, 1), client.topLeft() + beside[4],
                           client.topLeft() + beside[3] - QPoint(1, 1)}) {
        FBelow->output();
        desktop::movePointer(p.x(), p.y());
        QVERIFY2(desktop::eventually([&] { return FBelow->output().contains(QStringLiteral("motion")); }),
                 qPrintable(QStringLiteral("the window below did not hear the pointer at %1,%2").arg(p.x()).arg(p.y())));
        desktop::xdotool({"click", "1"});
    }
    QCOMPARE(desktop::windowGeometry(main), client);

    const QPoint press = client.topLeft() + QPoint(size.width() / 4, size.height() / 2);
    desktop::movePointer(press.x(), press.y());
    QVERIFY(desktop::pointerOver(main));
    desktop::xdotool({"mousedown", "1"});
    for (const QPoint step : {QPoint(7, 3), QPoint(21, 13), QPoint(45, 31), QPoint(60, 40)})
        desktop::movePointer(press.x() + step.x(), press.y() + step.y());
    // xfwm4 with its compositor on holds a window's moves while a button is down over it (any
    // window, with alpha or not): the window is where the drag left it once the button is up.
    desktop::xdotool({"mouseup", "1"});
    QRect moved;
    const bool followed = desktop::eventually([&] { return (moved = desktop::windowGeometry(main)) == client.translated(60, 40); });
    QVERIFY2(followed, qPrintable(QStringLiteral("window at %1,%2").arg(moved.x()).arg(moved.y())));
}

// With the compositor off the window is made again without alpha and cut to the eyes' whole
// pixels, in the same place and size; with it on again, back to alpha, cut only to a margin
// around them and taking input in the eyes' region only.
void TCompositedDesktopTest::compositorOffAndOnSwitchesTheDrawingInPlace()
{
    if (qEnvironmentVariableIsEmpty("PLZ_XFWM4_BUS"))
        QSKIP("the compositor's switch is xfwm4's, on its bus (PLZ_XFWM4_BUS)");
    desktop::Program program;
    QRect client;
    const QString main = Start(program, &client);
    QVERIFY(!main.isEmpty());
    QCOMPARE(desktop::windowDepth(main), 32);

    for (const bool on : {false, true}) {
        SetCompositor(on);
        QString now;
        const bool switched = desktop::eventually([&] {
            now = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")), 1000);
            return !now.isEmpty() && desktop::windowDepth(now) == (on ? 32 : 24) && desktop::windowGeometry(now) == client
                   && (desktop::windowShape(now) == desktop::eyesRegion(client.size())) != on
                   && (!on || desktop::inputShape(now) == desktop::eyesRegion(client.size()));
        });
        QVERIFY2(switched, qPrintable(QStringLiteral("compositor %1: depth %2, cut to the eyes %3, at %4,%5 %6x%7")
                                          .arg(on ? "on" : "off").arg(desktop::windowDepth(now)).arg(desktop::windowShape(now) == desktop::eyesRegion(client.size()))
                                          .arg(desktop::windowGeometry(now).x()).arg(desktop::windowGeometry(now).y())
                                          .arg(desktop::windowGeometry(now).width()).arg(desktop::windowGeometry(now).height())));
        QVERIFY(desktop::frameExtents(now).isNull());
    }
}

QTEST_GUILESS_MAIN(TCompositedDesktopTest)
#include "tst_composited_desktop.moc"
