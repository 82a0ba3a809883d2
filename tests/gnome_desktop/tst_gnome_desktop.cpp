// The real program under GNOME Shell (Wayland, headless), on Mutter's Xwayland, with the
// project's extension enabled: the pupils follow the pointer over a native Wayland window, the
// eyes stay above it and out of the shell's window lists, the program says how to turn the
// extension on where it is off, and it outlives the extension. The pointer moves through
// Mutter's remote-desktop interface, as a remote-desktop client moves it; what the shell sees
// comes from org.gnome.Shell.Eval (the test kit extension puts the shell in unsafe mode).

#include "DesktopSession.h"
#include "EyeGeometry.h"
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
const QString NativeTitle = QStringLiteral("plouzavel-native");
constexpr QRgb NativeColor = 0xFF20A040;  // native_window's colour

QString uuid()
{
    return qEnvironmentVariable("PLZ_GNOME_EXTENSION_UUID");
}

// Runs the script in the shell and returns its value (the shell gives it as JSON); a script
// that throws fails the test.
QJsonValue eval(const QString& script)
{
    QDBusInterface shell(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                         QStringLiteral("org.gnome.Shell"));
    const QDBusMessage reply = shell.call(QStringLiteral("Eval"), script);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2 ||
        !reply.arguments().at(0).toBool()) {
        qWarning("Eval failed: %s\n  %s", qPrintable(reply.errorMessage()),
                 qPrintable(reply.arguments().value(1).toString()));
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

// The pixels of the region, given in the image's coordinates, not in the colour; a few.
QString Wrong(const QImage& image, const QRegion& region, QRgb color)
{
    QStringList wrong;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (image.pixel(x, y) != color && wrong.size() < 5)
                    wrong << QStringLiteral("(%1, %2)").arg(x).arg(y);
    return wrong.join(u' ');
}

// The native window, started and maximized.
class NativeWindow {
public:
    NativeWindow()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        FProcess.setProcessEnvironment(env);
        FProcess.start(qEnvironmentVariable("NATIVE_WINDOW_BIN"), {});
    }
    ~NativeWindow()
    {
        FProcess.terminate();
        FProcess.waitForFinished(5000);
    }
    // Its frame on the desktop once the shell has maximized it; empty on timeout.
    QRect waitForFrame()
    {
        QRect frame;
        desktop::eventually([&] {
            const QJsonObject w = shellWindow([](const QJsonObject& o) {
                return o.value(QStringLiteral("title")).toString() == NativeTitle;
            });
            const QJsonArray r = w.value(QStringLiteral("rect")).toArray();
            frame = QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
            // Maximized: as wide as the desktop (a window may first show at its own size).
            return !w.isEmpty() && !w.value(QStringLiteral("x11")).toBool() &&
                   frame.width() == desktopSize().width();
        });
        return frame;
    }
    // The motions it has had since the last call, as "motion X Y" lines.
    QStringList motions()
    {
        FProcess.waitForReadyRead(100);
        return QString::fromLatin1(FProcess.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    QProcess::ProcessState state() const { return FProcess.state(); }

private:
    QProcess FProcess;
};

QJsonObject eyesWindow(qint64 pid)
{
    return shellWindow([pid](const QJsonObject& o) { return o.value(QStringLiteral("pid")).toInteger() == pid; });
}

// Checks the pupils of the eyes window for the pointer at that place on the desktop: the X11
// window's own pixels, read back from Xwayland.
void verifyPupils(const QString& window, QPoint place)
{
    const QRect client = desktop::windowGeometry(window);
    const TEyeLayout layout = ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1);
    const TPoint origin{client.x(), client.y()};
    const TPoint at{place.x(), place.y()};
    QRegion pupils, whites;
    for (int eye : {0, 1}) {
        pupils += EllipseRegion(PupilBox(layout, eye, origin, at));
        whites += EllipseRegion(WhiteBox(layout, eye));
    }
    QString wrongPupils, wrongWhites;
    desktop::eventually([&] {
        const QImage image = desktop::screenshot(window);
        if (image.size() != client.size()) {
            wrongPupils = QStringLiteral("no image of the window");
            return false;
        }
        wrongPupils = Wrong(image, pupils, Black);
        wrongWhites = Wrong(image, whites - pupils, White);
        return wrongPupils.isEmpty() && wrongWhites.isEmpty();
    });
    QVERIFY2(wrongPupils.isEmpty(), qPrintable(QStringLiteral("pointer at %1, %2: pupil pixels not black: %3")
                                                   .arg(place.x()).arg(place.y()).arg(wrongPupils)));
    QVERIFY2(wrongWhites.isEmpty(), qPrintable(QStringLiteral("pointer at %1, %2: white pixels not white: %3")
                                                   .arg(place.x()).arg(place.y()).arg(wrongWhites)));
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
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run it through ctest, which starts its GNOME session");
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
    const QRect client = desktop::windowGeometry(window);
    const QRect area = nativeFrame.adjusted(2, 2, -2, -2);
    RemotePointer remote;
    QList<QPoint> places{
        {client.right() + 6, client.center().y() + 3},
        {client.left() - 7, client.top() + 2},
        {client.center().x() - 4, client.bottom() + 5},
        {area.right() - 10, area.bottom() - 10},
        {area.left() + 20, area.top() + 10},
    };
    for (const QPoint& place : places) {
        if (!area.contains(place) || client.contains(place))
            continue;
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
    const TEyeLayout layout = ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1);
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
