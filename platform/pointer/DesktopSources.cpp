/*
 * Asks the session bus which compositor's well-known name has an owner, hands that owner's unique
 * name to the matching maker, and complains once on standard error if no source is telling
 * afterwards.
 */
#include "DesktopSources.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

#include <cstdio>

namespace {

const char* const Blind = "on this desktop the pupils follow the pointer only over X11 windows";

bool WaylandSession()
{
    // Either sign is enough; WAYLAND_DISPLAY counts even when set but empty.
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

} // namespace

void SayBlind(const QString& Why)
{
    static bool said = false;
    // Only the first call's reason is printed; later ones are dropped.
    if (said)
        return;
    said = true;
    if (Why.isEmpty())
        std::fprintf(stderr, "plouzavel: %s\n", Blind);
    else
        std::fprintf(stderr, "plouzavel: %s; %s\n", Blind, qPrintable(Why));
    std::fflush(stderr);
}

std::unique_ptr<TPointerSource> MakeDesktopPointerSource(TPointerSink& Sink)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !WaylandSession())
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        SayBlind(QStringLiteral("no session bus"));
        return nullptr;
    }
    QDBusConnectionInterface* names = bus.interface();
    const QString kwin = names->serviceOwner(QStringLiteral("org.kde.KWin")).value();
    // KWin wins if both names are owned; a name without an owner gives an empty string.
    const QString gnome = kwin.isEmpty() ? names->serviceOwner(QStringLiteral("org.gnome.Shell")).value() : QString();
    QString why;
    std::unique_ptr<TPointerSource> source;
    if (!kwin.isEmpty())
        source = MakeKWinPointerSource(Sink, kwin, why);
    else if (!gnome.isEmpty())
        source = MakeGnomePointerSource(Sink, gnome, why);
    // A source not yet telling is still returned, as it may start later.
    if (!source || !source->Telling())
        SayBlind(why);
    return source;
}
