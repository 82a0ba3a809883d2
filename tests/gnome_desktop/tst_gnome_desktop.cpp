// The real program under GNOME Shell (Wayland, headless), on Mutter's Xwayland, with the
// project's extension enabled: the pupils follow the pointer over a native Wayland window, the
// eyes stay above it and out of the shell's window lists, the program says how to turn the
// extension on where it is off, and it outlives the extension. The pointer moves through
// Mutter's remote-desktop interface, as a remote-desktop client moves it; what the shell sees
// comes from org.gnome.Shell.Eval (the test kit extension puts the shell in unsafe mode).

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "NativeWindow.h"
#include "Pupils.h"
#include "Windows.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
    // corrects for any rounding until the shell has it exactly there.
    bool moveTo(QPoint target)
    {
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
        }
        return pointer() == target;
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
QImage shellScreenshot()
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
    return QImage(path).scaled(desktopSize()).convertToFormat(QImage::Format_RGB32);
}

// The native window, started and maximized.
class NativeWindow : public desktop::NativeWindow {
public:
    NativeWindow() : desktop::NativeWindow(qEnvironmentVariable("NATIVE_WINDOW_BIN")) {}
    // Its frame on the desktop once the shell has maximized it; empty on timeout.
    QRect waitForFrame()
    {
        QRect frame;
        const bool maximized = desktop::eventually([&] {
            const QJsonObject w = shellWindow([](const QJsonObject& o) {
                return o.value(QStringLiteral("title")).toString() == NativeTitle;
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

// Checks the pupils of the eyes window for the pointer at that place on the desktop: the X11
// window's own pixels, read back from Xwayland. GNOME composites: the edges are blended.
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

} // namespace

class TestGnomeDesktop : public QObject {
    Q_OBJECT

private slots:
    void init();
    void pupilsFollowOverANativeWindowAndTheEyesStayAbove();
    void withoutTheExtensionTheProgramSaysHowToEnableIt();
    void theProgramOutlivesTheExtension();
    void cleanup();
};

void TestGnomeDesktop::init()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under scripts/gnome-shell.sh");
    QVERIFY(setExtensionEnabled(true));
}

void TestGnomeDesktop::cleanup()
{
    // An unloaded extension back, as the next start of the shell would find it.
    eval(QStringLiteral("const m = plzTestkit.Main.extensionManager;"
                        "if (globalThis.plzUnloaded && !m.lookup('%1')) m.loadExtension(plzUnloaded);"
                        "delete globalThis.plzUnloaded").arg(uuid()));
    setExtensionEnabled(true);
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
    const QJsonObject eyes = eyesWindow(program.pid());
    QVERIFY(eyes.value(QStringLiteral("x11")).toBool());
    QVERIFY(eyes.value(QStringLiteral("above")).toBool());
    QVERIFY(eyes.value(QStringLiteral("skipTaskbar")).toBool());
    QVERIFY(!eyes.value(QStringLiteral("inApps")).toBool());

    // Over the native window, where Xwayland sees nothing of the pointer: places beside the
    // eyes on each side, near (where a pupil's place depends on every pixel) and far.
    // On the side of the eyes where the native window has room; a place that is still off it
    // or on the eyes fails the test.
    const QRect client = desktop::windowGeometry(window);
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
        verifyPupils(window, place);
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
    const TEyeLayout layout = desktop::defaultLayout(client.size());
    const QPoint eye = client.topLeft() + QPoint(EyeCenter(layout, 0).X, EyeCenter(layout, 0).Y);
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
    const QPoint first{client.right() + 20, client.bottom() + 20};
    QVERIFY(remote.moveTo(first));
    verifyPupils(window, first);

    // Turned off, then unloaded as its removal does, with the program running and the pointer
    // moving on: the program keeps going, with the pupils where they were last told.
    QVERIFY(setExtensionEnabled(false));
    eval(QStringLiteral("const m = plzTestkit.Main.extensionManager;"
                        "globalThis.plzUnloaded = m.lookup('%1'); m.unloadExtension(plzUnloaded)").arg(uuid()));
    QVERIFY(remote.moveTo({client.left() - 30, client.top() - 20}));
    QTest::qWait(500);
    verifyPupils(window, first);
    QCOMPARE(program.pid() > 0 && desktop::visibleWindows(program.pid()).contains(window), true);

    program.terminate();
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(TestGnomeDesktop)
#include "tst_gnome_desktop.moc"
