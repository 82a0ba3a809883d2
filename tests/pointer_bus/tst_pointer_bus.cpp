// The desktops' sources against stand-ins on a session bus of the test's own (run under
// dbus-run-session): KWin's scripting service, GNOME Shell with the extension's object and its
// extensions service, and the notification service. Each stand-in has a connection of its own,
// its objects served on a thread of their own, as a compositor answers from another process.

#include "DesktopSources.h"
#include "Pointer.h"
#include "PointerSource.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString Uuid = QStringLiteral("plouzavel@plouzavel.github.io");
const QString PointerPath = QStringLiteral("/io/github/plouzavel/Pointer");
const QString PointerInterface = QStringLiteral("io.github.plouzavel.Pointer");

QThread& ServingThread()
{
    static QThread* const thread = [] {
        auto* t = new QThread;
        t->start();
        return t;
    }();
    return *thread;
}

// A connection of its own to the test's bus.
QDBusConnection Connect(const QString& Name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, Name);
}

// The unique name the program receives the desktop's calls on.
QString Receiver;

// Calls Moved on the program and waits for the answer, the event loop running meanwhile: the
// program reads its calls there. Read: it answers a place once it has read it, as the eyes do at
// their next look; else it answers after a while all the same.
QDBusMessage Moved(QDBusConnection& From, const QList<QVariant>& Arguments, bool Read = true)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(Receiver, PointerPath, PointerInterface, QStringLiteral("Moved"));
    call.setArguments(Arguments);
    QDBusPendingCall pending = From.asyncCall(call, 20000);
    while (!pending.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (Read)
            Pointer::Position();
        QThread::msleep(1);
    }
    return pending.reply();
}

} // namespace

// KWin's scripting service as the program uses it.
class TScripting : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")
public:
    std::mutex Lock;
    QStringList Loaded;   // the files, as loaded
    QStringList Unloaded; // the names
    QByteArray Text;      // of the last file loaded
    int Runs = 0;
    bool Silent = false;  // answers nothing to unloadScript

    QStringList UnloadedNow()
    {
        const std::lock_guard lock(Lock);
        return Unloaded;
    }
    int RunsNow()
    {
        const std::lock_guard lock(Lock);
        return Runs;
    }

public slots:
    int loadScript(const QString& File, const QString&)
    {
        const std::lock_guard lock(Lock);
        Loaded << File;
        QFile file(File);
        if (file.open(QIODevice::ReadOnly))
            Text = file.readAll();
        return 1;
    }
    bool unloadScript(const QString& Name)
    {
        const std::lock_guard lock(Lock);
        Unloaded << Name;
        if (Silent)
            setDelayedReply(true);
        return true;
    }
    void start() {}
    void run()
    {
        const std::lock_guard lock(Lock);
        ++Runs;
    }
};

// One KWin: a connection that owns org.kde.KWin and serves its scripting service.
struct TKWin {
    QDBusConnection Bus;
    TScripting* Scripting = new TScripting;

    explicit TKWin(const QString& Name) : Bus(Connect(Name))
    {
        Scripting->moveToThread(&ServingThread());
        Bus.registerObject(QStringLiteral("/Scripting"), Scripting, QDBusConnection::ExportAllSlots);
        // The loaded script's own object: the same stand-in runs it.
        Bus.registerObject(QStringLiteral("/Scripting/Script1"), QStringLiteral("org.kde.kwin.Script"), Scripting,
                           QDBusConnection::ExportAllSlots);
    }
    bool Own() { return Bus.registerService(QStringLiteral("org.kde.KWin")); }
    QString Name() const { return Bus.baseService(); }
};

// GNOME Shell's extensions service and the extension's object, and the notification service.
class TShell : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.Extensions")
public:
    std::mutex Lock;
    bool Known = true; // the shell found the extension at login
    bool On = false;
    int Watches = 0;
    QString Watcher; // the sender of the last Watch
    QStringList Enabled;
    bool WhereKnown = true; // an extension older than Where answers UnknownMethod
    QPoint WhereAt;
    int WhereAsks = 0;

    int WatchesNow()
    {
        const std::lock_guard lock(Lock);
        return Watches;
    }
    QString WatcherNow()
    {
        const std::lock_guard lock(Lock);
        return Watcher;
    }
    int WhereAsksNow()
    {
        const std::lock_guard lock(Lock);
        return WhereAsks;
    }

public slots:
    QVariantMap GetExtensionInfo(const QString& Which)
    {
        const std::lock_guard lock(Lock);
        if (!Known || Which != Uuid)
            return {};
        return {{QStringLiteral("uuid"), Uuid}, {QStringLiteral("state"), On ? 1.0 : 2.0}};
    }
    bool EnableExtension(const QString& Which)
    {
        {
            const std::lock_guard lock(Lock);
            Enabled << Which;
            On = true;
        }
        Changed(true);
        return true;
    }

public:
    void Changed(bool Now)
    {
        {
            const std::lock_guard lock(Lock);
            On = Now;
        }
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/gnome/Shell"),
                                                         QStringLiteral("org.gnome.Shell.Extensions"),
                                                         QStringLiteral("ExtensionStateChanged"));
        signal << Uuid << QVariantMap{{QStringLiteral("state"), Now ? 1.0 : 2.0}};
        QDBusConnection(QStringLiteral("shell")).send(signal);
    }
};

class TPointerSourceObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.plouzavel.PointerSource")
public:
    explicit TPointerSourceObject(TShell* Shell) : FShell(Shell) {}
public slots:
    void Watch()
    {
        const std::lock_guard lock(FShell->Lock);
        if (!FShell->On) {
            sendErrorReply(QDBusError::UnknownObject, QStringLiteral("no such object"));
            return;
        }
        ++FShell->Watches;
        // The extension tells the caller of Watch, and tells it the place before it answers.
        FShell->Watcher = message().service();
        QDBusMessage moved = QDBusMessage::createMethodCall(FShell->Watcher, PointerPath, PointerInterface,
                                                            QStringLiteral("Moved"));
        moved << 40 << 30 << 1000 << 800;
        connection().asyncCall(moved);
    }
    void Unwatch() {}
    void Where()
    {
        const std::lock_guard lock(FShell->Lock);
        ++FShell->WhereAsks;
        if (!FShell->WhereKnown) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method"));
            return;
        }
        setDelayedReply(true);
        connection().send(message().createReply(QVariantList{FShell->WhereAt.x(), FShell->WhereAt.y(), 1000, 800}));
    }

private:
    TShell* FShell;
};

class TNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::mutex Lock;
    QList<QStringList> Actions; // of each notification shown
    QStringList Bodies;

    int Shown()
    {
        const std::lock_guard lock(Lock);
        return Bodies.size();
    }

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& Body, const QStringList& Acts,
                const QVariantMap&, int)
    {
        const std::lock_guard lock(Lock);
        Actions << Acts;
        Bodies << Body;
        return 7;
    }
};

class TestPointerBus : public QObject {
    Q_OBJECT

    QTemporaryDir FRuntime;
    QTemporaryDir FData;
    QString FTemplate;

    QString Folder() const { return FRuntime.path() + QStringLiteral("/plouzavel"); }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // Qt delivers the bus's calls once the event loop has run.
        QCoreApplication::processEvents();
        qputenv("XDG_RUNTIME_DIR", FRuntime.path().toUtf8());
        FTemplate = FData.filePath(QStringLiteral("pointer.js"));
        QFile script(FTemplate);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("tell @SERVICE@ as @SCRIPT@\n");
        script.close();
        qputenv("PLOUZAVEL_KWIN_SCRIPT", FTemplate.toUtf8());
        // The extension as installed for the user.
        const QString extension = FData.filePath(QStringLiteral("gnome-shell/extensions/") + Uuid);
        QVERIFY(QDir().mkpath(extension));
        QFile metadata(extension + QStringLiteral("/metadata.json"));
        QVERIFY(metadata.open(QIODevice::WriteOnly));
        metadata.write("{}\n");
        metadata.close();
        qputenv("XDG_DATA_HOME", FData.path().toUtf8());
    }

    void kwin()
    {
        QVERIFY(QDir().mkpath(Folder()));
        // A script left by a killed run, and one of a run still going (it holds its lock).
        const QString left = Folder() + QStringLiteral("/plouzavel-1.js");
        const QString other = Folder() + QStringLiteral("/plouzavel-2.js");
        for (const QString& path : {left, other}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const int otherLock = ::open(QFile::encodeName(other).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(::flock(otherLock, LOCK_EX | LOCK_NB) == 0);

        TKWin first(QStringLiteral("kwin1"));
        QVERIFY(first.Own());
        QString why;
        auto source = MakeKWinPointerSource(Pointer::Sink(), first.Name(), why);
        QVERIFY2(source, qPrintable(why));
        const QString own = QStringLiteral("plouzavel-%1").arg(QCoreApplication::applicationPid());
        QCOMPARE(first.Scripting->UnloadedNow(), (QStringList{QStringLiteral("plouzavel-1"), own}));
        QVERIFY(!QFile::exists(left));
        QVERIFY(QFile::exists(other));
        QCOMPARE(first.Scripting->RunsNow(), 1);
        {
            const std::lock_guard lock(first.Scripting->Lock);
            QCOMPARE(first.Scripting->Loaded, (QStringList{Folder() + QLatin1Char('/') + own + QStringLiteral(".js")}));
            // The script calls a unique name of the program's: the calls below reach it there.
            const QRegularExpressionMatch told = QRegularExpression(QStringLiteral("^tell (:[0-9.]+) as (\\S+)\n$"))
                                                     .match(QString::fromUtf8(first.Scripting->Text));
            QVERIFY2(told.hasMatch(), first.Scripting->Text.constData());
            QCOMPARE(told.captured(2), own);
            Receiver = told.captured(1);
        }
        Pointer::UseDesktopSource(std::move(source));

        QCursor::setPos(5, 6);
        QCOMPARE(Pointer::Position(), (TPoint{5, 6}));
        // The numbers in whatever type the compositor's script engine gives them.
        const QDBusMessage typed =
            Moved(first.Bus, {QVariant::fromValue(qint64(90)), 40.0, 1000u, QVariant::fromValue(short(800))});
        QVERIFY2(typed.type() == QDBusMessage::ReplyMessage, qPrintable(typed.errorMessage()));
        QCOMPARE(Pointer::Position(), (TPoint{90, 40}));
        const QDBusMessage told = Moved(first.Bus, {100, 50, 1000, 800});
        QVERIFY2(told.type() == QDBusMessage::ReplyMessage, qPrintable(told.errorMessage()));
        QCOMPARE(Pointer::Position(), (TPoint{100, 50}));

        // Wrong arguments are refused; a desktop of no size is answered but changes nothing.
        const struct {
            QList<QVariant> Arguments;
            QString Error;
        } wrong[] = {
            {{1, 2, 3}, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
            {{QStringLiteral("a"), 2, 3, 4}, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
            {{1, 2, 3, 4, 5}, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
            {{1, 2, qQNaN(), 4}, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
            {{1, 2, 0, 800}, QString()},
            {{1, 2, 1000, -1}, QString()},
        };
        for (const auto& [arguments, error] : wrong) {
            const QDBusMessage reply = Moved(first.Bus, arguments);
            QCOMPARE(reply.errorName(), error);
            QCOMPARE(Pointer::Position(), (TPoint{100, 50}));
        }
        // Nobody but the desktop may tell.
        QDBusConnection stranger = Connect(QStringLiteral("stranger"));
        QCOMPARE(Moved(stranger, {7, 7, 1000, 800}).errorName(),
                 QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        QCOMPARE(Pointer::Position(), (TPoint{100, 50}));

        // A sleeping watch wakes once for a burst.
        int woken = 0;
        TPointerMotionWatch watch;
        QVERIFY(watch.Start([&] { ++woken; }));
        for (int x = 101; x < 105; ++x)
            QCOMPARE(Moved(first.Bus, {x, 50, 1000, 800}).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(woken, 1);
        QTest::qWait(50);
        QCOMPARE(woken, 1);
        QCOMPARE(Pointer::Position(), (TPoint{104, 50}));

        // A place nobody reads is answered all the same, before the desktop would give up.
        QCOMPARE(Moved(first.Bus, {110, 50, 1000, 800}, false).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(Pointer::Position(), (TPoint{110, 50}));
        // After a look the socket waits for the next one; when none comes, what came is read and
        // answered all the same: a call of any kind, and a place the next look then finds.
        QDBusPendingCall introspect = stranger.asyncCall(
            QDBusMessage::createMethodCall(Receiver, PointerPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                           QStringLiteral("Introspect")),
            20000);
        QCOMPARE(Moved(first.Bus, {120, 50, 1000, 800}, false).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(introspect.isFinished());
        QVERIFY(introspect.reply().arguments().value(0).toString().contains(QStringLiteral("\"Moved\"")));
        QCOMPARE(Pointer::Position(), (TPoint{120, 50}));

        // The compositor restarts: the new one runs the script again and is the one trusted; the
        // X server answers until it tells.
        QVERIFY(first.Bus.unregisterService(QStringLiteral("org.kde.KWin")));
        TKWin second(QStringLiteral("kwin2"));
        QVERIFY(second.Own());
        QTRY_COMPARE(second.Scripting->RunsNow(), 1);
        QCOMPARE(Pointer::Position(), (TPoint{5, 6}));
        QCOMPARE(Moved(first.Bus, {200, 60, 1000, 800}).errorName(),
                 QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        QCOMPARE(Moved(second.Bus, {300, 70, 1000, 800}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(Pointer::Position(), (TPoint{300, 70}));

        // The end unloads this run's script only and removes its file, though KWin never
        // answers; the other run's file stays.
        {
            const std::lock_guard lock(second.Scripting->Lock);
            second.Scripting->Silent = true;
        }
        Pointer::UseDesktopSource(nullptr);
        QCOMPARE(second.Scripting->UnloadedNow().last(), own);
        QVERIFY(!QFile::exists(Folder() + QLatin1Char('/') + own + QStringLiteral(".js")));
        QVERIFY(QFile::exists(other));
        QCOMPARE(Pointer::Position(), (TPoint{5, 6}));
        ::close(otherLock);
        QDBusConnection::disconnectFromBus(QStringLiteral("kwin1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("kwin2"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    void cleanup() { Pointer::UseDesktopSource(nullptr); }

    void gnome()
    {
        QDBusConnection shellBus = Connect(QStringLiteral("shell"));
        auto* shell = new TShell;
        auto* object = new TPointerSourceObject(shell);
        auto* notifications = new TNotifications;
        for (QObject* o : std::initializer_list<QObject*>{shell, object, notifications})
            o->moveToThread(&ServingThread());
        QVERIFY(shellBus.registerObject(QStringLiteral("/org/gnome/Shell"), shell, QDBusConnection::ExportAllSlots));
        QVERIFY(shellBus.registerObject(QStringLiteral("/io/github/plouzavel/PointerSource"), object,
                                        QDBusConnection::ExportAllSlots));
        QVERIFY(shellBus.registerService(QStringLiteral("org.gnome.Shell")));
        QDBusConnection notifyBus = Connect(QStringLiteral("notifications"));
        QVERIFY(notifyBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), notifications,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(notifyBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        // The extension is off: nothing tells but the X server, and the user is told how to
        // turn it on.
        QCursor::setPos(8, 9);
        QString why;
        auto source = MakeGnomePointerSource(Pointer::Sink(), shellBus.baseService(), why);
        QVERIFY(source);
        QVERIFY(!source->Telling());
        QVERIFY(why.contains(QStringLiteral("gnome-extensions enable ") + Uuid));
        QCOMPARE(notifications->Shown(), 1);
        {
            const std::lock_guard lock(notifications->Lock);
            QCOMPARE(notifications->Actions.first().value(0), QStringLiteral("enable"));
            QVERIFY(notifications->Bodies.first().contains(QStringLiteral("only over some windows")));
        }
        Pointer::UseDesktopSource(std::move(source));
        QCOMPARE(Pointer::Position(), (TPoint{8, 9}));

        // The action turns it on through the shell, and the program watches without a restart.
        QDBusMessage action = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        action << 7u << QStringLiteral("enable");
        QVERIFY(notifyBus.send(action));
        QTRY_COMPARE(shell->WatchesNow(), 1);
        {
            const std::lock_guard lock(shell->Lock);
            QCOMPARE(shell->Enabled, QStringList{Uuid});
        }
        Receiver = shell->WatcherNow();
        // The place told while the program waited for Watch's answer.
        QTRY_COMPARE(Pointer::Position(), (TPoint{40, 30}));
        QCOMPARE(Moved(shellBus, {42, 32, 1000, 800}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(Pointer::Position(), (TPoint{42, 32}));

        // A drag asks the shell where the pointer is at that moment, past the last place told. A
        // shell whose extension has no Where leaves the last place told, and is not asked again
        // at every step.
        {
            const std::lock_guard lock(shell->Lock);
            shell->WhereAt = {50, 35};
        }
        QCOMPARE(Pointer::DragPosition(), (TPoint{50, 35}));
        {
            const std::lock_guard lock(shell->Lock);
            shell->WhereKnown = false;
        }
        QCOMPARE(Pointer::DragPosition(), (TPoint{42, 32}));
        const int asked = shell->WhereAsksNow();
        QCOMPARE(Pointer::DragPosition(), (TPoint{42, 32}));
        QCOMPARE(shell->WhereAsksNow(), asked);

        // A screen lock turns the extension off: the X server answers at once, not the last
        // place told, and sleeping eyes wake. At the unlock the program watches again.
        int woken = 0;
        TPointerMotionWatch watch;
        QVERIFY(watch.Start([&] { ++woken; }));
        shell->Changed(false);
        QTRY_COMPARE(woken, 1);
        QCOMPARE(Pointer::Position(), (TPoint{8, 9}));
        shell->Changed(true);
        QTRY_COMPARE(shell->WatchesNow(), 2);
        QCOMPARE(shell->WatcherNow(), Receiver);
        QCOMPARE(Moved(shellBus, {41, 31, 1000, 800}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(Pointer::Position(), (TPoint{41, 31}));
        Pointer::UseDesktopSource(nullptr);

        // Once per login session: a second start says nothing more.
        {
            const std::lock_guard lock(shell->Lock);
            shell->On = false;
        }
        source = MakeGnomePointerSource(Pointer::Sink(), shellBus.baseService(), why);
        QVERIFY(source);
        source.reset();
        QCOMPARE(notifications->Shown(), 1);

        // An extension installed during the session: no action, the next login instead.
        QVERIFY(QFile::remove(Folder() + QStringLiteral("/gnome-extension-notice")));
        {
            const std::lock_guard lock(shell->Lock);
            shell->Known = false;
        }
        source = MakeGnomePointerSource(Pointer::Sink(), shellBus.baseService(), why);
        source.reset();
        QCOMPARE(notifications->Shown(), 2);
        {
            const std::lock_guard lock(notifications->Lock);
            QVERIFY(notifications->Actions.last().isEmpty());
            QVERIFY(notifications->Bodies.last().contains(QStringLiteral("next login")));
        }
    }
};

QTEST_MAIN(TestPointerBus)
#include "tst_pointer_bus.moc"
