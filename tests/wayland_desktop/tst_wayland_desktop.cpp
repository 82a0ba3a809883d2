// The real program on a real KWin Wayland session (scripts/session.sh): KWin nested in an
// Xvfb, whose pointer xdotool drives on that outer Xvfb and whose root window shows the
// composited desktop. The eyes run through KWin's Xwayland (DISPLAY), beside a native Wayland
// window. At the session's scale 1, and at scale 2 with the X clients scaling themselves, a
// pixel of Xwayland is a pixel of the outer screen.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "NativeWindow.h"
#include "Pupils.h"
#include "SmoothEyes.h"
#include "Windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <optional>
#include <utility>
#include <csignal>

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;
const QString ScriptPrefix = QStringLiteral("plouzavel-");
const char* const BlindLine = "the pupils follow the pointer only over X11 windows";

// While it lives, the X tools act on the outer Xvfb: KWin's own input and picture.
class TOnOuterScreen {
public:
    TOnOuterScreen() : FInner(qgetenv("DISPLAY")) { qputenv("DISPLAY", qgetenv("OUTER_DISPLAY")); }
    ~TOnOuterScreen() { qputenv("DISPLAY", FInner); }

private:
    QByteArray FInner;
};

QImage outerScreenshot()
{
    const TOnOuterScreen outer;
    return desktop::screenshot();
}

// The pointer glides to the place in small steps, as a hand moves it.
void glidePointer(QPoint to)
{
    const TOnOuterScreen outer;
    const QString at = desktop::run(QStringLiteral("xdotool"), {"getmouselocation", "--shell"});
    const auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + QStringLiteral("=(-?\\d+)")).match(at).captured(1).toInt();
    };
    const QPoint from(field("X"), field("Y"));
    constexpr int Steps = 8;
    for (int i = 1; i <= Steps; ++i) {
        const QPoint p = from + (to - from) * i / Steps;
        desktop::movePointer(p.x(), p.y());
    }
}

void outerXdotool(const QStringList& args)
{
    const TOnOuterScreen outer;
    desktop::xdotool(args);
}

// What the composited screen shows wrong of the eyes for the pointer at the place; empty when
// they are right. KWin composites: the edges are blended.
QString wrongEyes(const QRect& client, QPoint place)
{
    return desktop::wrongEyes(outerScreenshot(), client.topLeft(), client.size(), {client.x(), client.y()},
                              {place.x(), place.y()}, desktop::Edges::Blended);
}

// Checks, on the composited screen, the pupils that the pointer at the place should give.
void verifyPupils(const QRect& client, QPoint place)
{
    QString wrong;
    desktop::eventually([&] { return (wrong = wrongEyes(client, place)).isEmpty(); });
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("pointer at %1, %2: %3").arg(place.x()).arg(place.y()).arg(wrong)));
}

QString kwinScripting(const QString& method, const QString& argument)
{
    return desktop::run(QStringLiteral("dbus-send"),
                        {"--session", "--print-reply=literal", "--dest=org.kde.KWin", "/Scripting",
                         "org.kde.kwin.Scripting." + method, "string:" + argument})
        .trimmed();
}

bool scriptLoaded(qint64 pid)
{
    return kwinScripting(QStringLiteral("isScriptLoaded"), ScriptPrefix + QString::number(pid)) ==
           QLatin1String("boolean true");
}

// The script files of running (or killed) programs in the runtime folder.
QStringList scriptFiles()
{
    return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/plouzavel"))
        .entryList({ScriptPrefix + QStringLiteral("*")}, QDir::Files, QDir::Name);
}

// The command name of a process (as /proc shows it, cut at 15 characters).
QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

// The processes whose parent is that process.
QList<qint64> childProcesses(qint64 parent)
{
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces and brackets, the fields after it not.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            found << pid;
    }
    return found;
}

// The native Wayland window, filling the screen behind the eyes.
class TWaylandWindow : public desktop::NativeWindow {
public:
    TWaylandWindow() : NativeWindow(QStringLiteral(NATIVE_WINDOW_BIN)) {}
    bool shown()
    {
        return started() && desktop::eventually([] { return outerScreenshot().pixel(640, 500) == desktop::NativeColor; });
    }
};

// The window's pixels that the composited screen shows in another colour than the eyes' own
// (black, white): where something covers the eyes.
bool eyesOnTop(const QRect& client)
{
    const TEyeLayout layout = desktop::defaultLayout(client.size());
    return desktop::eventually([&] {
        const QImage screen = outerScreenshot();
        for (int eye : {0, 1}) {
            const TPoint centre = EyeCenter(layout, eye);
            const QRgb pixel = screen.pixel(client.x() + centre.X, client.y() + centre.Y);
            if (pixel != White && pixel != Black)
                return false;
        }
        return true;
    });
}

// The pointer and the keys go to KWin, through the outer screen.
const desktop::Input ThroughKWin{glidePointer, outerXdotool};

// KWin tells the pointer in whole logical pixels: at scale 2 a place is where a logical pixel
// begins, which is where the pointer of a hand at that scale is.
QPoint onLogicalPixel(QPoint p)
{
    const int scale = std::max(1, qEnvironmentVariableIntValue("KWIN_WAYLAND_SCALE"));
    return {p.x() / scale * scale, p.y() / scale * scale};
}

// The program over the Wayland window, frameless and with the white outline; its window, empty
// when it did not show.
QString startSmoothEyes(desktop::Program& program)
{
    desktop::writeWhiteOutlineStore(program, {200, 150});
    program.start();
    return program.waitForWindow();
}


// The Moved calls on the session bus, as "x y width height" lines, watched from its start on.
class TMovedCalls {
public:
    TMovedCalls()
    {
        FMonitor.start(QStringLiteral("dbus-monitor"),
                       {"--session", "type='method_call',interface='io.github.plouzavel.Pointer',member='Moved'"});
        FMonitor.waitForStarted();
        // Monitoring once it shows a call of ours (to KWin, which has no such object).
        FReady = desktop::eventually([&] {
            desktop::run(QStringLiteral("dbus-send"),
                         {"--session", "--print-reply", "--dest=org.kde.KWin", "/io/github/plouzavel/Pointer",
                          "io.github.plouzavel.Pointer.Moved", "int32:-1", "int32:-1", "int32:-1", "int32:-1"});
            return taken().contains(QLatin1String("-1 -1 -1 -1"));
        });
    }
    ~TMovedCalls()
    {
        FMonitor.kill();
        FMonitor.waitForFinished();
    }
    // The calls seen since the last call of this function.
    QStringList taken()
    {
        FMonitor.waitForReadyRead(100);
        FBuffer += FMonitor.readAll();
        QStringList calls;
        static const QRegularExpression call(QStringLiteral(
            "member=Moved\\s+int32 (-?\\d+)\\s+int32 (-?\\d+)\\s+int32 (-?\\d+)\\s+int32 (-?\\d+)"));
        qsizetype end = 0;
        for (auto it = call.globalMatch(QString::fromUtf8(FBuffer)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            calls << QStringList{m.captured(1), m.captured(2), m.captured(3), m.captured(4)}.join(u' ');
            end = m.capturedEnd();
        }
        FBuffer.remove(0, QString::fromUtf8(FBuffer).left(end).toUtf8().size());
        return calls;
    }

    bool ready() const { return FReady; }

private:
    QProcess FMonitor;
    QByteArray FBuffer;
    bool FReady = false;
};

// The id of KWin's own window on the outer Xvfb, which holds its output.
QString kwinOutputWindow()
{
    const TOnOuterScreen outer;
    const QString tree = desktop::run(QStringLiteral("xwininfo"), {"-root", "-children"});
    return QRegularExpression(QStringLiteral("(0x[0-9a-f]+) \"[^\"]*Wayland Compositor")).match(tree).captured(1);
}

} // namespace

class TestWaylandDesktop : public QObject {
    Q_OBJECT

private slots:
    void pupilsFollowOverAWaylandWindow();
    void theEyesBlendIntoTheWaylandWindow();
    void clicksBesideTheEyesReachTheWaylandWindow();
    void aDragFromAnEyeMovesTheEyes();
    void theScriptGoesWithTheProgram_data();
    void theScriptGoesWithTheProgram();
    void theScriptGoesWithTheDisplay();
    void withoutKWinOneLineAndNoScript();
    void aChangeOfTheScreensIsToldWhileThePointerRests();
    void aProgramContinuedAfterALongStopIsToldAtItsNextMove();
};

void TestWaylandDesktop::pupilsFollowOverAWaylandWindow()
{
    TWaylandWindow wayland;
    QVERIFY2(wayland.shown(), "the Wayland window did not show");
    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    const QRect client = desktop::windowGeometry(window);
    QVERIFY(client.width() > 0 && client.height() > 0);
    QVERIFY2(scriptLoaded(program.pid()), "the program's script is not loaded in KWin");

    // A click on the Wayland window raises it and gives it the focus: the eyes stay above it.
    const QPoint away(client.x() > 640 ? 100 : 1100, client.y() > 400 ? 100 : 650);
    glidePointer(away);
    outerXdotool({"click", "1"});
    QVERIFY2(desktop::eventually([&] { return wayland.active(); }), "the click did not activate the Wayland window");
    QVERIFY2(eyesOnTop(client), "the Wayland window covers the eyes");

    // Over the Wayland window: on each side of the eyes, near and far.
    const TPoint centre = EyeCenter(desktop::defaultLayout(client.size()), 0);
    const QList<QPoint> places{
        away,
        {client.x() + centre.X + 5, client.top() > 10 ? client.top() - 3 : client.bottom() + 4},
        {client.left() > 10 ? client.left() - 4 : client.right() + 5, client.y() + centre.Y + 10},
        {client.right() + 40, client.bottom() + 30},
        {5, 5},
    };
    QPoint last;
    for (QPoint place : places) {
        place = onLogicalPixel(place);
        QVERIFY(!client.contains(place));
        glidePointer(place);
        verifyPupils(client, place);
        if (QTest::currentTestFailed())
            return;
        last = place;
    }

    // Any other client of the bus that claims a position is turned away.
    const QString script = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/plouzavel"))
                               .filePath(ScriptPrefix + QString::number(program.pid()) + QStringLiteral(".js"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString uniqueName =
        QRegularExpression(QStringLiteral("const program = \"(:[0-9.]+)\"")).match(QString::fromUtf8(file.readAll())).captured(1);
    QVERIFY2(!uniqueName.isEmpty(), qPrintable(script));
    QProcess impostor;
    impostor.setProcessChannelMode(QProcess::MergedChannels);
    impostor.start(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=" + uniqueName,
                                                 "/io/github/plouzavel/Pointer", "io.github.plouzavel.Pointer.Moved",
                                                 "int32:1200", "int32:700", "int32:1280", "int32:800"});
    QVERIFY(impostor.waitForFinished(desktop::WaitMs));
    QVERIFY2(impostor.readAll().contains("AccessDenied"), "a position from another client was taken");
    // Had the program taken it, its next tick would show it: every picture over a few ticks
    // shows the pupils for the pointer.
    QElapsedTimer watched;
    watched.start();
    for (int pictures = 0; pictures < 3 || watched.elapsed() < 500; ++pictures) {
        const QString wrong = wrongEyes(client, last);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("after the other client's call: ") + wrong));
    }
    program.terminate();
    QVERIFY(program.waitForExit());
    QVERIFY2(!program.output().contains(BlindLine), program.output().constData());
}

// KWin composites the eyes' window with its alpha: the Wayland window shows around the eyes and
// between them, and the outline's and the pupils' edges blend into what lies on either side.
void TestWaylandDesktop::theEyesBlendIntoTheWaylandWindow()
{
    TWaylandWindow wayland;
    QVERIFY2(wayland.shown(), "the Wayland window did not show");
    desktop::Program program;
    const QString window = startSmoothEyes(program);
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QCOMPARE(desktop::windowDepth(window), 32);
    const QRect client = desktop::windowGeometry(window);
    const QPoint place = onLogicalPixel({client.center().x(), client.bottom() + 60});
    glidePointer(place);
    QString wrong;
    desktop::eventually([&] {
        return (wrong = desktop::wrongSmoothEyes(outerScreenshot(), client.topLeft(), client.size(), place,
                                                 desktop::NativeColor)).isEmpty();
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// The eyes take the pointer only over the eyes: a click in a corner of their rectangle or in the
// gap between them reaches the Wayland window below, where it lands as far from the last as the
// pointer went.
void TestWaylandDesktop::clicksBesideTheEyesReachTheWaylandWindow()
{
    TWaylandWindow wayland;
    QVERIFY2(wayland.shown(), "the Wayland window did not show");
    desktop::Program program;
    const QString window = startSmoothEyes(program);
    QVERIFY2(!window.isEmpty(), program.output().constData());
    const QRect client = desktop::windowGeometry(window);
    QCOMPARE(desktop::inputShape(window), desktop::eyesRegion(client.size()));

    const int scale = std::max(1, qEnvironmentVariableIntValue("KWIN_WAYLAND_SCALE"));
    const QList<QPoint> beside = desktop::placesBesideTheEyes(client.size());
    const QPoint inset(scale, scale);
    std::optional<std::pair<QPoint, QPoint>> first;  // the first click's place, and where it landed
    // The Wayland window counts in logical pixels or, where the toolkit takes the scale itself
    // (Qt 6.8 under KWin 6), in the screen's: the second click tells which, the rest must agree.
    std::optional<int> perWindowPixel;
    for (const QPoint p : {beside[0] + inset, beside[4], beside[3] - inset, beside[1] + QPoint(-scale, scale)}) {
        const QPoint place = onLogicalPixel(client.topLeft() + p);
        wayland.lines();
        glidePointer(place);
        // KWin 5 gives the pointer to an X11 window over all of its rectangle, whatever its input
        // shape (Xwayland then has it over no window of its own): nothing an X client does lets it
        // through to the Wayland window.
        const QString seen = desktop::run(QStringLiteral("xdotool"), {"getmouselocation"});
        if (seen.startsWith(QStringLiteral("x:%1 y:%2 ").arg(place.x()).arg(place.y())))
            QSKIP("KWin gives the pointer beside the eyes to Xwayland, not to the window below: it does not "
                  "route by an X11 window's input shape");
        outerXdotool({"click", "1"});
        QStringList presses;
        QVERIFY2(desktop::eventually([&] { return !(presses = wayland.presses()).isEmpty(); }),
                 qPrintable(QStringLiteral("a click at %1,%2 did not reach the window below, which heard: %3")
                                .arg(place.x()).arg(place.y()).arg(wayland.lines().join(u','))));
        const QStringList xy = presses.last().split(u' ');
        const QPoint pressed(xy.value(1).toInt(), xy.value(2).toInt());
        if (!first) {
            first = {place, pressed};
            continue;
        }
        const QPoint went = place - first->first, landed = pressed - first->second;
        if (!perWindowPixel)
            perWindowPixel = landed * scale == went ? scale : 1;
        QCOMPARE(landed * *perWindowPixel, went);
    }
    QVERIFY2(eyesOnTop(client), "the Wayland window covers the eyes after the clicks on it");
    QCOMPARE(desktop::windowGeometry(window), client);
}

// A drag from an eye moves the eyes with the pointer, and the press stays with the eyes.
void TestWaylandDesktop::aDragFromAnEyeMovesTheEyes()
{
    TWaylandWindow wayland;
    QVERIFY2(wayland.shown(), "the Wayland window did not show");
    desktop::Program program;
    const QString window = startSmoothEyes(program);
    QVERIFY2(!window.isEmpty(), program.output().constData());
    const QRect client = desktop::windowGeometry(window);
    const QPoint press = onLogicalPixel(client.topLeft() + QPoint(client.width() / 4, client.height() / 2));
    glidePointer(press);
    QVERIFY(desktop::pointerOver(window));
    outerXdotool({"mousedown", "1"});
    for (const QPoint step : {QPoint(8, 4), QPoint(22, 14), QPoint(46, 32), QPoint(60, 40)})
        glidePointer(press + step);
    outerXdotool({"mouseup", "1"});
    QRect moved;
    const bool followed = desktop::eventually([&] { return (moved = desktop::windowGeometry(window)) == client.translated(60, 40); });
    QVERIFY2(followed, qPrintable(QStringLiteral("window at %1,%2, from %3,%4").arg(moved.x()).arg(moved.y())
                                      .arg(client.x()).arg(client.y())));
    QVERIFY2(wayland.presses().isEmpty(), "the press on the eye reached the window below");
}

void TestWaylandDesktop::theScriptGoesWithTheProgram_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("Serriñ") << QStringLiteral("menu");
    QTest::newRow("close box") << QStringLiteral("close");
    QTest::newRow("SIGTERM") << QStringLiteral("term");
    QTest::newRow("SIGKILL, then a new start, beside another run") << QStringLiteral("kill");
    QTest::newRow("SIGKILL, then the pointer moves") << QStringLiteral("kill, move");
}

void TestWaylandDesktop::theScriptGoesWithTheProgram()
{
    QFETCH(QString, end);
    auto program = std::make_unique<desktop::Program>();
    program->start();
    const QString window = program->waitForWindow();
    QVERIFY2(!window.isEmpty(), program->output().constData());
    const qint64 pid = program->pid();
    QVERIFY(scriptLoaded(pid));
    QCOMPARE(scriptFiles(), QStringList{ScriptPrefix + QString::number(pid) + QStringLiteral(".js")});

    if (end == QLatin1String("menu")) {
        QVERIFY(desktop::chooseFromMenu(*program, window, desktop::MenuEntry::Close, ThroughKWin));
    } else if (end == QLatin1String("close")) {
        desktop::requestClose(window);
    } else if (end == QLatin1String("term")) {
        program->terminate();
    } else if (end == QLatin1String("kill, move")) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QVERIFY(program->waitForExit());
        // The script finds its program gone from the bus at a move more than a second after
        // its last call, and unloads itself.
        glidePointer({300, 300});
        QTest::qWait(1500);
        glidePointer({350, 320});
        QVERIFY(desktop::eventually([&] { return !scriptLoaded(pid); }));
        QFile::remove(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/plouzavel"))
                          .filePath(ScriptPrefix + QString::number(pid) + QStringLiteral(".js")));
        return;
    } else {
        // Another run of the program, alive throughout, keeps its script.
        desktop::Program other;
        other.start();
        QVERIFY(!other.waitForWindow().isEmpty());
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QVERIFY(program->waitForExit());
        // Nobody was there to unload it; the next start does.
        QVERIFY(scriptLoaded(pid));
        program = std::make_unique<desktop::Program>();
        program->start();
        QVERIFY(!program->waitForWindow().isEmpty());
        QVERIFY(scriptLoaded(program->pid()));
        QVERIFY(!scriptLoaded(pid));
        QVERIFY(scriptLoaded(other.pid()));
        QStringList expected{ScriptPrefix + QString::number(program->pid()) + QStringLiteral(".js"),
                             ScriptPrefix + QString::number(other.pid()) + QStringLiteral(".js")};
        expected.sort();
        QCOMPARE(scriptFiles(), expected);
        other.terminate();
        QVERIFY(other.waitForExit());
        program->terminate();
    }
    QVERIFY(program->waitForExit());
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY(!scriptLoaded(pid));
    QVERIFY(!scriptLoaded(program->pid()));
    QCOMPARE(scriptFiles(), QStringList{});
}

void TestWaylandDesktop::theScriptGoesWithTheDisplay()
{
    // The program on an X server of its own within the session, which then goes away under it.
    QProcess xserver;
    xserver.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    QVERIFY(xserver.waitForStarted());
    QByteArray number;
    QVERIFY(desktop::eventually([&] {
        xserver.waitForReadyRead(100);
        number += xserver.readAllStandardOutput();
        return number.contains('\n');
    }));
    desktop::Program program;
    const QByteArray session = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":" + number.trimmed());
    program.start();
    qputenv("DISPLAY", session);
    const qint64 pid = program.pid();
    QVERIFY2(desktop::eventually([&] { return scriptLoaded(pid); }), program.output().constData());
    xserver.kill();
    QVERIFY(xserver.waitForFinished());
    QVERIFY(program.waitForExit());
    // Qt ends the program with status 1 at the display's loss, and the program's own stop on the
    // way out removes its script file.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(scriptFiles(), QStringList{});
    // The unload is the program's last request, and it does not always get out as the display
    // goes (about one run in three under KWin 6); the script then finds its program gone from the
    // bus at a move more than a second after its last call, and unloads itself: the pointer
    // moves on until the script is gone.
    int turn = 0;
    QVERIFY2(desktop::eventually([&] {
                 glidePointer(++turn % 2 ? QPoint(200, 200) : QPoint(400, 300));
                 return !scriptLoaded(pid);
             }),
             "the script stays loaded after its program's display went away");
}

void TestWaylandDesktop::withoutKWinOneLineAndNoScript()
{
    // The same Wayland session's displays, but a session bus of its own where KWin is absent.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QTemporaryDir config;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral("dbus-run-session"), {"--", qEnvironmentVariable("PLOUZAVEL_BIN")});
    QVERIFY(program.waitForStarted());
    const auto end = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            for (const qint64 child : childProcesses(program.processId()))
                ::kill(static_cast<pid_t>(child), SIGKILL);
            program.kill();
            program.waitForFinished(5000);
        }
    });
    QString lines;
    QVERIFY(desktop::eventually([&] {
        program.waitForReadyRead(100);
        lines += QString::fromLocal8Bit(program.readAllStandardError());
        return lines.contains(QLatin1String("plouzavel:"));
    }));
    QCOMPARE(scriptFiles(), QStringList{});
    // dbus-run-session passes no signal on: the program itself is told to end, and
    // dbus-run-session then ends with its status.
    const QString plouzavel = QFileInfo(qEnvironmentVariable("PLOUZAVEL_BIN")).fileName().left(15);
    qint64 own = 0;
    for (const qint64 child : childProcesses(program.processId()))
        if (processName(child) == plouzavel)
            own = child;
    QVERIFY2(own > 0, "the program is not among dbus-run-session's children");
    ::kill(static_cast<pid_t>(own), SIGTERM);
    QVERIFY(program.waitForFinished(desktop::WaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    lines += QString::fromLocal8Bit(program.readAllStandardError());
    // The bus daemon may have its own say.
    const QStringList said = lines.split(u'\n', Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("^plouzavel:")));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(QLatin1String(BlindLine)), qPrintable(lines));
}

void TestWaylandDesktop::aChangeOfTheScreensIsToldWhileThePointerRests()
{
    // The change comes from resizing KWin's window on the outer Xvfb, which KWin 6 (6.3) does
    // not take for a change of its nested output's layout: no signal of the workspace comes.
    const QString kwin = desktop::run(QStringLiteral("dpkg-query"), {"-W", "-f", "${Version}", "kwin-wayland"});
    if (QRegularExpression(QStringLiteral("^(\\d+:)?([6-9]|\\d\\d)\\.")).match(kwin).hasMatch())
        QSKIP("the nested KWin 6 keeps its output's layout when its window is resized");
    desktop::Program program;
    program.start();
    QVERIFY2(!program.waitForWindow().isEmpty(), program.output().constData());
    QVERIFY(scriptLoaded(program.pid()));
    const int scale = std::max(1, qEnvironmentVariableIntValue("KWIN_WAYLAND_SCALE"));
    const QString rest = QStringLiteral("%1 %2 ").arg(200 / scale).arg(150 / scale);
    TMovedCalls calls;
    QVERIFY(calls.ready());
    glidePointer({240, 180});
    glidePointer({200, 150});
    // Every move is told once the one to the resting place is (one call at a time, in order).
    QVERIFY(desktop::eventually([&] {
        const QStringList seen = calls.taken();
        return !seen.isEmpty() && seen.last().startsWith(rest);
    }));

    // KWin's output is its window on the outer Xvfb: resized there, KWin 5 takes it as a screen
    // whose mode changes. The pointer does not move, and the program is told all the same.
    const QString output = kwinOutputWindow();
    QVERIFY(!output.isEmpty());
    const auto resize = [&](int width, int height) {
        const TOnOuterScreen outer;
        desktop::xdotool({"windowsize", output, QString::number(width), QString::number(height)});
    };
    calls.taken();
    resize(1100, 700);
    QStringList told;
    const bool toldOfTheChange = desktop::eventually([&] { return !(told += calls.taken()).isEmpty(); });
    resize(1280, 800);
    QVERIFY(desktop::eventually([] {
        return desktop::run(QStringLiteral("xdpyinfo"), {}).contains(QLatin1String("1280x800 pixels"));
    }));
    QVERIFY2(toldOfTheChange, "a change of the screens was not told while the pointer rested");
    // The place told is the one the pointer rests at.
    QVERIFY2(told.first().startsWith(rest), qPrintable(told.join(u'\n')));

    program.terminate();
    QVERIFY(program.waitForExit());
}

void TestWaylandDesktop::aProgramContinuedAfterALongStopIsToldAtItsNextMove()
{
    TWaylandWindow wayland;
    QVERIFY2(wayland.shown(), "the Wayland window did not show");
    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QVERIFY(scriptLoaded(program.pid()));
    const QRect client = desktop::windowGeometry(window);
    const QPoint first = onLogicalPixel({client.right() + 40, client.bottom() + 30});
    glidePointer(first);
    verifyPupils(client, first);

    // Stopped while the pointer moves on: the script's call stays unanswered for longer than
    // the bus waits for an answer (25 s), so its answer never comes.
    ::kill(static_cast<pid_t>(program.pid()), SIGSTOP);
    glidePointer(onLogicalPixel({client.right() + 80, client.bottom() + 60}));
    QTest::qWait(27000);
    ::kill(static_cast<pid_t>(program.pid()), SIGCONT);

    // One move after it runs again, then the pointer rests: that move is told.
    const QPoint last = onLogicalPixel({client.left() > 100 ? client.left() - 60 : client.right() + 120, client.y() + 10});
    QVERIFY(!client.contains(last));
    glidePointer(last);
    verifyPupils(client, last);

    program.terminate();
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestWaylandDesktop)
#include "tst_wayland_desktop.moc"
