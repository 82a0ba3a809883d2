// The real program on the test X server with its window manager: the window it comes up
// with, the commands of its popup menu, and how it ends.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "StoredNames.h"
#include "Windows.h"

#include <QMargins>
#include <QProcess>
#include <QRegion>
#include <QTest>

#include <algorithm>

using namespace desktop;

namespace {

// Waits until the program shows one window only, other than the old one, and that window
// passes the check: a command may make more than one new window before the one it ends with.
QString WaitForNewWindow(const Program& program, const QString& old, const WindowCheck& check)
{
    return program.waitForWindow([&](const QString& window) {
        return window != old && check(window) && visibleWindows(program.pid()) == QStringList{window};
    });
}

// The two eyes of a control of that size with the default gap, the overlap cut out.
QRegion EyesShape(int width, int height)
{
    const auto boxes = ShapeEllipses(ComputeLayout(width, height, 0.05, 0.1, 0.1));
    return EllipseRegion(boxes[0]).xored(EllipseRegion(boxes[1]));
}

// The decorations asked for in _MOTIF_WM_HINTS (flags, functions, decorations, ...).
constexpr uint minimizeDecoration = 0x20, maximizeDecoration = 0x40;
uint MotifDecorations(const QString& window)
{
    return windowProperty(window, QStringLiteral("_MOTIF_WM_HINTS")).split(u',').value(2).trimmed().toUInt(nullptr, 16);
}

// Whether the _MOTIF_WM_HINTS (flags, functions, decorations, ...) leave the window a minimize,
// as a function and as a button of the title bar; without the hints they do.
bool MotifAllowsMinimize(const QString& window)
{
    const QStringList fields = windowProperty(window, QStringLiteral("_MOTIF_WM_HINTS")).split(u',');
    if (fields.size() < 3)
        return true;
    const auto field = [&](int i) { return fields[i].trimmed().toUInt(nullptr, 16); };
    // With the bit "all", the other bits are what is taken away; without it, what is given.
    const auto gives = [](uint bits, uint bit) { return (bits & 1u) != 0 ? (bits & bit) == 0 : (bits & bit) != 0; };
    constexpr uint functionsFlag = 0x1, decorationsFlag = 0x2, minimizeFunction = 0x8;
    return (!(field(0) & functionsFlag) || gives(field(1), minimizeFunction))
           && (!(field(0) & decorationsFlag) || gives(field(2), minimizeDecoration));
}

bool HasState(const QString& window, const char* atom)
{
    return netWmState(window).contains(QLatin1String(atom));
}

// Out of the taskbar, the pager and the task switcher, as far as the window manager can tell;
// or, with none, in all that it has.
bool OffTheTaskbar(const QString& window)
{
    const QStringList state = netWmState(window);
    const QStringList skips = skipStatesSupported();
    return std::all_of(skips.begin(), skips.end(), [&](const QString& skip) { return state.contains(skip); });
}

} // namespace

class TMainDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void startsFramelessShapedOnTopWithoutTaskbarButton();
    void stayOnTopCommandMakesANewWindowInPlace();
    void frameCommandKeepsTheOuterSizeAndTheShapeFollowsAResize();
    void minimizedFramedWindowGetsATaskbarButtonForGood();
    void endsWithStatusZero_data();
    void endsWithStatusZero();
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
    QCOMPARE(windowShape(window), EyesShape(150, 100));
    const QStringList state = netWmState(window);
    QVERIFY2(state.contains("_NET_WM_STATE_ABOVE"), qPrintable(state.join(' ')));
    QVERIFY2(state.contains("_NET_WM_STATE_SKIP_TASKBAR"), qPrintable(state.join(' ')));
    QVERIFY2(OffTheTaskbar(window), qPrintable(state.join(' ')));
}

void TMainDesktopTest::stayOnTopCommandMakesANewWindowInPlace()
{
    Program program;
    program.start();
    const QString first = program.waitForWindow();
    QVERIFY(!first.isEmpty());
    const QRect place = outerGeometry(first);

    QVERIFY(chooseFromMenu(program, first, MenuEntry::StayOnTop));
    const QString second =
        WaitForNewWindow(program, first, [](const QString& w) { return !isAbove(w) && isFramelessShaped(w); });
    QVERIFY(!second.isEmpty());
    QVERIFY(OffTheTaskbar(second));
    QCOMPARE(outerGeometry(second), place);
    QCOMPARE(windowShape(second), EyesShape(150, 100));

    QVERIFY(chooseFromMenu(program, second, MenuEntry::StayOnTop));
    const QString third =
        WaitForNewWindow(program, second, [](const QString& w) { return isAbove(w) && isFramelessShaped(w); });
    QVERIFY(!third.isEmpty());
    QVERIFY(OffTheTaskbar(third));
    QCOMPARE(outerGeometry(third), place);
}

void TMainDesktopTest::frameCommandKeepsTheOuterSizeAndTheShapeFollowsAResize()
{
    Program program;
    program.start();
    const QString frameless = program.waitForWindow();
    QVERIFY(!frameless.isEmpty());
    const QRect place = outerGeometry(frameless);

    QVERIFY(chooseFromMenu(program, frameless, MenuEntry::ShowFrame));
    const QString framed = WaitForNewWindow(program, frameless, isFramedRectangle);
    QVERIFY(!framed.isEmpty());
    QCOMPARE(outerGeometry(framed), place);
    // The eyes fill the smaller client area (some frames have a title bar and no sides).
    QVERIFY(windowGeometry(framed).height() < 100);
    QCOMPARE(windowProperty(framed, "_NET_WM_NAME"), QStringLiteral("Plouzavel"));
    QVERIFY(isAbove(framed));
    QVERIFY(OffTheTaskbar(framed));

    const QMargins frame = frameExtents(framed);
    const QSize outer(260, 140);
    xdotool({"windowsize", framed, QString::number(outer.width() - frame.left() - frame.right()),
             QString::number(outer.height() - frame.top() - frame.bottom())});
    QVERIFY(eventually([&] { return outerGeometry(framed).size() == outer; }));
    QCOMPARE(outerGeometry(framed).size(), outer);

    QVERIFY(chooseFromMenu(program, framed, MenuEntry::ShowFrame));
    const QString shaped = WaitForNewWindow(program, framed, isFramelessShaped);
    QVERIFY(!shaped.isEmpty());
    QCOMPARE(windowGeometry(shaped), QRect(place.topLeft(), outer));
    QCOMPARE(windowShape(shaped), EyesShape(outer.width(), outer.height()));
}

// The frameless window has no title bar and so no minimize button. The framed one has minimize
// and maximize; minimized, the program gets a taskbar button, the way back to the window, and
// keeps it for the rest of the run, also on the windows made after.
void TMainDesktopTest::minimizedFramedWindowGetsATaskbarButtonForGood()
{
    Program program;
    program.start();
    const QString frameless = program.waitForWindow();
    QVERIFY(!frameless.isEmpty());
    QCOMPARE(MotifDecorations(frameless) & (minimizeDecoration | maximizeDecoration), 0u);

    QVERIFY(chooseFromMenu(program, frameless, MenuEntry::ShowFrame));
    const QString framed = WaitForNewWindow(program, frameless, isFramedRectangle);
    QVERIFY(!framed.isEmpty());
    QVERIFY(OffTheTaskbar(framed));
    QVERIFY2(MotifAllowsMinimize(framed), qPrintable(windowProperty(framed, QStringLiteral("_MOTIF_WM_HINTS"))));
    const QString allowed = windowProperty(framed, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
    QVERIFY2(allowed.contains("_NET_WM_ACTION_MAXIMIZE"), qPrintable(allowed));
    // xfwm4 and metacity offer no minimize for a window kept off the taskbar, whatever its hints:
    // there is nothing to bring it back from (metacity allows it as soon as the window is back
    // on the taskbar).
    const QString wm = windowManagerName();
    if (!allowed.contains("_NET_WM_ACTION_MINIMIZE") &&
        (wm.contains("xfwm", Qt::CaseInsensitive) || wm.contains("metacity", Qt::CaseInsensitive)))
        QSKIP("xfwm4 and metacity offer no minimize for a window off the taskbar");
    QVERIFY2(allowed.contains("_NET_WM_ACTION_MINIMIZE"), qPrintable(allowed));
    const QRect place = outerGeometry(framed);

    xdotool({"windowminimize", framed});
    QVERIFY(eventually([&] { return HasState(framed, "_NET_WM_STATE_HIDDEN"); }));
    QVERIFY(eventually([&] { return !HasState(framed, "_NET_WM_STATE_SKIP_TASKBAR"); }));

    // As the taskbar button brings it back.
    xdotool({"windowactivate", framed});
    QVERIFY(eventually([&] { return !HasState(framed, "_NET_WM_STATE_HIDDEN"); }));
    QVERIFY(eventually([&] { return outerGeometry(framed) == place; }));
    QVERIFY(!HasState(framed, "_NET_WM_STATE_SKIP_TASKBAR"));

    QVERIFY(chooseFromMenu(program, framed, MenuEntry::StayOnTop));
    const QString recreated = WaitForNewWindow(program, framed, [](const QString& w) { return !isAbove(w); });
    QVERIFY(!recreated.isEmpty());
    QVERIFY(!HasState(recreated, "_NET_WM_STATE_SKIP_TASKBAR"));
    QVERIFY(chooseFromMenu(program, recreated, MenuEntry::ShowFrame));
    const QString shaped = WaitForNewWindow(program, recreated, isFramelessShaped);
    QVERIFY(!shaped.isEmpty());
    QVERIFY(!HasState(shaped, "_NET_WM_STATE_SKIP_TASKBAR"));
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
        QVERIFY(chooseFromMenu(program, window, MenuEntry::Close));
    } else if (how == "close box") {
        QVERIFY(chooseFromMenu(program, window, MenuEntry::ShowFrame));
        window = WaitForNewWindow(program, window, isFramedRectangle);
        QVERIFY(!window.isEmpty());
        requestClose(window);
    } else {
        program.terminate();
    }
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The main window's destruction saved the settings on the way out.
    QStringList saved;
    for (const QString& value : storedValues(program))
        saved << value.section(u' ', 0, 0);
    QCOMPARE(saved, QStringList(StoredValueNames.begin(), StoredValueNames.end()));
}

QTEST_MAIN(TMainDesktopTest)
#include "tst_main_desktop.moc"
