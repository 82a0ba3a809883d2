#pragma once
// The pointer's place as a Wayland desktop tells it, received over the session bus. There the
// program's windows go through Xwayland, which knows the pointer only over X11 windows; a small
// piece of the program's own inside the compositor reports every move instead: under KWin a
// script that the program loads for its lifetime, under GNOME Shell the program's extension,
// asked to watch.
//
// The moves arrive at the object /io/github/plouzavel/Pointer, interface
// io.github.plouzavel.Pointer, method Moved(int32 x, int32 y, int32 width, int32 height): the
// pointer in the desktop's logical coordinates and the logical size of the whole desktop (both
// at least 1). Only the unique name that owns the compositor's well-known name now may call it;
// any other sender gets AccessDenied, and wrong arguments InvalidArgs. Every call is answered,
// a good one when the program has read the place it tells (at the eyes' next look) or after
// HoldMs at the latest: the desktop sends one call at a time and tells the moves that came
// meanwhile in the next, so the program is called no more often than it looks.
//
// What the program expects of GNOME Shell's side:
// - org.gnome.Shell's /io/github/plouzavel/PointerSource, interface
//   io.github.plouzavel.PointerSource, methods Watch(), Unwatch() and Where(): Watch makes the
//   caller a watcher and tells it the place at once; every move and every change of the
//   monitors' layout goes to each watcher after that, until it unwatches or leaves the bus.
//   Where answers Moved's four numbers for the place at that moment, to anyone.
// - The extension may be turned off at any time (by the user, or by the shell at a screen lock
//   when its metadata leaves the lock screen out of its session modes); then its watchers are
//   forgotten and its object goes away. The program hears of it through the shell's own
//   org.gnome.Shell.Extensions signal ExtensionStateChanged(uuid, state): any state but 1 (on)
//   and the program falls back at once to the X server; state 1 again and it calls Watch again.
//   The extension needs to emit nothing of its own for this, and it need not stay on through
//   the lock screen: nobody sees the pupils there.

#include "PointerSource.h"

#include <QByteArray>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

#include <array>
#include <chrono>
#include <optional>

class QSocketNotifier;
class QTimer;
struct DBusConnection;
struct DBusMessage;
struct DBusWatch;

// The receiving end, held by a desktop's source: a bus connection of its own, read and answered
// on the main thread, so that a move wakes no thread but the one that draws. Not Qt D-Bus: it
// reads every message on a thread of its own and sends every answer through that thread too.
// Every member runs on the main thread; calls that come while it is busy wait on the socket
// until it returns to its event loop. While the eyes look at the place again and again, the
// socket wakes nobody: each look reads what came since the one before, so that a move costs the
// program no wake of its own. Once nobody has looked for HoldMs, or while the sink is watched,
// the socket wakes the loop again.
class TDesktopReport {
public:
    explicit TDesktopReport(TPointerSink& Sink);
    ~TDesktopReport();
    TDesktopReport(const TDesktopReport&) = delete;
    TDesktopReport& operator=(const TDesktopReport&) = delete;

    // Connects to the session bus and exports the receiving object. False, with the reason in
    // Why, when the bus refuses.
    bool Open(QString& Why);
    // Answers the call held, withdraws the object and leaves the bus.
    void Close();
    // The unique name the desktop calls; empty while closed.
    QString Name() const;
    // A call without arguments from the receiving connection, so that the desktop takes its
    // sender for the program: waits for the answer at most TimeoutMs. Empty when it succeeded,
    // else the error.
    QString Ask(const QString& Service, const QString& Path, const QString& Interface, const QString& Method,
                int TimeoutMs);
    // Such a call whose answer tells a place as Moved's arguments do: that place, in device
    // pixels. Nothing when the call failed or answered anything else.
    std::optional<TPoint> AskPosition(const QString& Service, const QString& Path, const QString& Interface,
                                      const QString& Method, int TimeoutMs);

    // From now on only Owner's moves count (none when empty), and the place told before is
    // forgotten.
    void Trust(const QString& Owner);
    // The unique name trusted now.
    QString Trusted() const { return QString::fromUtf8(FTrusted); }
    // The last place told, in device pixels.
    std::optional<TPoint> Position();
    void SetWatched(bool Value);

private:
    // Ask's call: the answer (the caller unrefs it), or null with the error in Why.
    DBusMessage* Call(const QString& Service, const QString& Path, const QString& Interface, const QString& Method,
                      int TimeoutMs, QString& Why);
    // Reads what came and handles it.
    void Receive();
    // Whether the socket wakes the loop: while watched, or once nobody looked for HoldMs.
    void Listen(bool Value);
    // Handles it again once the event loop runs: messages another wait read meanwhile.
    void ReceiveLater();
    void Handle(DBusMessage* Message);
    void Reply(DBusMessage* Reply);
    // Answers the held call, if any.
    void Answer();
    // The hold timer: answers a call held for HoldMs, and listens again once nobody looked
    // for as long.
    void HoldExpired();
    // Runs the hold timer until the next of those two, if any.
    void ArmHold();

    TPointerSink& FSink;
    DBusConnection* FConnection = nullptr;
    // The connection's read watch: handled directly, as libdbus's own read polls the socket
    // first.
    DBusWatch* FReadWatch = nullptr;
    QSocketNotifier* FReadable = nullptr;
    bool FListening = true;
    // The last look at the place.
    std::chrono::steady_clock::time_point FLookedAt;
    bool FReceivePosted = false;
    // The unique name of the desktop now: the only sender whose moves count. Empty: none.
    QByteArray FTrusted;
    bool FWatched = false;
    // The last reported position and desktop size, in the desktop's logical coordinates.
    std::optional<std::array<double, 4>> FReported;
    // The call that told it, answered once the place is read or HoldMs after it came.
    DBusMessage* FUnanswered = nullptr;
    std::chrono::steady_clock::time_point FHeldSince;
    QTimer* FHold = nullptr;
};

// Shared by the sources of the desktops.
namespace DesktopBus {

extern const QString PointerPath;
// The compositor answers at once; at the ends the program must not hang on it.
constexpr int StartTimeoutMs = 5000;
constexpr int EndTimeoutMs = 1000;
// The longest a call that told a place waits for its answer when nobody reads the place.
constexpr int HoldMs = 1000;

// A call that waits for its answer at most TimeoutMs.
QDBusMessage Call(const QString& Service, const QString& Path, const QString& Interface,
                  const QString& Method, const QList<QVariant>& Arguments, int TimeoutMs);
QString ErrorOf(const QDBusMessage& Reply);

} // namespace DesktopBus
