// The real program on a real KWin Wayland session (scripts/session.sh): KWin nested in an
// Xvfb, whose pointer xdotool drives on that outer Xvfb and whose root window shows the
// composited desktop. The eyes run through KWin's Xwayland (DISPLAY), beside a native Wayland
// window. At the session's scale 1, and at scale 2 with the X clients scaling themselves, a
// pixel of Xwayland is a pixel of the outer screen.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "Windows.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Grey = 0xFF808080;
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

// The pixels of the region, in client coordinates, that the screenshot does not show in the
// colour; at most a few, as "(x, y)".
QString Wrong(const QImage& screen, QPoint origin, const QRegion& region, QRgb color)
{
    QStringList wrong;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (screen.pixel(origin.x() + x, origin.y() + y) != color && wrong.size() < 5)
                    wrong << QStringLiteral("(%1, %2)").arg(x).arg(y);
    return wrong.join(u' ');
}

// Checks, on the composited screen, the pupils that the pointer at the place should give.
void verifyPupils(const QRect& client, QPoint place)
{
    const TEyeLayout layout = ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1);
    const TPoint origin{client.x(), client.y()};
    const TPoint pointer{place.x(), place.y()};
    QRegion pupils, whites;
    for (int eye : {0, 1}) {
        pupils += EllipseRegion(PupilBox(layout, eye, origin, pointer));
        whites += EllipseRegion(WhiteBox(layout, eye));
    }
    QString wrongPupils, wrongWhites;
    desktop::eventually([&] {
        const QImage screen = outerScreenshot();
        wrongPupils = Wrong(screen, client.topLeft(), pupils, Black);
        wrongWhites = Wrong(screen, client.topLeft(), whites - pupils, White);
        return wrongPupils.isEmpty() && wrongWhites.isEmpty();
    });
    QVERIFY2(wrongPupils.isEmpty(), qPrintable(QStringLiteral("pointer at %1, %2: pupil pixels not black: %3")
                                                 .arg(place.x()).arg(place.y()).arg(wrongPupils)));
    QVERIFY2(wrongWhites.isEmpty(), qPrintable(QStringLiteral("pointer at %1, %2: white pixels not white: %3")
                                                 .arg(place.x()).arg(place.y()).arg(wrongWhites)));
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

// The native Wayland window, filling the screen behind the eyes.
class TWaylandWindow {
public:
    TWaylandWindow()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        FProcess.setProcessEnvironment(env);
        FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        FProcess.start(QStringLiteral(WAYLAND_WINDOW_BIN), {});
    }
    ~TWaylandWindow()
    {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    bool shown() const
    {
        return FProcess.waitForStarted(5000) &&
               desktop::eventually([] { return outerScreenshot().pixel(640, 500) == Grey; });
    }

private:
    mutable QProcess FProcess;
};

// The window's pixels that the composited screen shows in another colour than the eyes' own
// (black, white): where something covers the eyes.
bool eyesOnTop(const QRect& client)
{
    const TEyeLayout layout = ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1);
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

// A right click on the left eye through KWin, then the menu's entry by the keyboard.
bool chooseFromMenu(const desktop::Program& program, const QRect& client, desktop::MenuEntry entry)
{
    const QStringList before = desktop::visibleWindows(program.pid());
    glidePointer({client.x() + client.width() / 4, client.y() + client.height() / 2});
    outerXdotool({"click", "3"});
    const QString menu =
        program.waitForWindow([&](const QString& windowId) { return !before.contains(windowId); });
    if (menu.isEmpty())
        return false;
    QStringList keys{"key", "--delay", "50"};
    for (int i = 0; i < int(entry); ++i)
        keys << "Down";
    outerXdotool(keys << "Return");
    return true;
}

} // namespace

class TestWaylandDesktop : public QObject {
    Q_OBJECT

private slots:
    void pupilsFollowOverAWaylandWindow();
    void theScriptGoesWithTheProgram_data();
    void theScriptGoesWithTheProgram();
    void theScriptGoesWithTheDisplay();
    void withoutKWinOneLineAndNoScript();
};

void TestWaylandDesktop::pupilsFollowOverAWaylandWindow()
{
    const TWaylandWindow wayland;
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
    QVERIFY2(eyesOnTop(client), "the Wayland window covers the eyes");

    // Over the Wayland window: on each side of the eyes, near and far.
    const TPoint centre = EyeCenter(ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1), 0);
    const QList<QPoint> places{
        away,
        {client.x() + centre.X + 5, client.top() > 10 ? client.top() - 3 : client.bottom() + 4},
        {client.left() > 10 ? client.left() - 4 : client.right() + 5, client.y() + centre.Y + 10},
        {client.right() + 40, client.bottom() + 30},
        {5, 5},
    };
    // KWin tells the pointer in whole logical pixels: at scale 2 the places are where a logical
    // pixel begins, which is where the pointer of a hand at that scale is.
    const int scale = std::max(1, qEnvironmentVariableIntValue("KWIN_WAYLAND_SCALE"));
    QPoint last;
    for (QPoint place : places) {
        place = {place.x() / scale * scale, place.y() / scale * scale};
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
    QTest::qWait(300);
    verifyPupils(client, last);
    program.terminate();
    QVERIFY(program.waitForExit());
    QVERIFY2(!program.output().contains(BlindLine), program.output().constData());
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
        QVERIFY(chooseFromMenu(*program, desktop::windowGeometry(window), desktop::MenuEntry::Close));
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
    // The unload is the program's last request, and it does not always get out as the display
    // goes (about one run in three under KWin 6); the script then finds its program gone from the
    // bus at the pointer's next move and unloads itself. Either way it is gone, and its file is
    // removed at the latest by the next start.
    if (!desktop::eventually([&] { return !scriptLoaded(pid); }, 2000)) {
        glidePointer({200, 200});
        glidePointer({400, 300});
        QVERIFY(desktop::eventually([&] { return !scriptLoaded(pid); }));
        desktop::Program next;
        next.start();
        QVERIFY(!next.waitForWindow().isEmpty());
        next.terminate();
        QVERIFY(next.waitForExit());
    }
    QCOMPARE(scriptFiles(), QStringList{});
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
    QString lines;
    QVERIFY(desktop::eventually([&] {
        program.waitForReadyRead(100);
        lines += QString::fromLocal8Bit(program.readAllStandardError());
        return lines.contains(QLatin1String("plouzavel:"));
    }));
    QCOMPARE(scriptFiles(), QStringList{});
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(desktop::WaitMs));
    lines += QString::fromLocal8Bit(program.readAllStandardError());
    // The bus daemon may have its own say.
    const QStringList said = lines.split(u'\n', Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("^plouzavel:")));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(QLatin1String(BlindLine)), qPrintable(lines));
}

QTEST_GUILESS_MAIN(TestWaylandDesktop)
#include "tst_wayland_desktop.moc"
