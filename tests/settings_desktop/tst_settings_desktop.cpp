// The stored settings of the real program on the test command's X server (1024 x 768), each
// run with a configuration folder of its own: what a run leaves in user.reg, what the next start
// makes of it, and the error box that a bad value brings up.

#include "DesktopSession.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>

namespace {

const QString KeyLine = QStringLiteral("[HKEY_CURRENT_USER\\Software\\Marrowby\\Tollivane]");

// What the first run of a user who changes nothing leaves, on a 1024 x 768 screen: the window
// centred at (437, 334), frameless, at its design size, with the eyes' own colours and fractions.
const QStringList FirstRunValues{"ShowCaption 4 00 00 00 00",
                                 "Left 4 b5 01 00 00",
                                 "Top 4 4e 01 00 00",
                                 "Width 4 96 00 00 00",
                                 "Height 4 64 00 00 00",
                                 "Outline 4 00 00 00 00",
                                 "Center 4 ff ff ff 00",
                                 "Pupil 4 00 00 00 00",
                                 "SplitPct 3 9a 99 99 99 99 99 a9 3f",
                                 "ThickPct 3 9a 99 99 99 99 99 b9 3f",
                                 "PupilPct 3 9a 99 99 99 99 99 b9 3f"};

QString StorePath(const desktop::Program& program)
{
    return program.configHome() + QStringLiteral("/plouzavel/user.reg");
}

// Writes the key with the given value lines, in the file's own form ("Left"=dword:00000064).
void WriteStore(const desktop::Program& program, const QStringList& valueLines)
{
    QVERIFY(QDir().mkpath(program.configHome() + QStringLiteral("/plouzavel")));
    QFile file(StorePath(program));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("REGEDIT4\n\n" + KeyLine + '\n' + valueLines.join('\n') + '\n').toUtf8());
}

// The values of the program's key as "Name type bytes", in the order of the file; any other key
// in the file is listed as such.
QStringList StoredValues(const desktop::Program& program)
{
    QFile file(StorePath(program));
    if (!file.open(QIODevice::ReadOnly))
        return {"no file"};
    QStringList values;
    bool inKey = false;
    static const QRegularExpression valueLine(QStringLiteral("^\"([^\"]*)\"=(.*)$"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('[')) {
            inKey = line == KeyLine;
            if (!inKey)
                values << "other key " + line;
            continue;
        }
        const auto match = valueLine.match(line);
        if (!inKey || !match.hasMatch())
            continue;
        const QString data = match.captured(2);
        QByteArray bytes;
        int type = -1;
        if (data.startsWith("dword:")) {
            type = 4;
            const quint32 number = data.mid(6).toUInt(nullptr, 16);
            for (int i = 0; i < 4; ++i)
                bytes += char(number >> (8 * i));
        } else if (data.startsWith("hex:")) {
            type = 3;
            bytes = QByteArray::fromHex(data.mid(4).remove(',').toLatin1());
        } else if (data.startsWith('"')) {
            type = 1;
            bytes = data.mid(1, data.size() - 2).toUtf8() + '\0';
        }
        values << QStringLiteral("%1 %2 %3").arg(match.captured(1)).arg(type).arg(
                      QString::fromLatin1(bytes.toHex(' ')));
    }
    return values;
}

// The named values, in the order asked for.
QStringList Stored(const desktop::Program& program, const QStringList& names)
{
    const QStringList values = StoredValues(program);
    QStringList found;
    for (const QString& name : names) {
        const auto it = std::find_if(values.begin(), values.end(),
                                     [&](const QString& value) { return value.startsWith(name + ' '); });
        found << (it == values.end() ? name + " missing" : *it);
    }
    return found;
}

QString WindowType(const QString& id)
{
    return desktop::windowProperty(id, QStringLiteral("_NET_WM_WINDOW_TYPE"));
}

// The program's main window once it is up, framed or not as asked.
QString MainWindow(const desktop::Program& program, bool framed)
{
    QString found;
    desktop::eventually([&] {
        for (const QString& id : desktop::visibleWindows(program.pid()))
            if (desktop::windowProperty(id, QStringLiteral("WM_NAME")) == u"Plouzavel"
                && !WindowType(id).contains("DIALOG") && desktop::frameExtents(id).isNull() != framed
                && desktop::shapeRectangles(id).isEmpty() == framed)
                found = id;
        return !found.isEmpty();
    });
    return found;
}

// A right click on the left eye, then the menu entry reached with that many presses of Down
// (the separator is skipped, so "Serriñ" is the fourth).
void ChooseFromMenu(const desktop::Program& program, const QString& window, int downs)
{
    QVERIFY(desktop::chooseFromMenu(program.pid(), window, downs));
    // The menu is the program's one other window.
    QVERIFY(desktop::eventually([&] { return desktop::visibleWindows(program.pid()).size() <= 1; }));
}

void CloseWithMenu(desktop::Program& program, const QString& window)
{
    ChooseFromMenu(program, window, 4);
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
}

QImage WindowImage(const QString& id)
{
    QProcess import;
    import.start(QStringLiteral("import"), {"-silent", "-window", id, "png:-"});
    import.waitForFinished(30000);
    return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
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
    const QImage shown = WindowImage(box);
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
    QString box;
    desktop::eventually([&] {
        for (const QString& id : desktop::visibleWindows(program.pid()))
            if (WindowType(id).contains("DIALOG"))
                box = id;
        return !box.isEmpty();
    });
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
    QCOMPARE(StoredValues(program), FirstRunValues);
}

void TSettingsDesktopTest::nextStartComesBackWhereTheLastEnded()
{
    desktop::Program program;
    program.start();
    QString window = MainWindow(program, false);
    QVERIFY(!window.isEmpty());
    Drag({437 + 37, 334 + 50}, {-300, -200});
    QVERIFY(desktop::eventually([&] { return desktop::outerGeometry(window).topLeft() == QPoint(137, 134); }));
    ChooseFromMenu(program, window, 1); // "Diskouez stern"
    window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    const QRect ended = desktop::outerGeometry(window);
    QCOMPARE(ended, QRect(137, 134, 150, 100));
    CloseWithMenu(program, window);
    QCOMPARE(Stored(program, {"ShowCaption"}), QStringList{"ShowCaption 4 01 00 00 00"});

    program.start();
    window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    QCOMPARE(desktop::outerGeometry(window), ended);
    QCOMPARE(desktop::windowProperty(window, QStringLiteral("WM_NAME")), QStringLiteral("Plouzavel"));
    CloseWithMenu(program, window);
    QCOMPARE(StoredValues(program).mid(0, 5),
             (QStringList{"ShowCaption 4 01 00 00 00", "Left 4 89 00 00 00", "Top 4 86 00 00 00",
                          "Width 4 96 00 00 00", "Height 4 64 00 00 00"}));
}

// The tick shows in what the command does: with the item ticked, choosing it hides the frame.
void TSettingsDesktopTest::frameFlagFiveTicksTheItemAndIsSavedAsOne()
{
    desktop::Program program;
    WriteStore(program, {"\"ShowCaption\"=dword:00000005"});
    program.start();
    QString window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    ChooseFromMenu(program, window, 1);
    window = MainWindow(program, false);
    QVERIFY(!window.isEmpty());
    ChooseFromMenu(program, window, 1);
    window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    CloseWithMenu(program, window);
    QCOMPARE(Stored(program, {"ShowCaption"}), QStringList{"ShowCaption 4 01 00 00 00"});
}

void TSettingsDesktopTest::widthStoredAsTextShowsItsErrorAndAppliesTheFrameOnly()
{
    desktop::Program program;
    WriteStore(program, {"\"ShowCaption\"=dword:00000001", "\"Left\"=dword:00000064",
                         "\"Top\"=dword:00000078", "\"Width\"=\"150\"", "\"Height\"=dword:000000b4",
                         "\"Outline\"=dword:000000ff"});
    program.start();
    DismissErrorBox(program, QStringLiteral("Invalid data type for 'Width'"));
    const QString window = MainWindow(program, true);
    QVERIFY(!window.isEmpty());
    QCOMPARE(desktop::visibleWindows(program.pid()).size(), 1);
    QCOMPARE(desktop::outerGeometry(window), QRect(482, 285, 150, 100));
    CloseWithMenu(program, window);
    QCOMPARE(StoredValues(program).size(), 11);
    QCOMPARE(Stored(program, {"ShowCaption", "Left", "Top", "Width", "Height", "Outline"}),
             (QStringList{"ShowCaption 4 01 00 00 00", "Left 4 e2 01 00 00", "Top 4 1d 01 00 00",
                          "Width 4 96 00 00 00", "Height 4 64 00 00 00", "Outline 4 00 00 00 00"}));
}

// In a Breton locale, whose decimal separator is a comma.
void TSettingsDesktopTest::thicknessAboveItsLimitShowsItsMessageAndKeepsBothFractions()
{
    desktop::Program program;
    WriteStore(program, {"\"Left\"=dword:00000064", "\"Top\"=dword:00000078",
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
    QCOMPARE(Stored(program, {"Pupil", "SplitPct", "ThickPct", "PupilPct"}),
             (QStringList{"Pupil 4 ff 00 00 00", "SplitPct 3 9a 99 99 99 99 99 c9 3f",
                          "ThickPct 3 9a 99 99 99 99 99 b9 3f", "PupilPct 3 9a 99 99 99 99 99 b9 3f"}));
}

void TSettingsDesktopTest::readOnlyStoreLoadsAndIsNeverWrittenSilently()
{
    desktop::Program program;
    WriteStore(program, {"\"ShowCaption\"=dword:00000000", "\"Left\"=dword:00000064",
                         "\"Top\"=dword:00000078"});
    QFile file(StorePath(program));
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
    expected[1] = "Left 4 89 00 00 00";
    expected[2] = "Top 4 86 00 00 00";
    QCOMPARE(StoredValues(program), expected);
}

QTEST_MAIN(TSettingsDesktopTest)
#include "tst_settings_desktop.moc"
