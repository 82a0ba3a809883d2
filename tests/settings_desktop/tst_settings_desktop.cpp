// The stored settings of the real program on the test command's X server (1024 x 768), each
// run with a configuration folder of its own: what a run leaves in user.reg, what the next start
// makes of it, and the error box that a bad value brings up.

#include "DesktopSession.h"
#include "StoredNames.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>

namespace {

// What the first run of a user who changes nothing leaves, on a 1024 x 768 screen: the window
// centred at (437, 334), frameless, at its design size, with the eyes' own colours and fractions.
const QStringList FirstRunValues{vnShowCaption + " 4 00 00 00 00",
                                 vnLeft + " 4 b5 01 00 00",
                                 vnTop + " 4 4e 01 00 00",
                                 vnWidth + " 4 96 00 00 00",
                                 vnHeight + " 4 64 00 00 00",
                                 vnOutline + " 4 00 00 00 00",
                                 vnCenter + " 4 ff ff ff 00",
                                 vnPupil + " 4 00 00 00 00",
                                 vnSplitPct + " 3 9a 99 99 99 99 99 a9 3f",
                                 vnThickPct + " 3 9a 99 99 99 99 99 b9 3f",
                                 vnPupilPct + " 3 9a 99 99 99 99 99 b9 3f"};

// The named values, in the order asked for.
QStringList Stored(const desktop::Program& program, const QStringList& names)
{
    const QStringList values = desktop::storedValues(program);
    QStringList found;
    for (const QString& name : names) {
        const auto it = std::find_if(values.begin(), values.end(),
                                     [&](const QString& value) { return value.startsWith(name + ' '); });
        found << (it == values.end() ? name + " missing" : *it);
    }
    return found;
}

// The program's main window once it is up, framed or not as asked.
QString MainWindow(const desktop::Program& program, bool framed)
{
    const desktop::WindowCheck named = desktop::titled(QStringLiteral("Plouzavel"));
    return program.waitForWindow([&](const QString& id) {
        return named(id) && !desktop::isDialog(id)
               && (framed ? desktop::isFramedRectangle(id) : desktop::isFramelessShaped(id));
    });
}

void CloseWithMenu(desktop::Program& program, const QString& window)
{
    QVERIFY(desktop::chooseFromMenu(program, window, desktop::MenuEntry::Close));
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
}

// Whether the box shows the message: it must look exactly like a box of the same kind that this
// process puts up with that message, since the same toolkit draws the same text with the same
// fonts in the same pixels. Only the icon and the text are compared; the button's looks depend
// on which window has the focus.
bool BoxShows(const QString& box, const QString& message)
{
    QMessageBox ours(QMessageBox::Critical, QStringLiteral("Plouzavel"), message, QMessageBox::Ok);
    ours.setAttribute(Qt::WA_ShowWithoutActivating);
    ours.show();
    QCoreApplication::processEvents();
    const QImage expected = ours.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto* buttons = ours.findChild<QDialogButtonBox*>();
    const QRect text(0, 0, expected.width(), buttons ? buttons->geometry().top() : expected.height());
    ours.hide();
    const QImage shown = desktop::screenshot(box);
    if (shown.size() != expected.size())
        return false;
    // Pixel by pixel: a screenshot carries a colour space that the grab does not.
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            if (shown.pixel(x, y) != expected.pixel(x, y))
                return false;
    return true;
}

// The error box, which comes up before the main window: its title and message are checked, and
// Return dismisses it.
void DismissErrorBox(const desktop::Program& program, const QString& message)
{
    const QString box = program.waitForWindow(desktop::isDialog);
    QVERIFY2(!box.isEmpty(), "no error box");
    QCOMPARE(desktop::visibleWindows(program.pid()), QStringList{box});
    QCOMPARE(desktop::windowProperty(box, QStringLiteral("WM_NAME")), QStringLiteral("Plouzavel"));
    const bool shows = desktop::eventually([&] { return BoxShows(box, message); });
    desktop::xdotool({"windowactivate", "--sync", box});
    desktop::xdotool({"key", "Return"});
    QVERIFY2(shows, qPrintable("the box does not say " + message));
}

void Drag(QPoint from, QPoint by)
{
    desktop::movePointer(from.x(), from.y());
    desktop::xdotool({"mousedown", "1"});
    for (int step = 1; step <= 5; ++step)
        desktop::movePointer(from.x() + by.x() * step / 5, from.y() + by.y() * step / 5);
    desktop::xdotool({"mouseup", "1"});
}

} // namespace

class TSettingsDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void firstRunLeavesTheElevenValuesOfAnUntouchedStart();
    void nextStartComesBackWhereTheLastEnded();
    void frameFlagFiveTicksTheItemAndIsSavedAsOne();
    void widthStoredAsTextShowsItsErrorAndAppliesTheFrameOnly();
    void thicknessAboveItsLimitShowsItsMessageAndKeepsBothFractions();
    void readOnlyStoreLoadsAndIsNeverWrittenSilently();
    void terminationSavesLikeTheCloseCommand();
};

void TSettingsDesktopTest::firstRunLeavesTheElevenValuesOfAnUntouchedStart()
{
    desktop::Program program;
    program.start();
    const QString window = MainWindow(program, false);
    QVERIFY(!window.isEmpty());
    QCOMPARE(desktop::outerGeometry(window), QRect(437, 334, 150, 100));
    CloseWithMenu(program, window);
    QCOMPARE(desktop::storedValues(program), FirstRunValues);
}

void TSettingsDesktopTest::nextStartComesBackWhereTheLastEnded()
{
    desktop::Program program;
    program.start();
    QString window = MainWindow(program, false);
    QVERIFY(!window.isEmpty());
    Drag({437 + 37, 334 + 50}, {-300, -200});
    QVERIFY(desktop::eventually([&] { return desktop::outerGeometry(window).topLeft() == QPoint(137, 134); }));
    QVERIFY(desktop::chooseFromMenu(program, window, desktop::MenuEntry::ShowFrame));
    window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    const QRect ended = desktop::outerGeometry(window);
    QCOMPARE(ended, QRect(137, 134, 150, 100));
    CloseWithMenu(program, window);
    QCOMPARE(Stored(program, {vnShowCaption}), QStringList{vnShowCaption + " 4 01 00 00 00"});

    program.start();
    window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    QCOMPARE(desktop::outerGeometry(window), ended);
    QCOMPARE(desktop::windowProperty(window, QStringLiteral("WM_NAME")), QStringLiteral("Plouzavel"));
    CloseWithMenu(program, window);
    QCOMPARE(desktop::storedValues(program).mid(0, 5),
             (QStringList{vnShowCaption + " 4 01 00 00 00", vnLeft + " 4 89 00 00 00", vnTop + " 4 86 00 00 00",
                          vnWidth + " 4 96 00 00 00", vnHeight + " 4 64 00 00 00"}));
}

// The tick shows in what the command does: with the item ticked, choosing it hides the frame.
void TSettingsDesktopTest::frameFlagFiveTicksTheItemAndIsSavedAsOne()
{
    desktop::Program program;
    desktop::writeStore(program, {"\"ShowCaption\"=dword:00000005"});
    program.start();
    QString window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    QVERIFY(desktop::chooseFromMenu(program, window, desktop::MenuEntry::ShowFrame));
    window = MainWindow(program, false);
    QVERIFY(!window.isEmpty());
    QVERIFY(desktop::chooseFromMenu(program, window, desktop::MenuEntry::ShowFrame));
    window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    CloseWithMenu(program, window);
    QCOMPARE(Stored(program, {vnShowCaption}), QStringList{vnShowCaption + " 4 01 00 00 00"});
}

void TSettingsDesktopTest::widthStoredAsTextShowsItsErrorAndAppliesTheFrameOnly()
{
    desktop::Program program;
    desktop::writeStore(program, {"\"ShowCaption\"=dword:00000001", "\"Left\"=dword:00000064",
                         "\"Top\"=dword:00000078", "\"Width\"=\"150\"", "\"Height\"=dword:000000b4",
                         "\"Outline\"=dword:000000ff"});
    program.start();
    DismissErrorBox(program, QStringLiteral("Invalid data type for 'Width'"));
    const QString window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    QCOMPARE(desktop::visibleWindows(program.pid()).size(), 1);
    QCOMPARE(desktop::outerGeometry(window), QRect(482, 285, 150, 100));
    CloseWithMenu(program, window);
    QCOMPARE(desktop::storedValues(program).size(), 11);
    QCOMPARE(Stored(program, {vnShowCaption, vnLeft, vnTop, vnWidth, vnHeight, vnOutline}),
             (QStringList{vnShowCaption + " 4 01 00 00 00", vnLeft + " 4 e2 01 00 00", vnTop + " 4 1d 01 00 00",
                          vnWidth + " 4 96 00 00 00", vnHeight + " 4 64 00 00 00", vnOutline + " 4 00 00 00 00"}));
}

// In a Breton locale, whose decimal separator is a comma.
void TSettingsDesktopTest::thicknessAboveItsLimitShowsItsMessageAndKeepsBothFractions()
{
    desktop::Program program;
    desktop::writeStore(program, {"\"Left\"=dword:00000064", "\"Top\"=dword:00000078",
                         "\"Pupil\"=dword:000000ff", "\"SplitPct\"=hex:9a,99,99,99,99,99,c9,3f",
                         "\"ThickPct\"=hex:00,00,00,00,00,00,e0,3f",
                         "\"PupilPct\"=hex:9a,99,99,99,99,99,c9,3f"});
    const QByteArray locale = qgetenv("LC_ALL");
    qputenv("LC_ALL", "br_FR.UTF-8");
    program.start();
    if (locale.isEmpty())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", locale);
    DismissErrorBox(program, QStringLiteral("Thick % must be 0,3 or less."));
    const QString window = MainWindow(program, false);
    QVERIFY(!window.isEmpty());
    QCOMPARE(desktop::visibleWindows(program.pid()).size(), 1);
    QCOMPARE(desktop::outerGeometry(window), QRect(100, 120, 150, 100));
    CloseWithMenu(program, window);
    QCOMPARE(Stored(program, {vnPupil, vnSplitPct, vnThickPct, vnPupilPct}),
             (QStringList{vnPupil + " 4 ff 00 00 00", vnSplitPct + " 3 9a 99 99 99 99 99 c9 3f",
                          vnThickPct + " 3 9a 99 99 99 99 99 b9 3f", vnPupilPct + " 3 9a 99 99 99 99 99 b9 3f"}));
}

void TSettingsDesktopTest::readOnlyStoreLoadsAndIsNeverWrittenSilently()
{
    desktop::Program program;
    desktop::writeStore(program, {"\"ShowCaption\"=dword:00000000", "\"Left\"=dword:00000064",
                         "\"Top\"=dword:00000078"});
    QFile file(program.storePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const QByteArray folder = QFile::encodeName(program.configHome() + "/plouzavel");
    QCOMPARE(chmod(QFile::encodeName(file.fileName()).constData(), 0400), 0);
    QCOMPARE(chmod(folder.constData(), 0500), 0);
    const auto writable = qScopeGuard([&] { chmod(folder.constData(), 0700); });

    program.start();
    QString window = MainWindow(program, false);
    QVERIFY(!window.isEmpty());
    QCOMPARE(desktop::visibleWindows(program.pid()).size(), 1);
    QCOMPARE(desktop::outerGeometry(window), QRect(100, 120, 150, 100));
    Drag({100 + 37, 120 + 50}, {200, 100});
    QVERIFY(desktop::eventually([&] { return desktop::outerGeometry(window).topLeft() == QPoint(300, 220); }));
    // An error box at the end would hold the program up.
    CloseWithMenu(program, window);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(QDir(QString::fromLocal8Bit(folder)).entryList(QDir::Files), QStringList{"user.reg"});
}

void TSettingsDesktopTest::terminationSavesLikeTheCloseCommand()
{
    desktop::Program program;
    program.start();
    const QString window = MainWindow(program, false);
    QVERIFY(!window.isEmpty());
    Drag({437 + 37, 334 + 50}, {-300, -200});
    QVERIFY(desktop::eventually([&] { return desktop::outerGeometry(window).topLeft() == QPoint(137, 134); }));
    program.terminate();
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QStringList expected = FirstRunValues;
    expected[1] = vnLeft + " 4 89 00 00 00";
    expected[2] = vnTop + " 4 86 00 00 00";
    QCOMPARE(desktop::storedValues(program), expected);
}

QTEST_MAIN(TSettingsDesktopTest)
#include "tst_settings_desktop.moc"
