// Where the real program's windows land under the test command's window manager (1024 x 768):
// the first start, a restart at stored bounds with and without a frame, the windows that the
// frame and stay-on-top commands make anew, the options dialog over the eyes, and the bounds
// stored when the window manager or a signal ends the program. Some window managers map a new
// frame at the corner of the screen before they move it into place, and some tell the frame only
// once the window is mapped: the window must still land exactly where it was asked to be.

#include "DesktopSession.h"
#include "StoredNames.h"

#include <QTest>

#include <algorithm>

using namespace desktop;

namespace {

// Stored bounds used throughout: outer bounds, frame included when there is one.
const QRect Stored(300, 200, 200, 150);

QStringList StoreLines(bool framed, const QRect& bounds)
{
    return {dwordLine(vnShowCaption, framed), dwordLine(vnLeft, bounds.left()), dwordLine(vnTop, bounds.top()),
            dwordLine(vnWidth, bounds.width()), dwordLine(vnHeight, bounds.height())};
}

// The first five stored values as storedValues lists them.
QStringList StoredBounds(bool framed, const QRect& bounds)
{
    return {storedDword(vnShowCaption, framed), storedDword(vnLeft, bounds.left()), storedDword(vnTop, bounds.top()),
            storedDword(vnWidth, bounds.width()), storedDword(vnHeight, bounds.height())};
}

WindowCheck MainWindowLooking(bool framed, bool above, const QString& other = {})
{
    return [=](const QString& id) {
        return id != other && windowName(id) == u"Plouzavel" && !isDialog(id) && isAbove(id) == above
               && (framed ? isFramedRectangle(id) : isFramelessShaped(id));
    };
}

// The window reaches the bounds and stays there: a window manager that places the frame late
// moves it after it first shows, so a few looks spread over a second must all agree.
bool LandsAt(const QString& window, const QRect& expected, QRect* seen)
{
    if (!eventually([&] { return (*seen = outerGeometry(window)) == expected; }))
        return false;
    for (int look = 0; look < 5; ++look) {
        QTest::qWait(200);
        if ((*seen = outerGeometry(window)) != expected)
            return false;
    }
    return true;
}

// The name the window manager gives itself on its check window.
QString WindowManager()
{
    const QString check = run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).section(u'#', 1).trimmed();
    return windowName(QString::number(check.toULong(nullptr, 16)));
}

QString Describe(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TPlacementDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void startLandsWhereAskedAndStays_data();
    void startLandsWhereAskedAndStays();
    void commandsMakeTheWindowAnewAtTheSameOuterBounds_data();
    void commandsMakeTheWindowAnewAtTheSameOuterBounds();
    void optionsDialogIsCentredOverTheEyes_data();
    void optionsDialogIsCentredOverTheEyes();
    void closeBoxThreeRunsInARowKeepTheStoredBounds();
    void terminationRightAfterAChangeStoresTheOuterBounds_data();
    void terminationRightAfterAChangeStoresTheOuterBounds();
};

void TPlacementDesktopTest::startLandsWhereAskedAndStays_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("framed");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("first start: centred") << false << false << QRect() << QRect(437, 334, 150, 100);
    QTest::newRow("frameless at stored bounds") << true << false << Stored << Stored;
    QTest::newRow("framed at stored bounds") << true << true << Stored << Stored;
    QTest::newRow("frameless, left edge beyond the screen")
        << true << false << QRect(-8, 40, 150, 100) << QRect(-8, 40, 150, 100);
}

void TPlacementDesktopTest::startLandsWhereAskedAndStays()
{
    QFETCH(bool, stored);
    QFETCH(bool, framed);
    QFETCH(QRect, bounds);
    QFETCH(QRect, expected);
    // Their own rule, which a program cannot overrule: a new window is kept inside the screen.
    if (expected.left() < 0 && QStringList{"KWin", "Metacity"}.contains(WindowManager()))
        QSKIP("this window manager keeps a new window inside the screen");
    Program program;
    if (stored)
        writeStore(program, StoreLines(framed, bounds));
    program.start();
    const QString window = program.waitForWindow(MainWindowLooking(framed, true));
    QVERIFY(!window.isEmpty());
    QRect seen;
    QVERIFY2(LandsAt(window, expected, &seen), qPrintable("at " + Describe(seen)));
}

void TPlacementDesktopTest::commandsMakeTheWindowAnewAtTheSameOuterBounds_data()
{
    QTest::addColumn<bool>("framed");
    QTest::addColumn<int>("command");
    QTest::newRow("frame shown") << false << int(MenuEntry::ShowFrame);
    QTest::newRow("frame hidden") << true << int(MenuEntry::ShowFrame);
    QTest::newRow("stay on top, frameless") << false << int(MenuEntry::StayOnTop);
    QTest::newRow("stay on top, framed") << true << int(MenuEntry::StayOnTop);
}

// The command twice, from a restart at stored bounds and back; then the bounds are stored as
// they were.
void TPlacementDesktopTest::commandsMakeTheWindowAnewAtTheSameOuterBounds()
{
    QFETCH(bool, framed);
    QFETCH(int, command);
    const auto entry = MenuEntry(command);
    Program program;
    writeStore(program, StoreLines(framed, Stored));
    program.start();
    QString window = program.waitForWindow(MainWindowLooking(framed, true));
    QVERIFY(!window.isEmpty());
    QRect seen;
    QVERIFY2(LandsAt(window, Stored, &seen), qPrintable("started at " + Describe(seen)));

    bool above = true;
    for (int time = 1; time <= 2; ++time) {
        QVERIFY(chooseFromMenu(program, window, entry));
        if (entry == MenuEntry::ShowFrame)
            framed = !framed;
        else
            above = !above;
        window = program.waitForWindow(MainWindowLooking(framed, above, window));
        QVERIFY2(!window.isEmpty(), qPrintable(QStringLiteral("no new window after command %1").arg(time)));
        QVERIFY2(LandsAt(window, Stored, &seen), qPrintable(QStringLiteral("after command %1 at ").arg(time) + Describe(seen)));
    }
    QVERIFY(chooseFromMenu(program, window, MenuEntry::Close));
    QVERIFY(program.waitForExit());
    QCOMPARE(storedValues(program).mid(0, 5), StoredBounds(framed, Stored));
}

void TPlacementDesktopTest::optionsDialogIsCentredOverTheEyes_data()
{
    QTest::addColumn<bool>("framed");
    QTest::addColumn<QRect>("eyes");
    QTest::newRow("frameless eyes") << false << Stored;
    QTest::newRow("framed eyes") << true << Stored;
    QTest::newRow("eyes in the corner: the dialog stops at the screen's edges") << false << QRect(0, 0, 150, 100);
}

// Left = the eyes' left + (their width - the dialog's width) halved, top likewise, each at least
// 0, all with the frames.
void TPlacementDesktopTest::optionsDialogIsCentredOverTheEyes()
{
    QFETCH(bool, framed);
    QFETCH(QRect, eyes);
    Program program;
    writeStore(program, StoreLines(framed, eyes));
    program.start();
    const QString main = program.waitForWindow(MainWindowLooking(framed, true));
    QVERIFY(!main.isEmpty());
    QRect seen;
    QVERIFY2(LandsAt(main, eyes, &seen), qPrintable("eyes at " + Describe(seen)));

    QVERIFY(chooseFromMenu(program, main, MenuEntry::Options));
    const QString dialog = program.waitForWindow(
        [](const QString& id) { return isDialog(id) && windowName(id) == u"Dibaboù Plouzavel"; });
    QVERIFY(!dialog.isEmpty());
    // Its size comes with its frame, which some window managers tell only once it is mapped.
    QVERIFY(eventually([&] { return !frameExtents(dialog).isNull(); }));
    const QSize size = outerGeometry(dialog).size();
    const QRect expected(std::max(0, eyes.left() + (eyes.width() - size.width()) / 2),
                         std::max(0, eyes.top() + (eyes.height() - size.height()) / 2), size.width(),
                         size.height());
    QVERIFY2(LandsAt(dialog, expected, &seen),
             qPrintable("at " + Describe(seen) + ", not " + Describe(expected)));

    xdotool({"windowactivate", "--sync", dialog, "key", "Escape"});
    QVERIFY(eventually([&] { return visibleWindows(program.pid()) == QStringList{main}; }));
    QVERIFY(chooseFromMenu(program, main, MenuEntry::Close));
    QVERIFY(program.waitForExit());
}

// The window manager's close request comes while the window is shown; the window manager takes
// its frame away as the window goes, and the stored bounds must still be the outer ones.
void TPlacementDesktopTest::closeBoxThreeRunsInARowKeepTheStoredBounds()
{
    Program program;
    writeStore(program, StoreLines(true, Stored));
    for (int run = 1; run <= 3; ++run) {
        program.start();
        const QString window = program.waitForWindow(MainWindowLooking(true, true));
        QVERIFY(!window.isEmpty());
        QRect seen;
        QVERIFY2(LandsAt(window, Stored, &seen), qPrintable(QStringLiteral("run %1 at ").arg(run) + Describe(seen)));
        requestClose(window);
        QVERIFY2(program.waitForExit(), qPrintable(QStringLiteral("run %1 goes on; ").arg(run) + visibleWindows(program.pid()).join(' ') + " " + window + program.output()));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(storedValues(program).mid(0, 5), StoredBounds(true, Stored));
    }
}

void TPlacementDesktopTest::terminationRightAfterAChangeStoresTheOuterBounds_data()
{
    QTest::addColumn<bool>("framed");
    QTest::addColumn<bool>("showFrame");
    QTest::newRow("right after a framed start") << true << false;
    QTest::newRow("right after a frameless start") << false << false;
    QTest::newRow("right after the frame command") << false << true;
}

// SIGTERM as soon as a window shows, before or while the window manager places it.
void TPlacementDesktopTest::terminationRightAfterAChangeStoresTheOuterBounds()
{
    QFETCH(bool, framed);
    QFETCH(bool, showFrame);
    Program program;
    writeStore(program, StoreLines(framed, Stored));
    program.start();
    QString window = program.waitForWindow();
    QVERIFY(!window.isEmpty());
    if (showFrame) {
        window = program.waitForWindow(MainWindowLooking(false, true));
        QVERIFY(!window.isEmpty());
        QRect seen;
        QVERIFY2(LandsAt(window, Stored, &seen), qPrintable("started at " + Describe(seen)));
        QVERIFY(chooseFromMenu(program, window, MenuEntry::ShowFrame));
        QVERIFY(!program.waitForWindow([&](const QString& id) { return id != window; }).isEmpty());
        framed = true;
    }
    program.terminate();
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(storedValues(program).mid(0, 5), StoredBounds(framed, Stored));
}

QTEST_GUILESS_MAIN(TPlacementDesktopTest)
#include "tst_placement_desktop.moc"
