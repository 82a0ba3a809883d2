// The real program on the test X server with its window manager: the window it comes up
// with, the commands of its popup menu, and how it ends.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "Windows.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QMargins>
#include <QProcessEnvironment>
#include <QRegion>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <functional>

using namespace desktop;

namespace {

constexpr int WAIT_MS = 10000;

// Waits until a window of the program other than the old one shows and passes the check: a
// command may make more than one new window before the one it ends with. Returns it.
QString WaitForNewWindow(const Program& program, const QString& old,
                         const std::function<bool(const QString&)>& check)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < WAIT_MS) {
        const QStringList windows = visibleWindows(program.pid());
        if (windows.size() == 1 && windows.first() != old && check(windows.first()))
            return windows.first();
        QThread::msleep(50);
    }
    return {};
}

QRegion Shape(const QString& window)
{
    QRegion region;
    for (const QRect& r : shapeRectangles(window))
        region += r;
    return region;
}

// The two eyes of a control of that size with the default gap, the overlap cut out.
QRegion EyesShape(int width, int height)
{
    const auto boxes = ShapeEllipses(ComputeLayout(width, height, 0.05, 0.1, 0.1));
    return EllipseRegion(boxes[0]).xored(EllipseRegion(boxes[1]));
}

bool Framed(const QString& window)
{
    return !frameExtents(window).isNull();
}

// The end state of the frame command: a frame and no shape.
bool FramedRectangle(const QString& window)
{
    return Framed(window) && Shape(window).isEmpty();
}

bool Shaped(const QString& window)
{
    return !Framed(window) && !Shape(window).isEmpty();
}

bool Above(const QString& window)
{
    return netWmState(window).contains("_NET_WM_STATE_ABOVE");
}

} // namespace

class TMainDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void startsFramelessShapedOnTopWithoutTaskbarButton();
    void stayOnTopCommandMakesANewWindowInPlace();
    void frameCommandKeepsTheOuterSizeAndTheShapeFollowsAResize();
    void minimizingGivesATaskbarButtonForTheRestOfTheRun();
    void endsWithStatusZero_data();
    void endsWithStatusZero();
    void withoutADisplayOneLineAndFailure();
};

void TMainDesktopTest::startsFramelessShapedOnTopWithoutTaskbarButton()
{
    Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY(!window.isEmpty());
    const QRect client = windowGeometry(window);
    QCOMPARE(client.size(), QSize(150, 100));
    QCOMPARE(outerGeometry(window), client);
    QCOMPARE(Shape(window), EyesShape(150, 100));
    const QStringList state = netWmState(window);
    QVERIFY2(state.contains("_NET_WM_STATE_ABOVE"), qPrintable(state.join(' ')));
    QVERIFY2(state.contains("_NET_WM_STATE_SKIP_TASKBAR"), qPrintable(state.join(' ')));
}

void TMainDesktopTest::stayOnTopCommandMakesANewWindowInPlace()
{
    Program program;
    program.start();
    const QString first = program.waitForWindow();
    QVERIFY(!first.isEmpty());
    const QRect place = outerGeometry(first);

    QVERIFY(chooseFromMenu(program.pid(), first, 2)); // "Atav a-us"
    const QString second = WaitForNewWindow(program, first, [](const QString& w) { return !Above(w) && Shaped(w); });
    QVERIFY(!second.isEmpty());
    QVERIFY(netWmState(second).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    QCOMPARE(outerGeometry(second), place);
    QCOMPARE(Shape(second), EyesShape(150, 100));

    QVERIFY(chooseFromMenu(program.pid(), second, 2));
    const QString third = WaitForNewWindow(program, second, [](const QString& w) { return Above(w) && Shaped(w); });
    QVERIFY(!third.isEmpty());
    QVERIFY(netWmState(third).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    QCOMPARE(outerGeometry(third), place);
}

void TMainDesktopTest::frameCommandKeepsTheOuterSizeAndTheShapeFollowsAResize()
{
    Program program;
    program.start();
    const QString frameless = program.waitForWindow();
    QVERIFY(!frameless.isEmpty());
    const QRect place = outerGeometry(frameless);

    QVERIFY(chooseFromMenu(program.pid(), frameless, 1)); // "Diskouez stern"
    const QString framed = WaitForNewWindow(program, frameless, FramedRectangle);
    QVERIFY(!framed.isEmpty());
    QCOMPARE(outerGeometry(framed), place);
    QVERIFY(windowGeometry(framed).width() < 150);
    QCOMPARE(windowProperty(framed, "_NET_WM_NAME"), QStringLiteral("Plouzavel"));
    QVERIFY(Above(framed));
    QVERIFY(netWmState(framed).contains("_NET_WM_STATE_SKIP_TASKBAR"));

    const QMargins frame = frameExtents(framed);
    const QSize outer(260, 140);
    xdotool({"windowsize", framed, QString::number(outer.width() - frame.left() - frame.right()),
             QString::number(outer.height() - frame.top() - frame.bottom())});
    QTRY_COMPARE_WITH_TIMEOUT(outerGeometry(framed).size(), outer, WAIT_MS);

    QVERIFY(chooseFromMenu(program.pid(), framed, 1));
    const QString shaped = WaitForNewWindow(program, framed, Shaped);
    QVERIFY(!shaped.isEmpty());
    QCOMPARE(windowGeometry(shaped), QRect(place.topLeft(), outer));
    QCOMPARE(Shape(shaped), EyesShape(outer.width(), outer.height()));
}

// A minimized window without a taskbar button could not be brought back.
void TMainDesktopTest::minimizingGivesATaskbarButtonForTheRestOfTheRun()
{
    Program program;
    program.start();
    const QString frameless = program.waitForWindow();
    QVERIFY(!frameless.isEmpty());
    QVERIFY(chooseFromMenu(program.pid(), frameless, 1));
    const QString framed = WaitForNewWindow(program, frameless, FramedRectangle);
    QVERIFY(!framed.isEmpty());
    const QRect place = outerGeometry(framed);

    xdotool({"windowminimize", framed});
    QTRY_VERIFY_WITH_TIMEOUT(netWmState(framed).contains("_NET_WM_STATE_HIDDEN"), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!netWmState(framed).contains("_NET_WM_STATE_SKIP_TASKBAR"), WAIT_MS);
    xdotool({"windowactivate", "--sync", framed});
    QTRY_VERIFY_WITH_TIMEOUT(!netWmState(framed).contains("_NET_WM_STATE_HIDDEN"), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(outerGeometry(framed), place, WAIT_MS);

    QVERIFY(chooseFromMenu(program.pid(), framed, 2));
    const QString recreated = WaitForNewWindow(program, framed, [](const QString& w) { return !Above(w); });
    QVERIFY(!recreated.isEmpty());
    QVERIFY(!netWmState(recreated).contains("_NET_WM_STATE_SKIP_TASKBAR"));
}

void TMainDesktopTest::endsWithStatusZero_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Serriñ") << "menu";
    QTest::newRow("close box of the frame") << "close box";
    QTest::newRow("SIGTERM") << "SIGTERM";
}

void TMainDesktopTest::endsWithStatusZero()
{
    QFETCH(QString, how);
    Program program;
    program.start();
    QString window = program.waitForWindow();
    QVERIFY(!window.isEmpty());
    if (how == "menu") {
        QVERIFY(chooseFromMenu(program.pid(), window, 4));
    } else if (how == "close box") {
        QVERIFY(chooseFromMenu(program.pid(), window, 1));
        window = WaitForNewWindow(program, window, FramedRectangle);
        QVERIFY(!window.isEmpty());
        xdotool({"windowactivate", "--sync", window, "key", "alt+F4"});
    } else {
        program.terminate();
    }
    QVERIFY(program.waitForExit(WAIT_MS));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The main window's destruction saved the settings on the way out.
    QFile store(program.configHome() + "/plouzavel/user.reg");
    QVERIFY(store.open(QIODevice::ReadOnly));
    QVERIFY(store.readAll().contains("\"ShowCaption\""));
}

void TMainDesktopTest::withoutADisplayOneLineAndFailure()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("PLOUZAVEL_BIN"), {});
    QVERIFY(process.waitForFinished(WAIT_MS));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(error.count(u'\n'), 1);
    QVERIFY2(error.startsWith("plouzavel: "), qPrintable(error));
}

QTEST_MAIN(TMainDesktopTest)
#include "tst_main_desktop.moc"
