// The real program under GNOME Shell (Wayland, headless), on Mutter's Xwayland, with the
// project's extension enabled: the pupils follow the pointer over a native Wayland window, the
// eyes stay above it and out of the shell's window lists, the program says how to turn the
// extension on where it is off, and it outlives the extension. The pointer moves through
// Mutter's remote-desktop interface, as a remote-desktop client moves it; what the shell sees
// comes from org.gnome.Shell.Eval (the test kit extension puts the shell in unsafe mode).
//
// Two units of length meet here: the shell's places (the pointer, its windows, its screenshot)
// are in the desktop's logical pixels, the X server's (the eyes' window, their pixels, where
// Xwayland has the pointer) in its own. They are the same where Mutter scales the X clients;
// where Xwayland runs at the monitor's pixels (the session's PLZ_SESSION_X11_SCALE), an X
// pixel is a logical one divided by the scale.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "NativeWindow.h"
#include "Pupils.h"
#include "SmoothEyes.h"
#include "Windows.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <utility>

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;
using desktop::NativeColor;
using desktop::NativeTitle;

QString uuid()
{
    return qEnvironmentVariable("PLZ_GNOME_EXTENSION_UUID");
}

// Runs the script in the shell and returns its value (the shell gives it as JSON); a script
// that throws, or an Eval that does not answer, fails the test (the value is then undefined,
// and what the caller goes on to check no longer counts).
QJsonValue eval(const QString& script)
{
    QDBusInterface shell(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                         QStringLiteral("org.gnome.Shell"));
    const QDBusMessage reply = shell.call(QStringLiteral("Eval"), script);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2 ||
        !reply.arguments().at(0).toBool()) {
        const QString why = QStringLiteral("Eval failed: %1 %2\n  in: %3")
                                .arg(reply.errorMessage(), reply.arguments().value(1).toString(), script.simplified());
        // Once is enough where a poll asks again and again.
        if (!QTest::currentTestFailed())
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        return QJsonValue::Undefined;
    }
    const QString json = reply.arguments().at(1).toString();
    if (json.isEmpty())
        return QJsonValue::Null;
    return QJsonDocument::fromJson(QStringLiteral("[%1]").arg(json).toUtf8()).array().at(0);
}

// What the shell knows of the windows, bottom to top: title, pid, X11 or not, above, out of
// the task bar (what the overview and the window switcher leave out), among the windows of a
// running application (what the application switcher and the dash show), the frame.
QJsonArray windows()
{
    const QJsonValue list = eval(QStringLiteral(R"(
        const {Meta, Shell} = plzTestkit;
        const running = Shell.AppSystem.get_default().get_running().flatMap(a => a.get_windows());
        const all = global.get_window_actors().map(a => a.meta_window);
        JSON.stringify(global.display.sort_windows_by_stacking(all).map(w => {
            const r = w.get_frame_rect();
            return {title: w.get_title(), pid: w.get_pid(),
                    x11: w.get_client_type() === Meta.WindowClientType.X11,
                    above: w.is_above(), skipTaskbar: w.skip_taskbar,
                    inApps: running.includes(w), focused: w.has_focus(),
                    rect: [r.x, r.y, r.width, r.height]};
        })))"));
    return QJsonDocument::fromJson(list.toString().toUtf8()).array();
}

// The window of that process, or of that title, as the shell lists it; empty when none.
QJsonObject shellWindow(const std::function<bool(const QJsonObject&)>& match)
{
    for (const QJsonValue& w : windows())
        if (match(w.toObject()))
            return w.toObject();
    return {};
}

QSize desktopSize()
{
    const QJsonArray size = QJsonDocument::fromJson(eval(QStringLiteral("JSON.stringify(global.display.get_size())"))
                                                        .toString().toUtf8()).array();
    return {size.at(0).toInt(), size.at(1).toInt()};
}

// X pixels per logical pixel in this session.
int x11Scale()
{
    return std::max(1, qEnvironmentVariableIntValue("PLZ_SESSION_X11_SCALE"));
}

// A logical place on the desktop as the X pixel it begins at.
QPoint toX11(QPoint logical)
{
    return logical * x11Scale();
}

// The logical pixel that an X pixel lies in.
QPoint onDesktop(QPoint x11)
{
    const int scale = x11Scale();
    return {x11.x() / scale, x11.y() / scale};
}

// The logical pixels that cover a rectangle of X pixels (with non-negative coordinates).
QRect onDesktop(const QRect& x11)
{
    return {onDesktop(x11.topLeft()), onDesktop(x11.bottomRight())};
}

QPoint pointer()
{
    const QJsonArray p = QJsonDocument::fromJson(eval(QStringLiteral("JSON.stringify(global.get_pointer())"))
                                                     .toString().toUtf8()).array();
    return {p.at(0).toInt(), p.at(1).toInt()};
}

// The unique names the extension now tells the pointer to.
QStringList watchers()
{
    const QJsonValue v = eval(QStringLiteral(
        "const e = plzTestkit.Main.extensionManager.lookup('%1');"
        "JSON.stringify(e?.stateObj?._source?.watchers ?? [])").arg(uuid()));
    QStringList names;
    for (const QJsonValue& n : QJsonDocument::fromJson(v.toString().toUtf8()).array())
        names << n.toString();
    return names;
}

bool setExtensionEnabled(bool enabled)
{
    eval(QStringLiteral("plzTestkit.Main.extensionManager.%1Extension('%2')")
             .arg(enabled ? QStringLiteral("enable") : QStringLiteral("disable"), uuid()));
    QDBusInterface source(QStringLiteral("org.gnome.Shell"),
                          QStringLiteral("/io/github/plouzavel/PointerSource"),
                          QStringLiteral("org.freedesktop.DBus.Introspectable"));
    return desktop::eventually([&] {
        const QDBusReply<QString> xml = source.call(QStringLiteral("Introspect"));
        return xml.isValid() &&
               xml.value().contains(QStringLiteral("io.github.plouzavel.PointerSource")) == enabled;
    });
}

// A remote-desktop session of Mutter's that moves the pointer by relative motion, as a
// remote-desktop client does (no screen cast needed for that).
class RemotePointer {
public:
    RemotePointer()
    {
        QDBusInterface rd(QStringLiteral("org.gnome.Mutter.RemoteDesktop"),
                          QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                          QStringLiteral("org.gnome.Mutter.RemoteDesktop"));
        const QDBusReply<QDBusObjectPath> path = rd.call(QStringLiteral("CreateSession"));
        if (!path.isValid())
            qWarning("CreateSession: %s", qPrintable(path.error().message()));
        FPath = path.value().path();
        session().call(QStringLiteral("Start"));
    }
    ~RemotePointer()
    {
        session().call(QStringLiteral("Stop"));
    }

    // Glides the pointer to the place in steps of at most 8 pixels, as a hand moves it, and
    // corrects for any rounding until the shell has it exactly there. The shell applies the
    // motions in its own time, after it has answered the calls: each round waits until the
    // pointer has come to the place (give or take the rounding of its steps) before it reads
    // what is left of the way. Read sooner, the motions still on their way would be sent again,
    // and a loaded shell would push the pointer past the place, as far as the screen's edge or
    // into the top-left corner, where the shell opens its overview over every window.
    bool moveTo(QPoint target)
    {
        const auto arrived = [&] {
            const QPoint off = pointer() - target;
            return std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
        };
        for (int round = 0; round < 50; ++round) {
            const QPoint now = pointer();
            const QPoint delta = target - now;
            if (delta.isNull())
                return true;
            const int steps = std::max(1, (std::max(std::abs(delta.x()), std::abs(delta.y())) + 7) / 8);
            for (int i = 1; i <= steps; ++i) {
                const QPointF step = QPointF(delta) / steps;
                session().call(QStringLiteral("NotifyPointerMotionRelative"), step.x(), step.y());
            }
            if (!desktop::eventually(arrived))
                break;
        }
        return pointer() == target;
    }

    // Presses and releases the left button where the pointer is.
    void click()
    {
        button(true);
        button(false);
    }
    void button(bool pressed)
    {
        constexpr int ButtonLeft = 0x110;  // evdev's BTN_LEFT
        session().call(QStringLiteral("NotifyPointerButton"), ButtonLeft, pressed);
    }

private:
    QDBusInterface session() const
    {
        return QDBusInterface(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), FPath,
                              QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"));
    }
    QString FPath;
};

// The composited desktop as the shell draws it (Shell.Screenshot), scaled to logical pixels.
// The shell's screen at that many pixels to a logical one.
QImage shellScreenshot(int pixelsPerLogical = 1)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    eval(QStringLiteral(R"(
        const {Gio, GLib, Shell} = plzTestkit;
        const stream = Gio.File.new_for_path('%1').replace(null, false, Gio.FileCreateFlags.NONE, null);
        new Shell.Screenshot().screenshot(false, stream, (o, r) => {
            try { o.screenshot_finish(r); } finally {
                stream.close(null);
                GLib.file_set_contents('%1.done', '');
            }
        }); 0)").arg(path));
    if (!desktop::eventually([&] { return QFile::exists(path + QStringLiteral(".done")); }))
        return {};
    return QImage(path).scaled(desktopSize() * pixelsPerLogical).convertToFormat(QImage::Format_RGB32);
}

// The native window, started and maximized.
class NativeWindow : public desktop::NativeWindow {
public:
    NativeWindow() : desktop::NativeWindow(qEnvironmentVariable("NATIVE_WINDOW_BIN")) {}
    // Its frame on the desktop once the shell has maximized it; empty on timeout. Its own, not
    // that of the window an earlier test closed, which the shell may list a while longer.
    QRect waitForFrame()
    {
        QRect frame;
        const bool maximized = desktop::eventually([&] {
            const QJsonObject w = shellWindow([this](const QJsonObject& o) {
                return o.value(QStringLiteral("title")).toString() == NativeTitle &&
                       o.value(QStringLiteral("pid")).toInteger() == pid();
            });
            const QJsonArray r = w.value(QStringLiteral("rect")).toArray();
            frame = QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
            // Maximized: as wide as the desktop (a window may first show at its own size).
            return !w.isEmpty() && !w.value(QStringLiteral("x11")).toBool() &&
                   frame.width() == desktopSize().width();
        });
        return maximized ? frame : QRect();
    }
};

QJsonObject eyesWindow(qint64 pid)
{
    return shellWindow([pid](const QJsonObject& o) { return o.value(QStringLiteral("pid")).toInteger() == pid; });
}

// Checks the pupils of the eyes window for the pointer at that X pixel: the X11 window's own
// pixels, read back from Xwayland. GNOME composites: the edges are blended.
void verifyPupils(const QString& window, QPoint place)
{
    const QRect client = desktop::windowGeometry(window);
    QString wrong;
    desktop::eventually([&] {
        const QImage image = desktop::screenshot(window);
        wrong = image.size() == client.size()
                    ? desktop::wrongEyes(image, {}, client.size(), {client.x(), client.y()}, {place.x(), place.y()},
                                         desktop::Edges::Blended)
                    : QStringLiteral("no image of the window");
        return wrong.isEmpty();
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("pointer at %1, %2: %3").arg(place.x()).arg(place.y()).arg(wrong)));
}


// Where Xwayland has the pointer: where it last saw it over an X11 window.
QPoint x11Pointer()
{
    const QString at = desktop::run(QStringLiteral("xdotool"), {"getmouselocation", "--shell"});
    const auto field = [&](const char* name) {
        return QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption)
            .match(at).captured(1).toInt();
    };
    return {field("X"), field("Y")};
}

// Where Xwayland has the pointer once the shell has told it of the last move: the same place
// read twice a moment apart (the shell passes its motion on to Xwayland in its own time).
QPoint settledX11Pointer()
{
    QPoint last = x11Pointer(), now;
    desktop::eventually([&] {
        QTest::qWait(100);
        now = std::exchange(last, x11Pointer());
        return now == last;
    });
    return last;
}

// The X root's size (xwininfo -root).
QSize x11RootSize()
{
    const QString root = desktop::run(QStringLiteral("xwininfo"), {"-root"});
    const auto field = [&](const char* name) {
        return QRegularExpression(QStringLiteral("\\b%1:\\s*(\\d+)").arg(QLatin1String(name))).match(root).captured(1).toInt();
    };
    return {field("Width"), field("Height")};
}

// Waits until the X root has that size: Xwayland follows the monitors' change after the shell
// has made it. Fails the test with the size it kept.
void waitForX11RootSize(QSize size)
{
    QSize root;
    QVERIFY2(desktop::eventually([&] { return (root = x11RootSize()) == size; }),
             qPrintable(QStringLiteral("the X root is %1 x %2, not %3 x %4")
                            .arg(root.width()).arg(root.height()).arg(size.width()).arg(size.height())));
}

// The session's desktop in logical pixels.
QSize sessionScreen()
{
    const QStringList screen = qEnvironmentVariable("PLZ_SESSION_SCREEN").split(u'x');
    return {screen.value(0).toInt(), screen.value(1).toInt()};
}

// Gives the monitor that scale, as the display settings do, and waits until the desktop has the
// logical size that makes.
bool setScale(int scale)
{
    const QSize pixels = sessionScreen() * std::max(1, qEnvironmentVariableIntValue("PLZ_SESSION_SCALE"));
    eval(QStringLiteral("plzTestkit.setScale(%1)").arg(scale));
    return desktop::eventually([&] { return desktopSize() == pixels / scale; });
}

// The screen locked and unlocked as the shell's shield does it (the test kit stays on through
// the lock).
bool setLocked(bool locked)
{
    eval(QStringLiteral("plzTestkit.%1()").arg(locked ? QStringLiteral("lock") : QStringLiteral("unlock")));
    return desktop::eventually([&] {
        return eval(QStringLiteral("plzTestkit.Main.sessionMode.isLocked")).toBool() == locked;
    });
}

// Whether the shell has the extension on now.
bool extensionEnabled()
{
    return eval(QStringLiteral("plzTestkit.Main.extensionManager.lookup('%1')?.state === 1").arg(uuid())).toBool();
}

// The text as a JavaScript string literal.
QString jsString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The notifications in the shell's tray: source, title, body and the labels of the actions.
QJsonArray notifications()
{
    return QJsonDocument::fromJson(eval(QStringLiteral("JSON.stringify(plzTestkit.notifications())"))
                                       .toString().toUtf8()).array();
}

// Plouzavel's notifications among them.
QJsonArray programNotifications()
{
    QJsonArray ours;
    for (const QJsonValue& n : notifications())
        if (n.toObject().value(QStringLiteral("source")).toString().contains(QLatin1String("plouzavel"), Qt::CaseInsensitive) ||
            n.toObject().value(QStringLiteral("title")).toString().contains(QLatin1String("plouzavel"), Qt::CaseInsensitive))
            ours << n;
    return ours;
}

// The programs started from here look for the extension's files where the shell found them, as
// every program of a login session does (the test session's shell gets the build's folder).
void seeTheShellsExtensions()
{
    const QString folder = eval(QStringLiteral("plzTestkit.Main.extensionManager.lookup('%1')?.path ?? ''")
                                    .arg(uuid())).toString();
    const QString tail = QStringLiteral("/gnome-shell/extensions/") + uuid();
    QVERIFY2(folder.endsWith(tail), qPrintable(folder));
    const QString data = folder.chopped(tail.size());
    QStringList dirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"))
                           .split(u':', Qt::SkipEmptyParts);
    if (!dirs.contains(data))
        qputenv("XDG_DATA_DIRS", (QStringList{data} + dirs).join(u':').toLocal8Bit());
}

// The notifications gone from the tray and the once-per-login mark from the runtime folder: the
// start of a new login session, as far as the program can tell.
void newLoginSession()
{
    eval(QStringLiteral("plzTestkit.Main.messageTray.getSources().forEach(s => s.destroy()); 0"));
    QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/plouzavel")).removeRecursively();
}

} // namespace

class TestGnomeDesktop : public QObject {
    Q_OBJECT

private slots:
    void init();
    void theX11RootSpansTheDesktop();
    void pupilsFollowOverANativeWindowAndTheEyesStayAbove();
    void theEyesBlendIntoTheNativeWindow();
    void clicksBesideTheEyesReachTheNativeWindow();
    void aDragFromAnEyeMovesTheEyes();
    void withoutTheExtensionTheProgramSaysHowToEnableIt();
    void theProgramOutlivesTheExtension();
    void aLockedScreenHandsThePupilsToX11UntilTheUnlock();
    void theMonitorsScaleChangedWhileTheProgramRuns();
    void theNotificationTurnsTheExtensionOnOncePerLogin();
    void anExtensionInstalledDuringTheSessionWaitsForTheNextLogin();
    void cleanup();
};

void TestGnomeDesktop::init()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run it through ctest, which starts its GNOME session");
    QVERIFY(setExtensionEnabled(true));
}

void TestGnomeDesktop::cleanup()
{
    // An unloaded extension back, as the next start of the shell would find it.
    // (The shell forgets an unloaded extension's object: it makes a new one from the folder.)
    eval(QStringLiteral("const m = plzTestkit.Main.extensionManager;"
                        "if (globalThis.plzUnloaded && !m.lookup('%1'))"
                        "  m.loadExtension(m.createExtensionObject('%1', plzUnloaded.dir, plzUnloaded.type));"
                        "delete globalThis.plzUnloaded").arg(uuid()));
    setExtensionEnabled(true);
}

// What the session promises: the X root spans the desktop, at the session's X pixels per
// logical pixel. A shell that dropped Xwayland's own scale would show the root as large as the
// desktop, and the tests would no longer see the program convert between the two.
void TestGnomeDesktop::theX11RootSpansTheDesktop()
{
    const QSize desktop = desktopSize();
    QCOMPARE(desktop, sessionScreen());
    QCOMPARE(x11RootSize(), desktop * x11Scale());
}

void TestGnomeDesktop::pupilsFollowOverANativeWindowAndTheEyesStayAbove()
{
    NativeWindow native;
    const QRect nativeFrame = native.waitForFrame();
    QVERIFY2(nativeFrame.isValid(), "the native window did not come up maximized");

    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QVERIFY2(desktop::eventually([&] { return !watchers().isEmpty(); }),
             "the program never asked the extension for the pointer");

    // The native window gets the focus; the eyes stay above it, out of the overview and of
    // Alt+Tab's lists.
    eval(QStringLiteral("global.get_window_actors().map(a => a.meta_window)"
                        ".find(w => w.get_title() === '%1').activate(global.get_current_time())")
             .arg(NativeTitle));
    QVERIFY(desktop::eventually([&] {
        const QJsonArray all = windows();
        int eyes = -1, nativeAt = -1;
        for (int i = 0; i < all.size(); ++i) {
            const QJsonObject o = all.at(i).toObject();
            if (o.value(QStringLiteral("pid")).toInteger() == program.pid())
                eyes = i;
            if (o.value(QStringLiteral("title")).toString() == NativeTitle && o.value(QStringLiteral("focused")).toBool())
                nativeAt = i;
        }
        return eyes >= 0 && nativeAt >= 0 && eyes > nativeAt;
    }));
    // (The shell takes in the window's states as their messages come, which may be after it
    // has shown the window: the last listing counts.)
    QJsonObject eyes;
    desktop::eventually([&] {
        eyes = eyesWindow(program.pid());
        return eyes.value(QStringLiteral("x11")).toBool() && eyes.value(QStringLiteral("above")).toBool() &&
               eyes.value(QStringLiteral("skipTaskbar")).toBool() && !eyes.value(QStringLiteral("inApps")).toBool();
    });
    QVERIFY(eyes.value(QStringLiteral("x11")).toBool());
    QVERIFY(eyes.value(QStringLiteral("above")).toBool());
    QVERIFY(eyes.value(QStringLiteral("skipTaskbar")).toBool());
    QVERIFY(!eyes.value(QStringLiteral("inApps")).toBool());

    // Over the native window, where Xwayland sees nothing of the pointer: places beside the
    // eyes on each side, near (where a pupil's place depends on every pixel) and far.
    // On the side of the eyes where the native window has room; a place that is still off it
    // or on the eyes fails the test.
    const QRect client = onDesktop(desktop::windowGeometry(window));
    const QRect area = nativeFrame.adjusted(2, 2, -2, -2);
    const bool roomRight = client.right() + 30 < area.right(), roomLeft = client.left() - 30 > area.left();
    const bool roomBelow = client.bottom() + 30 < area.bottom();
    RemotePointer remote;
    const QList<QPoint> places{
        {roomRight ? client.right() + 6 : client.left() - 6, client.center().y() + 3},
        {roomLeft ? client.left() - 7 : client.right() + 7, client.top() + 2},
        {client.center().x() - 4, roomBelow ? client.bottom() + 5 : client.top() - 5},
        {roomRight ? area.right() - 10 : area.left() + 10, roomBelow ? area.bottom() - 10 : area.top() + 10},
        {roomLeft ? area.left() + 20 : area.right() - 20, roomBelow ? area.top() + 10 : area.bottom() - 10},
    };
    for (const QPoint& place : places) {
        QVERIFY2(area.contains(place) && !client.contains(place),
                 qPrintable(QStringLiteral("no room for %1, %2 beside the eyes (%3, %4 %5 x %6) on the native window")
                                .arg(place.x()).arg(place.y()).arg(client.x()).arg(client.y())
                                .arg(client.width()).arg(client.height())));
        QVERIFY2(remote.moveTo(place), qPrintable(QStringLiteral("the pointer did not get to %1, %2 (eyes %3, %4 %5 x %6)")
                                                      .arg(place.x()).arg(place.y()).arg(client.x()).arg(client.y())
                                                      .arg(client.width()).arg(client.height())));
        verifyPupils(window, toX11(place));
        if (QTest::currentTestFailed())
            return;
    }
    // Mutter draws the eyes cut to their shape, and gives the input outside the eyes to the
    // window below: in a corner of the eyes' rectangle the native window shows and gets the
    // pointer; in the middle of an eye it is the eye's white or pupil.
    const QPoint corner = client.topLeft() + QPoint(2, 2);
    native.motions();
    QVERIFY(remote.moveTo(corner));
    QVERIFY2(desktop::eventually([&] { return !native.motions().isEmpty(); }),
             "the pointer over the corner of the eyes' rectangle did not reach the window below");
    const QImage screen = shellScreenshot();
    QVERIFY2(!screen.isNull(), "no screenshot from the shell");
    const QRect x11Client = desktop::windowGeometry(window);
    const TEyeLayout layout = desktop::defaultLayout(x11Client.size());
    const QPoint eye = onDesktop(x11Client.topLeft() + QPoint(EyeCenter(layout, 0).X, EyeCenter(layout, 0).Y));
    // (The shell's composition may round a channel by one.)
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
               std::abs(qBlue(a) - qBlue(b)) <= 3;
    };
    QVERIFY2(near(screen.pixel(corner), NativeColor), qPrintable(QColor(screen.pixel(corner)).name()));
    QVERIFY2(near(screen.pixel(eye), White) || near(screen.pixel(eye), Black),
             qPrintable(QColor(screen.pixel(eye)).name()));

    program.terminate();
    QVERIFY(program.waitForExit());
    QVERIFY2(desktop::eventually([] { return watchers().isEmpty(); }), "the extension still tells an ended program");
}

namespace {

// The program over the native window, frameless and with the white outline; its window, empty
// when it did not show.
QString startSmoothEyes(desktop::Program& program)
{
    desktop::writeWhiteOutlineStore(program, {200, 150});
    program.start();
    return program.waitForWindow();
}

} // namespace

// The shell composites the eyes' window with its alpha: the native window shows around the eyes
// and between them, and the outline's and the pupils' edges blend into what lies on either side.
void TestGnomeDesktop::theEyesBlendIntoTheNativeWindow()
{
    NativeWindow native;
    const QRect nativeFrame = native.waitForFrame();
    QVERIFY2(nativeFrame.isValid(), "the native window did not come up maximized");
    desktop::Program program;
    const QString window = startSmoothEyes(program);
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QVERIFY2(desktop::eventually([&] { return !watchers().isEmpty(); }),
             "the program never asked the extension for the pointer");
    QCOMPARE(desktop::windowDepth(window), 32);
    // In the X server's pixels, as the screen is read: the pointer on a logical pixel.
    const QRect client = desktop::windowGeometry(window);
    const QPoint place = toX11(onDesktop(QPoint{client.center().x(), client.bottom() + 60}));
    QVERIFY(nativeFrame.adjusted(2, 2, -2, -2).contains(onDesktop(place)));
    RemotePointer remote;
    QVERIFY(remote.moveTo(onDesktop(place)));
    QString wrong;
    desktop::eventually([&] {
        const QImage screen = shellScreenshot(x11Scale());
        // (The shell's composition may round a channel by one or two.)
        wrong = screen.isNull() ? QStringLiteral("no screenshot from the shell")
                                : desktop::wrongSmoothEyes(screen, client.topLeft(), client.size(), place, NativeColor, 3);
        return wrong.isEmpty();
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

namespace {

// What the shell's pointer picks at that logical place: the title and process of the window
// whose actor it is, or nothing.
QJsonObject pickedWindow(QPoint place)
{
    const QJsonValue picked = eval(QStringLiteral(R"(
        const {Clutter, Meta} = plzTestkit;
        let actor = global.stage.get_actor_at_pos(Clutter.PickMode.REACTIVE, %1, %2);
        while (actor && !(actor instanceof Meta.WindowActor))
            actor = actor.get_parent();
        const w = actor?.meta_window;
        JSON.stringify(w ? {title: w.get_title(), pid: w.get_pid()} : {}))").arg(place.x()).arg(place.y()));
    return QJsonDocument::fromJson(picked.toString().toUtf8()).object();
}

} // namespace

// The eyes take the pointer only over the eyes: a click in a corner of their rectangle or in the
// gap between them reaches the native window below, where it lands as far from the last as the
// pointer went; the eyes stay where they were and above it.
void TestGnomeDesktop::clicksBesideTheEyesReachTheNativeWindow()
{
    NativeWindow native;
    const QRect nativeFrame = native.waitForFrame();
    QVERIFY2(nativeFrame.isValid(), "the native window did not come up maximized");
    desktop::Program program;
    const QString window = startSmoothEyes(program);
    QVERIFY2(!window.isEmpty(), program.output().constData());
    const QRect client = desktop::windowGeometry(window);
    QCOMPARE(desktop::inputShape(window), desktop::eyesRegion(client.size()));

    RemotePointer remote;
    // The places in X pixels, each moved inwards to the logical pixel that lies wholly beside the
    // eyes; the native window counts in logical pixels.
    const QList<QPoint> beside = desktop::placesBesideTheEyes(client.size());
    const QList<QPoint> places{onDesktop(client.topLeft() + beside[0]) + QPoint(1, 1),
                               onDesktop(client.topLeft() + beside[3]) - QPoint(1, 1),
                               onDesktop(client.topLeft() + beside[4]),
                               onDesktop(client.topLeft() + beside[1]) + QPoint(-1, 1)};
    std::optional<std::pair<QPoint, QPoint>> first;  // the first click's place, and where it landed
    for (const QPoint& place : places) {
        QVERIFY2(remote.moveTo(place), qPrintable(QStringLiteral("the pointer did not get to %1, %2").arg(place.x()).arg(place.y())));
        // The shell takes in the eyes' input shape in its own time after the window shows: the
        // click waits until the shell's own pick gives the spot to the window below. Mutter 43
        // never does: it gives an X11 window the pointer over its whole rectangle.
        QJsonObject picked;
        if (!desktop::eventually([&] {
                picked = pickedWindow(place);
                return picked.value(QStringLiteral("pid")).toInteger() == native.pid();
            })) {
            if (picked.value(QStringLiteral("pid")).toInteger() == program.pid())
                QSKIP("the shell gives the eyes' window the pointer beside the eyes: it does not route by an X11 "
                      "window's input shape");
            QFAIL(qPrintable(QStringLiteral("the shell picks %1 at %2, %3")
                                 .arg(QString::fromUtf8(QJsonDocument(picked).toJson(QJsonDocument::Compact)))
                                 .arg(place.x()).arg(place.y())));
        }
        native.presses();
        remote.click();
        QStringList presses;
        QVERIFY2(desktop::eventually([&] { return !(presses = native.presses()).isEmpty(); }),
                 qPrintable(QStringLiteral("a click at %1, %2 did not reach the window below").arg(place.x()).arg(place.y())));
        const QStringList xy = presses.last().split(u' ');
        const QPoint pressed(xy.value(1).toInt(), xy.value(2).toInt());
        if (!first) {
            first = {place, pressed};
            continue;
        }
        QCOMPARE(pressed - first->second, place - first->first);
    }
    QCOMPARE(desktop::windowGeometry(window), client);
    const QJsonArray all = windows();
    QVERIFY2(!all.isEmpty() && all.last().toObject().value(QStringLiteral("pid")).toInteger() == program.pid(),
             "the native window covers the eyes after the clicks on it");
}

// A drag from an eye moves the eyes with the pointer, step by step and to the end of its way,
// and the press stays with the eyes.
void TestGnomeDesktop::aDragFromAnEyeMovesTheEyes()
{
    NativeWindow native;
    QVERIFY2(native.waitForFrame().isValid(), "the native window did not come up maximized");
    desktop::Program program;
    const QString window = startSmoothEyes(program);
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QVERIFY2(desktop::eventually([&] { return !watchers().isEmpty(); }),
             "the program never asked the extension for the pointer");
    const QRect client = desktop::windowGeometry(window);
    const QPoint press = onDesktop(client.topLeft() + QPoint(client.width() / 4, client.height() / 2));
    RemotePointer remote;
    QVERIFY(remote.moveTo(press));
    native.presses();
    QRect moved;
    const auto at = [&](QPoint step) {
        return desktop::eventually([&] { return (moved = desktop::windowGeometry(window)) == client.translated(toX11(step)); });
    };
    const auto where = [&] {
        return QStringLiteral("window at %1,%2, from %3,%4").arg(moved.x()).arg(moved.y()).arg(client.x()).arg(client.y());
    };
    const QList<QPoint> steps{{8, 4}, {22, 14}, {46, 32}, {60, 40}};
    for (int attempt = 1;; ++attempt) {
        remote.button(true);
        QVERIFY(remote.moveTo(press + steps[0]));
        if (at(steps[0]))
            break;
        remote.button(false);
        // Now and then Mutter 43 gives the unfocused eyes the focus at the press but never passes
        // the press on (the program hears nothing of it, and the window stays put); the next
        // press reaches them.
        QVERIFY2(attempt == 1 && moved == client,
                 qPrintable(QStringLiteral("at the step %1,%2: %3").arg(steps[0].x()).arg(steps[0].y()).arg(where())));
        qInfo("the first press did not reach the eyes: pressed again");
        QVERIFY(remote.moveTo(press));
    }
    for (const QPoint step : steps.mid(1)) {
        QVERIFY2(remote.moveTo(press + step), qPrintable(QStringLiteral("the pointer did not get to %1, %2")
                                                             .arg(press.x() + step.x()).arg(press.y() + step.y())));
        if (!at(step)) {
            remote.button(false);
            QFAIL(qPrintable(QStringLiteral("at the step %1,%2: %3").arg(step.x()).arg(step.y()).arg(where())));
        }
    }
    remote.button(false);
    // The release moves nothing, and the eyes stay put after it.
    QTest::qWait(300);
    QVERIFY2(at({60, 40}), qPrintable(where()));
    QVERIFY2(native.presses().isEmpty(), "the press on the eye reached the window below");
}

void TestGnomeDesktop::withoutTheExtensionTheProgramSaysHowToEnableIt()
{
    QVERIFY(setExtensionEnabled(false));
    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    const QString hint = QStringLiteral("gnome-extensions enable ") + uuid();
    program.terminate();
    QVERIFY(program.waitForExit());
    const QStringList lines = QString::fromLocal8Bit(program.output()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 1 && lines.at(0).contains(hint), qPrintable(lines.join(u'\n')));
}

void TestGnomeDesktop::theProgramOutlivesTheExtension()
{
    NativeWindow native;
    QVERIFY(native.waitForFrame().isValid());
    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QVERIFY(desktop::eventually([&] { return !watchers().isEmpty(); }));

    RemotePointer remote;
    const QRect client = desktop::windowGeometry(window);
    const QRect eyes = onDesktop(client);
    const QPoint first{eyes.right() + 20, eyes.bottom() + 20};
    QVERIFY(remote.moveTo(first));
    verifyPupils(window, toX11(first));

    // Turned off, as the shell does at a screen lock: what the X server sees counts at once, not
    // the last place told, so over the eyes themselves the pupils follow the pointer.
    QVERIFY(setExtensionEnabled(false));
    const TEyeLayout layout = ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1);
    // Near the white's right edge, where the pupil lies as far right as it goes whichever pixel
    // of that edge the X server counts the pointer in.
    const TRect white = WhiteBox(layout, 0);
    const QPoint overEye = client.topLeft() + QPoint(white.Right - (white.Right - white.Left) / 8,
                                                     (white.Top + white.Bottom) / 2);
    QVERIFY(remote.moveTo(onDesktop(overEye)));
    QVERIFY(desktop::pointerOver(window));
    // Where the X server counts the pointer, which may be a pixel off the shell's place (and
    // off the X pixel asked for by as much as a logical pixel holds).
    QPoint overEyeSeen;
    desktop::eventually([&] { return ((overEyeSeen = settledX11Pointer()) - overEye).manhattanLength() <= 2 * x11Scale(); });
    QVERIFY2((overEyeSeen - overEye).manhattanLength() <= 2 * x11Scale(),
             qPrintable(QStringLiteral("%1, %2").arg(overEyeSeen.x()).arg(overEyeSeen.y())));
    verifyPupils(window, overEyeSeen);

    // On again, as at the unlock: the program watches again without a restart, and the pupils
    // follow over the native window.
    QVERIFY(setExtensionEnabled(true));
    QVERIFY2(desktop::eventually([&] { return !watchers().isEmpty(); }), "the program did not watch again");
    const QPoint second{eyes.left() - 30, eyes.top() - 20};
    QVERIFY(remote.moveTo(second));
    verifyPupils(window, toX11(second));

    // Turned off, then unloaded as its removal does, with the program running: the program
    // keeps going, with the pupils on what X11 shows, at once and as the pointer moves on across
    // the eyes to a place over the native window.
    QVERIFY(setExtensionEnabled(false));
    verifyPupils(window, settledX11Pointer());
    eval(QStringLiteral("const m = plzTestkit.Main.extensionManager;"
                        "globalThis.plzUnloaded = m.lookup('%1'); m.unloadExtension(plzUnloaded)").arg(uuid()));
    QVERIFY(remote.moveTo(first));
    const QPoint seen = settledX11Pointer();
    QVERIFY2(client.contains(seen), "the pointer's way did not cross the eyes");
    verifyPupils(window, seen);
    QCOMPARE(program.pid() > 0 && desktop::visibleWindows(program.pid()).contains(window), true);

    program.terminate();
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestGnomeDesktop::aLockedScreenHandsThePupilsToX11UntilTheUnlock()
{
    NativeWindow native;
    const QRect nativeFrame = native.waitForFrame();
    QVERIFY(nativeFrame.isValid());
    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QVERIFY(desktop::eventually([&] { return !watchers().isEmpty(); }));

    // Across the eyes, where X11 sees the pointer, to a place over the native window, where only
    // the extension does.
    RemotePointer remote;
    const QRect client = desktop::windowGeometry(window);
    const QRect eyes = onDesktop(client);
    const QRect area = nativeFrame.adjusted(2, 2, -2, -2);
    const QPoint left{eyes.left() - 40, eyes.center().y()};
    const QPoint right{eyes.right() + 40, eyes.center().y() + 10};
    QVERIFY2(area.contains(left) && area.contains(right), "the eyes are too near the screen's edge");
    QVERIFY(remote.moveTo(left));
    QVERIFY(remote.moveTo(right));
    verifyPupils(window, toX11(right));
    const QPoint seen = settledX11Pointer();
    QVERIFY2(client.contains(seen), "the pointer's way did not cross the eyes");

    // Locked: the shell turns the extension off, and the pupils turn to what X11 shows without
    // waiting for a move. (Unlocked again whatever happens, for the tests that follow.)
    const auto unlockAtEnd = qScopeGuard([] {
        if (eval(QStringLiteral("plzTestkit.Main.sessionMode.isLocked")).toBool())
            setLocked(false);
    });
    QVERIFY(setLocked(true));
    QVERIFY2(desktop::eventually([] { return !extensionEnabled(); }),
             "the extension stays on while the screen is locked");
    verifyPupils(window, seen);

    // Unlocked: the extension is back, the program asks it again, and eyes that went to sleep
    // while the pointer rested wake at its next move over the native window.
    QVERIFY(setLocked(false));
    QVERIFY2(desktop::eventually([&] { return !watchers().isEmpty(); }),
             "the program did not ask the extension again after the unlock");
    QTest::qWait(500);
    const QPoint below{eyes.center().x() + 15, eyes.bottom() + 30};
    QVERIFY(area.contains(below));
    QVERIFY(remote.moveTo(below));
    verifyPupils(window, toX11(below));
    QVERIFY(x11Pointer() != toX11(below));

    program.terminate();
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitCode(), 0);
}

// The user changes the monitor's scale from 2 to 1 with the program running: the desktop's
// logical size doubles, and the X root's size changes with it where Mutter scales the X clients,
// or keeps the monitor's pixels where they scale themselves. Either way an X pixel is a logical
// one at scale 1, and the program converts by the sizes of now, not of its start. Back at 2, it
// converts by those again.
void TestGnomeDesktop::theMonitorsScaleChangedWhileTheProgramRuns()
{
    const int sessionScale = qEnvironmentVariableIntValue("PLZ_SESSION_SCALE");
    if (sessionScale < 2)
        QSKIP("the session's monitor is at scale 1");
    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QVERIFY(desktop::eventually([&] { return !watchers().isEmpty(); }));
    RemotePointer remote;
    // Below the eyes, over a native window opened at this scale, with that many X pixels to a
    // logical one. (Mutter need not maximize again a window it had maximized before.)
    const auto besideTheEyes = [&](int x11PerLogical) {
        NativeWindow native;
        const QRect frame = native.waitForFrame();
        QVERIFY2(frame.isValid(), "the native window did not come up maximized");
        const QRect x11 = desktop::windowGeometry(window);
        const QRect eyes(x11.topLeft() / x11PerLogical, x11.size() / x11PerLogical);
        const QPoint place{eyes.center().x() + 10, eyes.bottom() + 25};
        QVERIFY2(frame.adjusted(2, 2, -2, -2).contains(place), "no room below the eyes on the native window");
        QVERIFY2(remote.moveTo(place), qPrintable(QStringLiteral("%1, %2").arg(place.x()).arg(place.y())));
        verifyPupils(window, place * x11PerLogical);
    };
    {
        const auto backAtTheSessionsScale = qScopeGuard([&] { setScale(sessionScale); });
        QVERIFY(setScale(1));
        waitForX11RootSize(desktopSize());
        if (QTest::currentTestFailed())
            return;
        besideTheEyes(1);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(desktopSize(), sessionScreen());
    waitForX11RootSize(sessionScreen() * x11Scale());
    if (QTest::currentTestFailed())
        return;
    besideTheEyes(x11Scale());

    program.terminate();
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitCode(), 0);
}

void TestGnomeDesktop::theNotificationTurnsTheExtensionOnOncePerLogin()
{
    seeTheShellsExtensions();
    QVERIFY(setExtensionEnabled(false));
    newLoginSession();
    NativeWindow native;
    const QRect nativeFrame = native.waitForFrame();
    QVERIFY(nativeFrame.isValid());

    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QJsonArray told;
    QVERIFY2(desktop::eventually([&] { return !(told = programNotifications()).isEmpty(); }),
             qPrintable(QJsonDocument(notifications()).toJson()));
    QCOMPARE(told.size(), 1);
    const QJsonObject notification = told.at(0).toObject();
    const QJsonArray actions = notification.value(QStringLiteral("actions")).toArray();
    QVERIFY2(actions.size() == 1, qPrintable(QJsonDocument(notification).toJson()));
    QVERIFY(!notification.value(QStringLiteral("body")).toString().isEmpty());

    // A second start in the same login session tells nothing more than its one line.
    {
        desktop::Program second;
        second.start();
        QVERIFY(!second.waitForWindow().isEmpty());
        QVERIFY(desktop::eventually([&] {
            QTest::qWait(50);  // (the output is read as events come)
            return second.output().contains("gnome-extensions enable");
        }));
        QTest::qWait(1000);
        second.terminate();
        QVERIFY(second.waitForExit());
    }
    QCOMPARE(programNotifications().size(), 1);

    // The action turns the extension on; the running program asks it for the pointer and its
    // pupils follow over the native window, without a restart.
    QVERIFY(eval(QStringLiteral("plzTestkit.invokeNotificationAction(%1, %2)")
                     .arg(jsString(notification.value(QStringLiteral("title")).toString()),
                          jsString(actions.at(0).toString())))
                .toBool());
    QVERIFY2(desktop::eventually([] { return extensionEnabled(); }),
             "the notification's action did not turn the extension on");
    QVERIFY2(desktop::eventually([&] { return !watchers().isEmpty(); }),
             "the program did not ask the extension once it was on");
    const QRect eyes = onDesktop(desktop::windowGeometry(window));
    const QRect area = nativeFrame.adjusted(2, 2, -2, -2);
    const QPoint place{eyes.center().x() - 10, eyes.top() > area.top() + 40 ? eyes.top() - 25 : eyes.bottom() + 25};
    RemotePointer remote;
    QVERIFY(remote.moveTo(place));
    verifyPupils(window, toX11(place));

    program.terminate();
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitCode(), 0);
}

void TestGnomeDesktop::anExtensionInstalledDuringTheSessionWaitsForTheNextLogin()
{
    // Unknown to the shell, as one installed while it runs: the notification says it takes
    // effect at the next login, and offers no action.
    seeTheShellsExtensions();
    QVERIFY(setExtensionEnabled(false));
    eval(QStringLiteral("const m = plzTestkit.Main.extensionManager;"
                        "globalThis.plzUnloaded = m.lookup('%1'); m.unloadExtension(plzUnloaded)").arg(uuid()));
    newLoginSession();
    desktop::Program program;
    program.start();
    QVERIFY2(!program.waitForWindow().isEmpty(), program.output().constData());
    QJsonArray told;
    QVERIFY2(desktop::eventually([&] { return !(told = programNotifications()).isEmpty(); }),
             qPrintable(QJsonDocument(notifications()).toJson()));
    QCOMPARE(told.size(), 1);
    const QJsonObject notification = told.at(0).toObject();
    QVERIFY2(notification.value(QStringLiteral("actions")).toArray().isEmpty(),
             qPrintable(QJsonDocument(notification).toJson()));
    QVERIFY2(notification.value(QStringLiteral("body")).toString().contains(QLatin1String("login")),
             qPrintable(QJsonDocument(notification).toJson()));
    program.terminate();
    QVERIFY(program.waitForExit());
}

QTEST_MAIN(TestGnomeDesktop)
#include "tst_gnome_desktop.moc"
