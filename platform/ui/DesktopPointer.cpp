#include "DesktopPointer.h"

#include "Scaling.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QThread>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace {

const QString PointerPath = QStringLiteral("/io/github/plouzavel/Pointer");
const QString PointerInterface = QStringLiteral("io.github.plouzavel.Pointer");
const QString KWinService = QStringLiteral("org.kde.KWin");
const QString ScriptingPath = QStringLiteral("/Scripting");
const QString ScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString GnomeService = QStringLiteral("org.gnome.Shell");
const QString SourcePath = QStringLiteral("/io/github/plouzavel/PointerSource");
const QString SourceInterface = QStringLiteral("io.github.plouzavel.PointerSource");
const QString GnomeExtension = QStringLiteral("plouzavel@plouzavel.github.io");
// Every script the program loads into KWin has a name that starts so, and a file of the same
// name in the runtime folder, locked while its program lives.
const QString ScriptPrefix = QStringLiteral("plouzavel-");
const QString ScriptTemplate = QStringLiteral("plouzavel/kwin/pointer.js");
// The compositor answers at once; at the ends the program must not hang on it.
constexpr int StartTimeoutMs = 5000;
constexpr int EndTimeoutMs = 1000;

const char* const Blind = "on this desktop the pupils follow the pointer only over X11 windows";

void SayOnce(const QString& Why)
{
    static bool said = false;
    if (said)
        return;
    said = true;
    if (Why.isEmpty())
        std::fprintf(stderr, "plouzavel: %s\n", Blind);
    else
        std::fprintf(stderr, "plouzavel: %s; %s\n", Blind, qPrintable(Why));
    std::fflush(stderr);
}

enum class TSource { None, KWin, Gnome };

struct TState {
    TSource Source = TSource::None;
    // The well-known name of the desktop, and the unique name that owns it now: the only
    // sender whose moves count.
    QString Service;
    std::function<void()> OnMoved;
    // KWin's script: its name, its file and the descriptor that holds the file's lock.
    QString ScriptName;
    QString ScriptFile;
    int ScriptLock = -1;
    QDBusServiceWatcher* OwnerWatch = nullptr;
    QObject* Receiver = nullptr;
    // The moves are received on a thread of their own, so that the main thread wakes for them
    // only while a watch waits for the pointer to move, as with the X server's motion events.
    QThread* ReceiverThread = nullptr;
};

TState State;

// What the receiving thread and the main thread share.
struct TShared {
    std::mutex Lock;
    QString Trusted;
    // The last reported position and desktop size, in the desktop's logical coordinates.
    std::optional<std::array<double, 4>> Reported;
};

TShared Shared;
std::atomic<bool> Waiting{false};

void SetTrusted(const QString& Owner)
{
    const std::lock_guard lock(Shared.Lock);
    Shared.Trusted = Owner;
}

std::optional<double> Number(const QVariant& Value)
{
    bool ok = false;
    const double number = Value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// On the receiving thread.
void Moved(double X, double Y, double Width, double Height)
{
    if (Width < 1 || Height < 1)
        return;
    {
        const std::lock_guard lock(Shared.Lock);
        Shared.Reported = std::array{X, Y, Width, Height};
    }
    if (Waiting.load())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (State.OnMoved)
                    State.OnMoved();
            },
            Qt::QueuedConnection);
}

// The receiving object. It takes the message itself rather than through a slot, to see who sent
// it and to take the numbers in whatever type the compositor's script engine gives them.
class TReceiver : public QDBusVirtualObject {
public:
    using QDBusVirtualObject::QDBusVirtualObject;

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"io.github.plouzavel.Pointer\">"
                              "<method name=\"Moved\">"
                              "<arg name=\"x\" type=\"i\" direction=\"in\"/>"
                              "<arg name=\"y\" type=\"i\" direction=\"in\"/>"
                              "<arg name=\"width\" type=\"i\" direction=\"in\"/>"
                              "<arg name=\"height\" type=\"i\" direction=\"in\"/>"
                              "</method></interface>");
    }

    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override
    {
        if (Message.type() != QDBusMessage::MethodCallMessage || Message.member() != QLatin1String("Moved") ||
            (!Message.interface().isEmpty() && Message.interface() != PointerInterface))
            return false;
        bool trusted = false;
        {
            const std::lock_guard lock(Shared.Lock);
            trusted = !Shared.Trusted.isEmpty() && Message.service() == Shared.Trusted;
        }
        if (!trusted) {
            Connection.send(Message.createErrorReply(QDBusError::AccessDenied,
                                                     QStringLiteral("only the desktop may tell the pointer")));
            return true;
        }
        const QList<QVariant> arguments = Message.arguments();
        std::optional<double> values[4];
        if (arguments.size() == 4)
            for (int i = 0; i < 4; ++i)
                values[i] = Number(arguments[i]);
        if (!values[0] || !values[1] || !values[2] || !values[3]) {
            Connection.send(Message.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("Moved takes x, y, width and height")));
            return true;
        }
        Connection.send(Message.createReply());
        Moved(*values[0], *values[1], *values[2], *values[3]);
        return true;
    }
};

QDBusMessage Call(const QString& Service, const QString& Path, const QString& Interface, const QString& Method,
                  const QList<QVariant>& Arguments, int TimeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    message.setArguments(Arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, TimeoutMs);
}

QString ErrorOf(const QDBusMessage& Reply)
{
    return Reply.errorMessage().isEmpty() ? Reply.errorName() : Reply.errorMessage();
}

// ---- KWin -------------------------------------------------------------------------------------

QString RuntimeFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return base + QStringLiteral("/plouzavel");
}

// The script as installed: beside the program's prefix (which also finds the copy in the build
// folder), else wherever the system keeps data.
QString FindScriptTemplate()
{
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + ScriptTemplate;
    if (QFileInfo::exists(beside))
        return QFileInfo(beside).canonicalFilePath();
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, ScriptTemplate);
}

void UnloadScript(const QString& Name, int TimeoutMs)
{
    Call(KWinService, ScriptingPath, ScriptingInterface, QStringLiteral("unloadScript"), {Name}, TimeoutMs);
}

// A script of this program's that a killed run left loaded: its file is there and nobody holds
// its lock. Other runs of the program hold theirs.
void RemoveLeftovers(const QString& Folder)
{
    const QStringList files = QDir(Folder).entryList({ScriptPrefix + QStringLiteral("*.js")}, QDir::Files);
    for (const QString& file : files) {
        const QString path = Folder + QLatin1Char('/') + file;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            UnloadScript(QFileInfo(file).completeBaseName(), StartTimeoutMs);
            QFile::remove(path);
        }
        ::close(fd);
    }
}

// Writes the script with the program's names into the runtime folder and keeps its lock. The
// file gets its name only once locked, so that another run never takes it for a leftover.
bool WriteScript(const QString& Folder, QString& Why)
{
    const QString templatePath = FindScriptTemplate();
    QFile source(templatePath);
    if (templatePath.isEmpty() || !source.open(QIODevice::ReadOnly)) {
        Why = QStringLiteral("the KWin script %1 is not installed").arg(ScriptTemplate);
        return false;
    }
    QByteArray text = source.readAll();
    text.replace("@SERVICE@", QDBusConnection::sessionBus().baseService().toUtf8());
    text.replace("@SCRIPT@", State.ScriptName.toUtf8());

    const QString path = Folder + QLatin1Char('/') + State.ScriptName + QStringLiteral(".js");
    const QString fresh = path + QStringLiteral(".new");
    const int fd = ::open(QFile::encodeName(fresh).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Why = QStringLiteral("cannot write %1").arg(fresh);
        return false;
    }
    QFile file;
    const bool written = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && file.open(fd, QIODevice::WriteOnly) &&
                         file.write(text) == text.size() && file.flush() &&
                         ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
    file.close();
    if (!written) {
        ::close(fd);
        QFile::remove(fresh);
        Why = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    State.ScriptFile = path;
    State.ScriptLock = fd;
    return true;
}

void ForgetScriptFile()
{
    if (!State.ScriptFile.isEmpty())
        QFile::remove(State.ScriptFile);
    if (State.ScriptLock >= 0)
        ::close(State.ScriptLock);
    State.ScriptFile.clear();
    State.ScriptLock = -1;
}

// Loads and runs the script. Plasma 6 runs a loaded script through its own object; 5.27 has
// none of that name and runs what was loaded through start.
bool RunScript(QString& Why)
{
    UnloadScript(State.ScriptName, StartTimeoutMs);
    const QDBusMessage loaded = Call(KWinService, ScriptingPath, ScriptingInterface, QStringLiteral("loadScript"),
                                     {State.ScriptFile, State.ScriptName}, StartTimeoutMs);
    if (loaded.type() == QDBusMessage::ErrorMessage) {
        Why = QStringLiteral("KWin does not load scripts (%1)").arg(ErrorOf(loaded));
        return false;
    }
    const int id = loaded.arguments().value(0).toInt();
    if (id < 0) {
        Why = QStringLiteral("KWin refused the script %1").arg(State.ScriptFile);
        return false;
    }
    const QDBusMessage run = Call(KWinService, ScriptingPath + QStringLiteral("/Script") + QString::number(id),
                                  QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run"), {}, StartTimeoutMs);
    if (run.type() == QDBusMessage::ErrorMessage) {
        const QDBusMessage started = Call(KWinService, ScriptingPath, ScriptingInterface, QStringLiteral("start"), {},
                                          StartTimeoutMs);
        if (started.type() == QDBusMessage::ErrorMessage) {
            UnloadScript(State.ScriptName, StartTimeoutMs);
            Why = QStringLiteral("KWin does not run scripts (%1)").arg(ErrorOf(started));
            return false;
        }
    }
    return true;
}

bool StartKWin(QString& Why)
{
    const QString folder = RuntimeFolder();
    if (!QDir().mkpath(folder)) {
        Why = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    RemoveLeftovers(folder);
    State.ScriptName = ScriptPrefix + QString::number(QCoreApplication::applicationPid());
    if (!WriteScript(folder, Why))
        return false;
    if (!RunScript(Why)) {
        ForgetScriptFile();
        return false;
    }
    return true;
}

// ---- GNOME Shell --------------------------------------------------------------------------------

bool StartGnome(QString& Why)
{
    const QDBusMessage reply =
        Call(GnomeService, SourcePath, SourceInterface, QStringLiteral("Watch"), {}, StartTimeoutMs);
    if (reply.type() != QDBusMessage::ErrorMessage)
        return true;
    Why = QStringLiteral("to let them follow it everywhere: gnome-extensions enable %1").arg(GnomeExtension);
    return false;
}

// ---- both ---------------------------------------------------------------------------------------

bool WaylandSession()
{
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

// A compositor that restarts gets a new unique name and has forgotten the script.
void WatchOwner()
{
    State.OwnerWatch = new QDBusServiceWatcher(State.Service, QDBusConnection::sessionBus(),
                                               QDBusServiceWatcher::WatchForOwnerChange, QCoreApplication::instance());
    QObject::connect(State.OwnerWatch, &QDBusServiceWatcher::serviceOwnerChanged, State.OwnerWatch,
                     [](const QString&, const QString&, const QString& NewOwner) {
                         SetTrusted(NewOwner);
                         if (NewOwner.isEmpty() || State.Source != TSource::KWin || State.ScriptFile.isEmpty())
                             return;
                         QString why;
                         if (!RunScript(why))
                             SayOnce(why);
                     });
}

} // namespace

void DesktopPointer::Start()
{
    if (State.Source != TSource::None || QGuiApplication::platformName() != QLatin1String("xcb") ||
        !WaylandSession())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        SayOnce(QStringLiteral("no session bus"));
        return;
    }
    if (!State.Receiver) {
        // Neither has a parent: the thread may still run as the process ends, from wherever.
        State.ReceiverThread = new QThread;
        State.ReceiverThread->setObjectName(QStringLiteral("desktop pointer"));
        State.ReceiverThread->start();
        State.Receiver = new TReceiver;
        State.Receiver->moveToThread(State.ReceiverThread);
        if (!bus.registerVirtualObject(PointerPath, static_cast<TReceiver*>(State.Receiver))) {
            SayOnce(QStringLiteral("cannot export %1 on the session bus").arg(PointerPath));
            return;
        }
    }
    QDBusConnectionInterface* names = bus.interface();
    QString why;
    bool started = false;
    for (const auto& [source, service] : {std::pair{TSource::KWin, KWinService}, std::pair{TSource::Gnome, GnomeService}}) {
        const QString owner = names->serviceOwner(service).value();
        if (owner.isEmpty())
            continue;
        State.Service = service;
        SetTrusted(owner);
        started = source == TSource::KWin ? StartKWin(why) : StartGnome(why);
        if (started) {
            State.Source = source;
            WatchOwner();
        } else {
            SetTrusted({});
        }
        break;
    }
    if (!started)
        SayOnce(why);
}

void DesktopPointer::Stop()
{
    const TSource source = std::exchange(State.Source, TSource::None);
    delete std::exchange(State.OwnerWatch, nullptr);
    SetTrusted({});
    {
        const std::lock_guard lock(Shared.Lock);
        Shared.Reported.reset();
    }
    if (source == TSource::KWin) {
        UnloadScript(State.ScriptName, EndTimeoutMs);
        ForgetScriptFile();
    } else if (source == TSource::Gnome) {
        Call(GnomeService, SourcePath, SourceInterface, QStringLiteral("Unwatch"), {}, EndTimeoutMs);
    }
}

bool DesktopPointer::Reporting()
{
    return State.Source != TSource::None;
}

std::optional<TPoint> DesktopPointer::Position()
{
    std::optional<std::array<double, 4>> reported;
    {
        const std::lock_guard lock(Shared.Lock);
        reported = Shared.Reported;
    }
    if (!reported)
        return std::nullopt;
    const auto [x, y, width, height] = *reported;
    return DesktopPointToDevice(QPointF(x, y), QSizeF(width, height));
}

void DesktopPointer::SetOnMoved(std::function<void()> OnMoved)
{
    State.OnMoved = std::move(OnMoved);
    Waiting.store(static_cast<bool>(State.OnMoved));
}
