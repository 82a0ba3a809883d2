// GNOME Shell as a source of the pointer: the program's extension, asked to watch, calls the
// program with every move. The extension is off until the user turns it on, and the shell turns
// it off and on again around a screen lock; the source follows the shell's word of that (see
// DesktopReport.h for what it expects of the extension).

#include "DesktopReport.h"
#include "DesktopSources.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QVariantMap>

#include <chrono>

using namespace DesktopBus;

namespace {

const QString GnomeService = QStringLiteral("org.gnome.Shell");
const QString SourcePath = QStringLiteral("/io/github/plouzavel/PointerSource");
const QString SourceInterface = QStringLiteral("io.github.plouzavel.PointerSource");
const QString ShellPath = QStringLiteral("/org/gnome/Shell");
const QString ExtensionsInterface = QStringLiteral("org.gnome.Shell.Extensions");
const QString GnomeExtension = QStringLiteral("plouzavel@plouzavel.github.io");
// The extension's state when it is on, in ExtensionStateChanged and GetExtensionInfo.
constexpr double ExtensionOn = 1;
// A drag waits this long at most for the shell's word of the pointer at each step, and asks no
// more for a while once it had none.
constexpr int DragTimeoutMs = 200;
constexpr std::chrono::seconds WhereAgainAfter{5};

} // namespace

class TGnomeSource final : public QObject, public TPointerSource {
    Q_OBJECT
public:
    explicit TGnomeSource(TPointerSink& Sink) : FSink(Sink), FReport(Sink) {}
    ~TGnomeSource() override { Stop(); }

    bool Start(const QString& Owner, QString& Why)
    {
        if (!FReport.Open(Why))
            return false;
        FReport.Trust(Owner);
        QDBusConnection bus = QDBusConnection::sessionBus();
        FListening = bus.connect(GnomeService, ShellPath, ExtensionsInterface,
                                 QStringLiteral("ExtensionStateChanged"), {GnomeExtension}, QString(), this,
                                 SLOT(ExtensionStateChanged(QString, QVariantMap)));
        FOwnerWatch = new QDBusServiceWatcher(GnomeService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(FOwnerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& NewOwner) {
                    // A shell that restarted has forgotten its watchers, and the old one's calls
                    // are refused from now on.
                    FReport.Trust(NewOwner);
                    FTelling = !NewOwner.isEmpty() && AskToWatch();
                    FSink.TellingChanged();
                });
        FTelling = AskToWatch();
        if (!FTelling) {
            Why = QStringLiteral("to let them follow it everywhere: gnome-extensions enable %1").arg(GnomeExtension);
            OfferGnomeExtension(GnomeExtension);
        }
        return true;
    }

    bool Telling() const override { return FTelling; }
    std::optional<TPoint> Position() override { return FReport.Position(); }

    bool Watch() override
    {
        FReport.SetWatched(true);
        return true;
    }

    void Unwatch() override { FReport.SetWatched(false); }

    // Asked of the shell at each step of a drag: the shell has handled the motion that the X
    // server's event tells of before Xwayland sends it, so its answer is at least as new. Where
    // the shell does not answer (an extension installed before it had the method, a shell too
    // busy), the last place told counts, and the shell is asked again a while later.
    std::optional<TPoint> DragPosition() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - FWhereRefusedAt >= WhereAgainAfter) {
            if (const auto place = FReport.AskPosition(GnomeService, SourcePath, SourceInterface,
                                                       QStringLiteral("Where"), DragTimeoutMs))
                return place;
            FWhereRefusedAt = now;
        }
        return FReport.Position();
    }

    void Stop() override
    {
        delete std::exchange(FOwnerWatch, nullptr);
        if (std::exchange(FListening, false))
            QDBusConnection::sessionBus().disconnect(GnomeService, ShellPath, ExtensionsInterface,
                                                     QStringLiteral("ExtensionStateChanged"), {GnomeExtension},
                                                     QString(), this, SLOT(ExtensionStateChanged(QString, QVariantMap)));
        if (std::exchange(FTelling, false))
            FReport.Ask(GnomeService, SourcePath, SourceInterface, QStringLiteral("Unwatch"), EndTimeoutMs);
        FReport.Close();
    }

private slots:
    // The shell turned the extension on or off: at a screen lock and at the unlock, by the user,
    // or at the notification's action. Off, the X server answers at once, not the last place the
    // extension told; on, the program watches again.
    void ExtensionStateChanged(const QString& Uuid, const QVariantMap& State)
    {
        if (Uuid != GnomeExtension)
            return;
        const bool on = State.value(QStringLiteral("state")).toDouble() == ExtensionOn;
        FReport.Trust(FReport.Trusted());
        FTelling = on && AskToWatch();
        FSink.TellingChanged();
    }

private:
    // From the report's own connection: the extension calls the sender of Watch.
    bool AskToWatch()
    {
        return FReport.Ask(GnomeService, SourcePath, SourceInterface, QStringLiteral("Watch"), StartTimeoutMs).isEmpty();
    }

    TPointerSink& FSink;
    TDesktopReport FReport;
    QDBusServiceWatcher* FOwnerWatch = nullptr;
    bool FListening = false;
    bool FTelling = false;
    std::chrono::steady_clock::time_point FWhereRefusedAt;
};

std::unique_ptr<TPointerSource> MakeGnomePointerSource(TPointerSink& Sink, const QString& Owner, QString& Why)
{
    auto source = std::make_unique<TGnomeSource>(Sink);
    if (!source->Start(Owner, Why))
        return nullptr;
    return source;
}

#include "GnomeSource.moc"
