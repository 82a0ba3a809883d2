// The word to a GNOME user whose extension is off: the one line on standard error reaches nobody
// when the program starts from the app grid, and eyes that follow the pointer only now and then
// look broken. Once per login session (a mark in the runtime folder, which the session's end
// empties), a notification says why, and where the shell knows the extension, its action turns
// the extension on; GNOME's source then watches without a restart.

#include "DesktopSources.h"

#include "DesktopReport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

using namespace DesktopBus;

namespace {

const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString ShellService = QStringLiteral("org.gnome.Shell");
const QString ShellPath = QStringLiteral("/org/gnome/Shell");
const QString ExtensionsInterface = QStringLiteral("org.gnome.Shell.Extensions");
const QString EnableAction = QStringLiteral("enable");
const QString MarkName = QStringLiteral("gnome-extension-notice");

// Made by the first program of the login session to get here; false for every other.
bool TakeMark()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        return false;
    const QString folder = base + QStringLiteral("/plouzavel");
    if (!QDir().mkpath(folder))
        return false;
    const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + MarkName).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Whether the extension's files are on this system at all: without them there is nothing to
// turn on, and the line on standard error says what there is to say.
bool Installed(const QString& Uuid)
{
    return !QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                   QStringLiteral("gnome-shell/extensions/%1/metadata.json").arg(Uuid))
                .isEmpty();
}

} // namespace

class TGnomeNotice final : public QObject {
    Q_OBJECT
public:
    explicit TGnomeNotice(const QString& Uuid) : FUuid(Uuid) {}

    void Show()
    {
        // The shell knows the extensions it found at login; one installed since then is not
        // among them until the next.
        const QDBusMessage info = Call(ShellService, ShellPath, ExtensionsInterface,
                                       QStringLiteral("GetExtensionInfo"), {FUuid}, StartTimeoutMs);
        const bool known = info.type() == QDBusMessage::ReplyMessage &&
                           !qdbus_cast<QVariantMap>(info.arguments().value(0)).isEmpty();
        const QString summary = QStringLiteral("Plouzavel's GNOME Shell extension is off");
        const QString body =
            known ? QStringLiteral("The eyes follow the pointer only over some windows until Plouzavel's "
                                   "GNOME Shell extension is on.")
                  : QStringLiteral("The eyes follow the pointer only over some windows until Plouzavel's "
                                   "GNOME Shell extension is on. It was installed during this session and "
                                   "can be turned on after the next login.");
        const QStringList actions = known ? QStringList{EnableAction, QStringLiteral("Turn on")} : QStringList{};
        const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("io.github.plouzavel.Plouzavel")}};
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (known) {
            bus.connect(NotificationsService, NotificationsPath, NotificationsService,
                        QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
            bus.connect(NotificationsService, NotificationsPath, NotificationsService,
                        QStringLiteral("NotificationClosed"), this, SLOT(Closed(uint, uint)));
        }
        const QDBusMessage shown =
            Call(NotificationsService, NotificationsPath, NotificationsService, QStringLiteral("Notify"),
                 {QStringLiteral("Plouzavel"), 0u, QStringLiteral("io.github.plouzavel.Plouzavel"), summary, body,
                  actions, hints, -1},
                 StartTimeoutMs);
        if (shown.type() == QDBusMessage::ReplyMessage)
            FId = shown.arguments().value(0).toUInt();
        if (!FId)
            Forget();
    }

private slots:
    void ActionInvoked(uint Id, const QString& Action)
    {
        if (Id != FId || Action != EnableAction)
            return;
        Forget();
        // The shell says when it has turned it on (ExtensionStateChanged), and GNOME's source
        // watches then; nothing waits for the answer here.
        QDBusMessage message = QDBusMessage::createMethodCall(ShellService, ShellPath, ExtensionsInterface,
                                                              QStringLiteral("EnableExtension"));
        message.setArguments({FUuid});
        QDBusConnection::sessionBus().call(message, QDBus::NoBlock);
    }

    void Closed(uint Id, uint)
    {
        if (Id == FId)
            Forget();
    }

private:
    void Forget()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.disconnect(NotificationsService, NotificationsPath, NotificationsService, QStringLiteral("ActionInvoked"),
                       this, SLOT(ActionInvoked(uint, QString)));
        bus.disconnect(NotificationsService, NotificationsPath, NotificationsService,
                       QStringLiteral("NotificationClosed"), this, SLOT(Closed(uint, uint)));
        FId = 0;
    }

    const QString FUuid;
    uint FId = 0;
};

void OfferGnomeExtension(const QString& Uuid)
{
    if (!Installed(Uuid) || !TakeMark())
        return;
    // Kept for the run: the action may come at any time.
    static TGnomeNotice* const notice = new TGnomeNotice(Uuid);
    notice->Show();
}

#include "GnomeNotice.moc"
