// KWin as a source of the pointer: a script of the program's own, loaded into KWin for as long
// as the program runs, calls the program with every move (data/kwin/pointer.js).

#include "DesktopReport.h"
#include "DesktopSources.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace DesktopBus;

namespace {

const QString KWinService = QStringLiteral("org.kde.KWin");
const QString ScriptingPath = QStringLiteral("/Scripting");
const QString ScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
// Every script the program loads into KWin has a name that starts so, and a file of the same
// name in the runtime folder, locked while its program lives.
const QString ScriptPrefix = QStringLiteral("plouzavel-");
const QString ScriptTemplate = QStringLiteral("plouzavel/kwin/pointer.js");

QString RuntimeFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return base + QStringLiteral("/plouzavel");
}

// The script as installed: beside the program's prefix (which also finds the copy in the build
// folder), else wherever the system keeps data. PLOUZAVEL_KWIN_SCRIPT names another.
QString FindScriptTemplate()
{
    const QString chosen = qEnvironmentVariable("PLOUZAVEL_KWIN_SCRIPT");
    if (!chosen.isEmpty())
        return chosen;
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

class TKWinSource final : public TPointerSource {
public:
    explicit TKWinSource(TPointerSink& Sink) : FSink(Sink), FReport(Sink) {}
    ~TKWinSource() override { Stop(); }

    bool Start(const QString& Owner, QString& Why)
    {
        if (!FReport.Open(Why))
            return false;
        const QString folder = RuntimeFolder();
        if (!QDir().mkpath(folder)) {
            Why = QStringLiteral("cannot make %1").arg(folder);
            return false;
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        RemoveLeftovers(folder);
        FScriptName = ScriptPrefix + QString::number(QCoreApplication::applicationPid());
        if (!WriteScript(folder, Why))
            return false;
        FReport.Trust(Owner);
        if (!RunScript(Why)) {
            FReport.Trust({});
            ForgetScriptFile();
            return false;
        }
        FRunning = true;
        WatchOwner();
        return true;
    }

    // Until the script's first call the report has no place, and the door asks the X server.
    bool Telling() const override { return FRunning; }
    std::optional<TPoint> Position() override { return FReport.Position(); }

    bool Watch() override
    {
        FReport.SetWatched(true);
        return true;
    }

    void Unwatch() override { FReport.SetWatched(false); }

    void Stop() override
    {
        delete std::exchange(FOwnerWatch, nullptr);
        FReport.Close();
        if (std::exchange(FRunning, false))
            UnloadScript(FScriptName, EndTimeoutMs);
        ForgetScriptFile();
    }

private:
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
        text.replace("@SERVICE@", FReport.Name().toUtf8());
        text.replace("@SCRIPT@", FScriptName.toUtf8());

        const QString path = Folder + QLatin1Char('/') + FScriptName + QStringLiteral(".js");
        const QString fresh = path + QStringLiteral(".new");
        const int fd = ::open(QFile::encodeName(fresh).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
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
        FScriptFile = path;
        FScriptLock = fd;
        return true;
    }

    void ForgetScriptFile()
    {
        if (!FScriptFile.isEmpty())
            QFile::remove(FScriptFile);
        if (FScriptLock >= 0)
            ::close(FScriptLock);
        FScriptFile.clear();
        FScriptLock = -1;
    }

    // Loads and runs the script. Plasma 6 runs a loaded script through its own object; 5.27 has
    // none of that name and runs what was loaded through start.
    bool RunScript(QString& Why)
    {
        UnloadScript(FScriptName, StartTimeoutMs);
        const QDBusMessage loaded = Call(KWinService, ScriptingPath, ScriptingInterface, QStringLiteral("loadScript"),
                                         {FScriptFile, FScriptName}, StartTimeoutMs);
        if (loaded.type() == QDBusMessage::ErrorMessage) {
            Why = QStringLiteral("KWin does not load scripts (%1)").arg(ErrorOf(loaded));
            return false;
        }
        const int id = loaded.arguments().value(0).toInt();
        if (id < 0) {
            Why = QStringLiteral("KWin refused the script %1").arg(FScriptFile);
            return false;
        }
        const QDBusMessage run = Call(KWinService, ScriptingPath + QStringLiteral("/Script") + QString::number(id),
                                      QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run"), {}, StartTimeoutMs);
        if (run.type() == QDBusMessage::ErrorMessage) {
            const QDBusMessage started = Call(KWinService, ScriptingPath, ScriptingInterface, QStringLiteral("start"),
                                              {}, StartTimeoutMs);
            if (started.type() == QDBusMessage::ErrorMessage) {
                UnloadScript(FScriptName, StartTimeoutMs);
                Why = QStringLiteral("KWin does not run scripts (%1)").arg(ErrorOf(started));
                return false;
            }
        }
        return true;
    }

    // A compositor that restarts gets a new unique name and has forgotten the script: the old
    // name's calls are refused from then on, the X server answers until the new one tells, and
    // the script is run again in it.
    void WatchOwner()
    {
        FOwnerWatch = new QDBusServiceWatcher(KWinService, QDBusConnection::sessionBus(),
                                              QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(FOwnerWatch, &QDBusServiceWatcher::serviceOwnerChanged, FOwnerWatch,
                         [this](const QString&, const QString&, const QString& NewOwner) {
                             FReport.Trust(NewOwner);
                             FRunning = false;
                             if (!NewOwner.isEmpty()) {
                                 QString why;
                                 FRunning = RunScript(why);
                                 if (!FRunning)
                                     SayBlind(why);
                             }
                             FSink.TellingChanged();
                         });
    }

    TPointerSink& FSink;
    TDesktopReport FReport;
    QDBusServiceWatcher* FOwnerWatch = nullptr;
    bool FRunning = false;
    // The script: its name, its file and the descriptor that holds the file's lock.
    QString FScriptName;
    QString FScriptFile;
    int FScriptLock = -1;
};

} // namespace

std::unique_ptr<TPointerSource> MakeKWinPointerSource(TPointerSink& Sink, const QString& Owner, QString& Why)
{
    auto source = std::make_unique<TKWinSource>(Sink);
    if (!source->Start(Owner, Why))
        return nullptr;
    return source;
}
