// How the real program ends when nobody chose to end it: a signal or the end of the session
// with a save that fails, the X server going away under it, a display that cannot be reached
// after all; and the windows it may not lose, since it has no taskbar button to bring them back.

#include "DesktopSession.h"
#include "StoredNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace desktop;

namespace {

constexpr int WAIT_MS = 20000;

const QByteArray KeyLine = "[HKEY_CURRENT_USER" + SettingsKey.toLatin1() + "]";

QString Folder(const Program& program)
{
    return program.configHome() + QStringLiteral("/plouzavel");
}

void WriteStore(const Program& program, const QByteArray& values)
{
    QFile file(program.storePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("REGEDIT4\n\n" + KeyLine + '\n' + values);
}

QByteArray ReadStore(const Program& program)
{
    QFile file(program.storePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
}

QString MainWindow(const Program& program)
{
    return program.waitForWindow([](const QString& id) { return !isDialog(id); }, WAIT_MS);
}

// Drags with the left button from a point of the left eye by the given distance.
void DragEyes(const QString& window, QPoint by)
{
    const QRect client = windowGeometry(window);
    const QPoint from(client.x() + client.width() / 4, client.y() + client.height() / 2);
    movePointer(from.x(), from.y());
    xdotool({"mousedown", "1"});
    for (int step = 1; step <= 5; ++step)
        movePointer(from.x() + by.x() * step / 5, from.y() + by.y() * step / 5);
    xdotool({"mouseup", "1"});
}

// A folder that is its own small file system, unmounted when the test ends.
class TMount {
public:
    explicit TMount(const QString& path) : FPath(QFile::encodeName(path))
    {
        FMounted = ::mount("tmpfs", FPath.constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        if (!FMounted)
            FError = QByteArray("mounting a small file system failed: ") + std::strerror(errno);
    }
    ~TMount()
    {
        if (FMounted)
            ::umount2(FPath.constData(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    // Why the mount failed.
    const char* Error() const { return FError.constData(); }
    // Fills what is left of it.
    void Fill() const
    {
        QFile filler(QString::fromLocal8Bit(FPath) + QStringLiteral("/filler"));
        if (filler.open(QIODevice::WriteOnly))
            while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
            }
    }
    bool MakeReadOnly() const
    {
        return ::mount("tmpfs", FPath.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray FPath;
    bool FMounted = false;
    QByteArray FError;
};

// An X server of the test's own, with openbox, which the test may stop at will. Ready once the
// server answers and openbox manages it; Error says otherwise what went wrong.
class TPrivateDisplay {
public:
    TPrivateDisplay()
    {
        // -noreset: the probes below come and go before openbox connects, and a server that
        // resets as its last client leaves turns openbox away.
        FServer.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                                               "tcp", "-noreset", "+extension", "SHAPE"});
        if (!FServer.waitForStarted(5000) || !FServer.waitForReadyRead(20000)) {
            FError = QStringLiteral("Xvfb did not start");
            return;
        }
        const QString name = ':' + QString::fromLatin1(FServer.readAllStandardOutput().trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        FWindowManager.setProcessEnvironment(env);
        FWindowManager.setProcessChannelMode(QProcess::MergedChannels);
        FWindowManager.start(QStringLiteral("openbox"), {"--sm-disable"});
        if (!FWindowManager.waitForStarted(5000)) {
            FError = QStringLiteral("openbox did not start");
            return;
        }
        const auto xprop = [&](const QStringList& args) {
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(QStringLiteral("xprop"), args);
            return process.waitForFinished(5000) ? QString::fromLocal8Bit(process.readAllStandardOutput()) : QString();
        };
        // Managing once it names itself on its check window and lists what it supports.
        const bool managing = eventually([&] {
            if (FWindowManager.state() == QProcess::NotRunning)
                return true;
            const QString check = xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).section(u'#', 1).trimmed();
            return !check.isEmpty() && xprop({"-id", check, "_NET_WM_NAME"}).contains(u'"')
                   && xprop({"-root", "_NET_SUPPORTED"}).contains(QStringLiteral("_NET_WM_STATE"));
        }, WAIT_MS);
        if (!managing || FWindowManager.state() == QProcess::NotRunning) {
            FError = QStringLiteral("openbox did not take over %1: %2")
                         .arg(name, QString::fromLocal8Bit(FWindowManager.readAll()));
            return;
        }
        FName = name;
    }
    ~TPrivateDisplay()
    {
        Stop();
        FWindowManager.kill();
        FWindowManager.waitForFinished(5000);
    }
    QString Name() const { return FName; }
    QString Error() const { return FError; }
    void Stop()
    {
        FServer.terminate();
        FServer.waitForFinished(10000);
    }

private:
    QProcess FServer;
    QProcess FWindowManager;
    QString FName;
    QString FError;
};

// Makes the test's own tools and the program it starts use another display, for one scope.
class TUseDisplay {
public:
    explicit TUseDisplay(const QString& name) : FOld(qgetenv("DISPLAY")) { qputenv("DISPLAY", name.toLatin1()); }
    ~TUseDisplay() { qputenv("DISPLAY", FOld); }

private:
    QByteArray FOld;
};

// A display that serves connections like the test's X server, forwarding them to it, and
// refuses them after a client leaves: for good, as if the server had gone away, or for a few
// seconds once the last client has left, as an X server does while it resets.
class TProxyDisplay {
public:
    enum TMode { GoneWhenAClientLeaves, ResetsWhenTheLastLeaves };

    explicit TProxyDisplay(TMode mode) : FMode(mode)
    {
        const QString real = QString::fromLocal8Bit(qgetenv("DISPLAY")).section(u':', 1).section(u'.', 0, 0);
        FServerPath = "/tmp/.X11-unix/X" + real.toLatin1();
        for (int n = 900; n < 1000 && FName.isEmpty(); ++n) {
            const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(n);
            if (QFile::exists(QString::fromLatin1(path)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            FListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = Address(path);
            if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && ::listen(FListener, 8) == 0) {
                FPath = path;
                FName = ':' + QString::number(n);
            } else {
                ::close(FListener);
                FListener = -1;
            }
        }
        if (!FName.isEmpty())
            FThread = std::thread([this] { Serve(); });
    }
    ~TProxyDisplay()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        for (const int socket : FSockets)
            ::shutdown(socket, SHUT_RDWR);
        for (std::thread& pump : FPumps)
            pump.join();
        for (const int socket : FSockets)
            ::close(socket);
        if (FListener >= 0)
            ::close(FListener);
        ::unlink(FPath.constData());
    }
    QString Name() const { return FName; }
    int Refused() const { return FRefused; }
    // Clients accepted but closed again, since the real server did not answer.
    int Unreachable() const { return FUnreachable; }

private:
    static sockaddr_un Address(const QByteArray& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
        return address;
    }

    // Connects to the test's X server as its clients do: by its abstract socket, else by the
    // file, which another server on this machine may have taken away (the program and the test's
    // own tools would not notice). -1 when neither answers.
    int ConnectToServer() const
    {
        for (const bool abstract : {true, false}) {
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = Address(FServerPath);
            socklen_t length = sizeof address;
            if (abstract) {
                std::memmove(address.sun_path + 1, address.sun_path, sizeof address.sun_path - 1);
                address.sun_path[0] = '\0';
                length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + FServerPath.size());
            }
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), length) == 0)
                return server;
            ::close(server);
        }
        return -1;
    }

    // Accepts clients; each served one gets a connection to the real server and a thread per
    // direction that copies until either side closes.
    void Serve()
    {
        while (!FStop) {
            pollfd listener{FListener, POLLIN, 0};
            if (::poll(&listener, 1, 100) <= 0)
                continue;
            const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (Refusing()) {
                ::close(client);
                ++FRefused;
                continue;
            }
            const int server = ConnectToServer();
            if (server < 0) {
                ::close(client);
                ++FUnreachable;
                continue;
            }
            std::lock_guard lock(FMutex);
            ++FOpen;
            FSockets.insert(FSockets.end(), {client, server});
            auto closed = std::make_shared<std::atomic<bool>>(false);
            FClients.push_back({client, closed});
            for (const auto& [from, to] : {std::pair{client, server}, std::pair{server, client}})
                FPumps.emplace_back([this, from, to, closed] { Pump(from, to, *closed); });
        }
    }

    void Pump(int from, int to, std::atomic<bool>& closed)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got <= 0 || ::write(to, buffer, size_t(got)) != got)
                break;
        }
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
        std::lock_guard lock(FMutex);
        Left(closed);
    }

    // A served client is gone (once for each); FMutex held.
    void Left(std::atomic<bool>& closed)
    {
        if (closed.exchange(true))
            return;
        FGone = FGone || FMode == GoneWhenAClientLeaves;
        if (--FOpen == 0)
            FResetting.start();
    }

    // Whether a new client is turned away. A client that hung up before this one came has left,
    // whether or not its pump has seen the end of its stream yet.
    bool Refusing()
    {
        std::lock_guard lock(FMutex);
        for (auto& [socket, closed] : FClients) {
            pollfd hangUp{socket, POLLRDHUP, 0};
            if (!*closed && ::poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                Left(*closed);
        }
        return FGone || (FResetting.isValid() && FResetting.elapsed() < 3000);
    }

    const TMode FMode;
    QByteArray FServerPath;
    QByteArray FPath;
    QString FName;
    int FListener = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRefused{0};
    std::atomic<int> FUnreachable{0};
    std::mutex FMutex;
    std::vector<std::thread> FPumps;
    std::vector<int> FSockets;
    std::vector<std::pair<int, std::shared_ptr<std::atomic<bool>>>> FClients;
    int FOpen = 0;
    bool FGone = false;
    QElapsedTimer FResetting;
};

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr uint minimizeFunction = 0x8, maximizeFunction = 0x10, closeFunction = 0x20;
constexpr uint minimizeDecoration = 0x20, maximizeDecoration = 0x40;

QList<uint> MotifHints(const QString& window)
{
    QList<uint> hints;
    for (const QString& field : windowProperty(window, QStringLiteral("_MOTIF_WM_HINTS")).split(u','))
        hints << field.trimmed().toUInt(nullptr, 16);
    return hints;
}

QStringList Lines(const QByteArray& output)
{
    return QString::fromLocal8Bit(output).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TEndsDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unattendedEndWithAFailedSaveIsOneLine_data();
    void unattendedEndWithAFailedSaveIsOneLine();
    void endTheUserChoseKeepsTheErrorBox_data();
    void endTheUserChoseKeepsTheErrorBox();
    void displayGoneKeepsTheLastPlace_data();
    void displayGoneKeepsTheLastPlace();
    void displayGoneDuringStartUpStoresNothing();
    void startsOnAServerThatResets();
    void displayLostAfterTheCheckIsOneLine();
    void dialogHasACloseBoxOnly();

private:
    QTemporaryDir FRuntime;
};

// Qt warns on every start without a runtime folder: with one, the program's own lines are all.
void TEndsDesktopTest::initTestCase()
{
    QVERIFY(FRuntime.isValid());
    QFile::setPermissions(FRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime.path()));
}

void TEndsDesktopTest::unattendedEndWithAFailedSaveIsOneLine_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("fails");
    QTest::newRow("SIGTERM, file system full") << int(SIGTERM) << "full" << true;
    QTest::newRow("SIGINT, lock held by another process") << int(SIGINT) << "locked" << true;
    QTest::newRow("SIGHUP, lock file is a folder") << int(SIGHUP) << "lock folder" << true;
    // A store that cannot be written is skipped without a word, as at any end.
    QTest::newRow("SIGTERM, read-only file system") << int(SIGTERM) << "read-only" << false;
}

void TEndsDesktopTest::unattendedEndWithAFailedSaveIsOneLine()
{
    QFETCH(int, signal);
    QFETCH(QString, failure);
    QFETCH(bool, fails);
    Program program;
    QVERIFY(QDir().mkpath(Folder(program)));
    TMount mount(Folder(program));
    // Only root mounts: the test is skipped for other users, and fails where root cannot.
    if (!mount.Mounted() && ::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QVERIFY2(mount.Mounted(), mount.Error());
    WriteStore(program, "\"Left\"=dword:00000064\n\"Top\"=dword:00000078\n");
    const QByteArray before = ReadStore(program);
    QProcess holder;
    const auto release = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(5000);
    });
    if (failure == "full") {
        mount.Fill();
    } else if (failure == "locked") {
        holder.start(QStringLiteral("flock"), {Folder(program) + "/user.reg.lock", "sleep", "60"});
        QVERIFY(holder.waitForStarted(5000));
        QVERIFY(eventually([&] { return QFile::exists(Folder(program) + "/user.reg.lock"); }));
    } else if (failure == "lock folder") {
        QVERIFY(QDir().mkdir(Folder(program) + "/user.reg.lock"));
    } else {
        QVERIFY(mount.MakeReadOnly());
    }

    program.start();
    const QString window = MainWindow(program);
    QVERIFY(!window.isEmpty());
    QCOMPARE(windowGeometry(window).topLeft(), QPoint(100, 120));
    ::kill(pid_t(program.pid()), signal);
    QVERIFY2(program.waitForExit(WAIT_MS), "the program waits for someone to answer");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QStringList lines = Lines(program.output());
    if (fails) {
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(lines.size(), 1);
        // The file concerned (the store or its lock), the value, and the system's reason.
        QVERIFY2(lines[0].startsWith("plouzavel: " + program.storePath())
                     && lines[0].contains(": Failed to set data for 'ShowCaption': ")
                     && !lines[0].endsWith(": "),
                 qPrintable(lines[0]));
    } else {
        // A store that cannot be written is no failure of the save: it is said once, and the
        // end is a normal one.
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(program.storePath()) && !lines[0].contains("Failed to set data"),
                 qPrintable(lines[0]));
    }
    QCOMPARE(ReadStore(program), before);
}

void TEndsDesktopTest::endTheUserChoseKeepsTheErrorBox_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<bool>("answered");
    QTest::newRow("Serriñ, the user answers the box") << false << true;
    QTest::newRow("close box, the user answers the box") << true << true;
    QTest::newRow("Serriñ, the session ends while the box is up") << false << false;
}

// The box stays for the end the user chose; should the session end while it waits, it goes
// unanswered and the one line takes its place.
void TEndsDesktopTest::endTheUserChoseKeepsTheErrorBox()
{
    QFETCH(bool, closeBox);
    QFETCH(bool, answered);
    Program program;
    QVERIFY(QDir().mkpath(Folder(program)));
    TMount mount(Folder(program));
    // Only root mounts: the test is skipped for other users, and fails where root cannot.
    if (!mount.Mounted() && ::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QVERIFY2(mount.Mounted(), mount.Error());
    writeStore(program, {dwordLine(vnShowCaption, closeBox), dwordLine(vnLeft, 100)});
    const QByteArray before = ReadStore(program);
    mount.Fill();

    program.start();
    if (closeBox) {
        // The window manager's close request, as its close box makes it.
        const QString window = program.waitForWindow(isFramedRectangle, WAIT_MS);
        QVERIFY(!window.isEmpty());
        requestClose(window);
    } else {
        const QString window = MainWindow(program);
        QVERIFY(!window.isEmpty());
        QVERIFY(chooseFromMenu(program, window, MenuEntry::Close));
    }
    const QString box = program.waitForWindow(isDialog, WAIT_MS);
    QVERIFY2(!box.isEmpty(), "no error box");
    QCOMPARE(windowProperty(box, QStringLiteral("WM_NAME")), QStringLiteral("Plouzavel"));
    QVERIFY(!program.waitForExit(500));
    if (answered) {
        xdotool({"windowactivate", "--sync", box});
        xdotool({"key", "Return"});
    } else {
        program.terminate();
    }
    QVERIFY(program.waitForExit(WAIT_MS));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // The box shows the message alone; the file and the system's reason are told on standard
    // error as it comes up. A box left unanswered adds the message it showed, and status 1.
    const QStringList lines = Lines(program.output());
    QCOMPARE(lines.size(), answered ? 1 : 2);
    QVERIFY2(lines[0].startsWith("plouzavel: " + program.storePath())
                 && lines[0].contains(": Failed to set data for 'ShowCaption': ")
                 && !lines[0].endsWith(": "),
             qPrintable(lines[0]));
    if (answered) {
        QCOMPARE(program.exitCode(), 0);
    } else {
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(lines[1], QStringLiteral("plouzavel: Failed to set data for 'ShowCaption'"));
    }
    QCOMPARE(ReadStore(program), before);
}

void TEndsDesktopTest::displayGoneKeepsTheLastPlace_data()
{
    QTest::addColumn<bool>("framed");
    QTest::addColumn<bool>("optionsOpen");
    QTest::newRow("frameless") << false << false;
    QTest::newRow("framed") << true << false;
    QTest::newRow("options dialog open") << false << true;
}

// Logging out may stop the X server before any signal reaches the program.
void TEndsDesktopTest::displayGoneKeepsTheLastPlace()
{
    QFETCH(bool, framed);
    QFETCH(bool, optionsOpen);
    TPrivateDisplay display;
    QVERIFY2(!display.Name().isEmpty(), qPrintable(display.Error()));
    const TUseDisplay use(display.Name());
    Program program;
    QVERIFY(QDir().mkpath(Folder(program)));
    writeStore(program, {dwordLine(vnShowCaption, framed), dwordLine(vnLeft, 300), dwordLine(vnTop, 200),
                         dwordLine(vnWidth, 200), dwordLine(vnHeight, 150)});
    program.start();
    const QString window = MainWindow(program);
    QVERIFY2(!window.isEmpty(), program.output().constData());
    QTRY_COMPARE_WITH_TIMEOUT(frameExtents(window).isNull(), !framed, WAIT_MS);
    const QRect started = outerGeometry(window);
    DragEyes(window, {60, 40});
    const QRect moved = started.translated(60, 40);
    QTRY_COMPARE_WITH_TIMEOUT(outerGeometry(window), moved, WAIT_MS);
    if (optionsOpen) {
        QVERIFY(chooseFromMenu(program, window, MenuEntry::Options));
        QVERIFY(!program.waitForWindow(isDialog, WAIT_MS).isEmpty());
    }

    display.Stop();
    QVERIFY(program.waitForExit(WAIT_MS));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    // Qt's or Xlib's word that the connection broke, and no failure of the program's own.
    const QByteArray output = program.output();
    QVERIFY2(!output.contains("plouzavel:") && !output.contains("Sanitizer"), output.constData());
    const QStringList values = storedValues(program);
    QCOMPARE(values.size(), 11);
    QCOMPARE(values.mid(0, 5), (QStringList{storedDword(vnShowCaption, framed), storedDword(vnLeft, moved.x()),
                                            storedDword(vnTop, moved.y()), storedDword(vnWidth, moved.width()),
                                            storedDword(vnHeight, moved.height())}));
}

// Before the message loop runs nothing has changed that could be kept, and values that a load
// error left unread must not be overwritten.
void TEndsDesktopTest::displayGoneDuringStartUpStoresNothing()
{
    TPrivateDisplay display;
    QVERIFY2(!display.Name().isEmpty(), qPrintable(display.Error()));
    const TUseDisplay use(display.Name());
    Program program;
    QVERIFY(QDir().mkpath(Folder(program)));
    WriteStore(program, "\"Left\"=dword:00000064\n\"Width\"=\"150\"\n\"Outline\"=dword:000000ff\n");
    const QByteArray before = ReadStore(program);
    program.start();
    QVERIFY2(!program.waitForWindow(isDialog, WAIT_MS).isEmpty(), ("no error box: " + program.output()).constData());

    display.Stop();
    QVERIFY(program.waitForExit(WAIT_MS));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(ReadStore(program), before);
}

// An X server resets as its last client leaves (a fresh one, started just before the program,
// has no other): the program's own display check must not leave it resetting as Qt connects.
void TEndsDesktopTest::startsOnAServerThatResets()
{
    TProxyDisplay display(TProxyDisplay::ResetsWhenTheLastLeaves);
    QVERIFY(!display.Name().isEmpty());
    Program program;
    {
        const TUseDisplay use(display.Name());
        // Shared memory passes descriptors beside the stream, which the proxy does not forward.
        qputenv("QT_XCB_NO_MITSHM", "1");
        program.start();
        qunsetenv("QT_XCB_NO_MITSHM");
    }
    // Until the window shows, or the program has ended without one.
    bool up = false;
    eventually([&] { return (up = !visibleWindows(program.pid()).isEmpty()) || program.waitForExit(0); }, WAIT_MS);
    QCOMPARE(display.Unreachable(), 0);
    QVERIFY2(up, program.output().constData());
    QCOMPARE(display.Refused(), 0);
    program.terminate();
    QVERIFY(program.waitForExit(WAIT_MS));
    QCOMPARE(program.exitCode(), 0);
}

void TEndsDesktopTest::displayLostAfterTheCheckIsOneLine()
{
    TProxyDisplay display(TProxyDisplay::GoneWhenAClientLeaves);
    QVERIFY(!display.Name().isEmpty());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.Name());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QTemporaryDir config;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("PLOUZAVEL_BIN"), {});
    QVERIFY(process.waitForFinished(WAIT_MS));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(display.Refused() > 0);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             "plouzavel: cannot connect to the X display \"" + display.Name() + "\"\n");
    QVERIFY(!QFile::exists(config.path() + "/plouzavel"));
}

// The options dialog has a close box only; the framed main window has minimize and maximize
// too, also when it is made again after the dialog.
void TEndsDesktopTest::dialogHasACloseBoxOnly()
{
    Program program;
    QVERIFY(QDir().mkpath(Folder(program)));
    WriteStore(program, "\"ShowCaption\"=dword:00000001\n");
    program.start();
    const QString window = MainWindow(program);
    QVERIFY(!window.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(netWmState(window).contains("_NET_WM_STATE_SKIP_TASKBAR"), WAIT_MS);
    QVERIFY(chooseFromMenu(program, window, MenuEntry::Options));
    const QString dialog = program.waitForWindow(isDialog, WAIT_MS);
    QVERIFY(!dialog.isEmpty());

    // Close only, besides moving.
    const QList<uint> hints = MotifHints(dialog);
    QCOMPARE(hints.size(), 5);
    QCOMPARE(hints[1] & (minimizeFunction | maximizeFunction | closeFunction), closeFunction);
    QCOMPARE(hints[2] & (minimizeDecoration | maximizeDecoration), 0u);
    const QString allowed = windowProperty(dialog, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
    QVERIFY2(allowed.contains("_NET_WM_ACTION_CLOSE") && !allowed.contains("MAXIMIZE") && !allowed.contains("RESIZE"),
             qPrintable(allowed));
    const uint minimizeMaximize = minimizeFunction | maximizeFunction;
    QCOMPARE(MotifHints(window).value(1) & minimizeMaximize, minimizeMaximize);
    xdotool({"windowactivate", "--sync", dialog});
    xdotool({"key", "Escape"});
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(program.pid()), QStringList{window}, WAIT_MS);

    // The frame hidden and shown again: a new window, with the same buttons.
    QVERIFY(chooseFromMenu(program, window, MenuEntry::ShowFrame));
    const QString frameless = program.waitForWindow(isFramelessShaped, WAIT_MS);
    QVERIFY(!frameless.isEmpty());
    QVERIFY(chooseFromMenu(program, frameless, MenuEntry::ShowFrame));
    const QString framed = program.waitForWindow(
        [&](const QString& id) { return id != window && isFramedRectangle(id); }, WAIT_MS);
    QVERIFY(!framed.isEmpty());
    QCOMPARE(MotifHints(framed).value(1) & minimizeMaximize, minimizeMaximize);
    QVERIFY(chooseFromMenu(program, framed, MenuEntry::Close));
    QVERIFY(program.waitForExit(WAIT_MS));
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(TEndsDesktopTest)
#include "tst_ends_desktop.moc"
