#pragma once
// The sources of a Wayland desktop that tells the program where the pointer is, each in a file
// of its own, and the choice between them.

#include "PointerSource.h"

#include <QString>

// On a Wayland session and Qt's X11 platform, the source of the desktop that owns the session,
// set up and telling; else null, with one line on standard error where the session is Wayland's.
std::unique_ptr<TPointerSource> MakeDesktopPointerSource(TPointerSink& Sink);

// Each returns null, with the reason in Why, when the desktop will not tell. Owner is the
// unique bus name that owns the desktop's well-known name now.
std::unique_ptr<TPointerSource> MakeKWinPointerSource(TPointerSink& Sink, const QString& Owner, QString& Why);
// GNOME's source stays, not telling, while the extension is off, and tells once it is turned on.
std::unique_ptr<TPointerSource> MakeGnomePointerSource(TPointerSink& Sink, const QString& Owner, QString& Why);

// Once per login session, where GNOME Shell has the extension but it is off: a notification that
// says so, with an action that turns it on where the shell knows it already.
void OfferGnomeExtension(const QString& Uuid);

// The one line that says the pupils follow the pointer only over X11 windows, once per run.
void SayBlind(const QString& Why);
