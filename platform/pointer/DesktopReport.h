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
// any other sender gets AccessDenied, and wrong arguments InvalidArgs. Every call is answered.
//
// What the program expects of GNOME Shell's side:
// - org.gnome.Shell's /io/github/plouzavel/PointerSource, interface
//   io.github.plouzavel.PointerSource, methods Watch() and Unwatch(): Watch makes the caller a
//   watcher and tells it the place at once; every move and every change of the monitors' layout
//   goes to each watcher after that, until it unwatches or leaves the bus.
// - The extension may be turned off at any time (by the user, or by the shell at a screen lock
//   when its metadata leaves the lock screen out of its session modes); then its watchers are
//   forgotten and its object goes away. The program hears of it through the shell's own
//   org.gnome.Shell.Extensions signal ExtensionStateChanged(uuid, state): any state but 1 (on)
//   and the program falls back at once to the X server; state 1 again and it calls Watch again.
//   The extension needs to emit nothing of its own for this, and it need not stay on through
//   the lock screen: nobody sees the pupils there.

#include "PointerSource.h"

#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class TPointerReceiver;

// What the thread that receives the desktop's calls and the main thread share: kept alive by
// both, so that a call being received as the program ends finds it still there.
struct TReportShared {
    explicit TReportShared(TPointerSink& ASink) : Sink(ASink) {}

    // Any thread; the door is never destroyed.
    TPointerSink& Sink;
    // Written on the main thread, read on the receiving one: whether the door waits for a move.
    std::atomic<bool> Watched{false};

    // Under Lock, from either thread:
    std::mutex Lock;
    // The unique name of the desktop now: the only sender whose moves count. Empty: none.
    QString Trusted;
    // The last reported position and desktop size, in the desktop's logical coordinates.
    std::optional<std::array<double, 4>> Reported;
};

// The receiving end, held by a desktop's source. Every member runs on the main thread.
class TDesktopReport {
public:
    explicit TDesktopReport(TPointerSink& Sink);
    ~TDesktopReport();
    TDesktopReport(const TDesktopReport&) = delete;
    TDesktopReport& operator=(const TDesktopReport&) = delete;

    // Exports the receiving object. False, with the reason in Why, when the bus refuses.
    bool Open(QString& Why);
    // Withdraws the object; a thread of the report's own is stopped.
    void Close();

    // From now on only Owner's moves count (none when empty), and the place told before is
    // forgotten.
    void Trust(const QString& Owner);
    // The unique name trusted now.
    QString Trusted() const;
    // The last place told, in device pixels.
    std::optional<TPoint> Position() const;
    void SetWatched(bool Value) { FShared->Watched = Value; }

private:
    std::shared_ptr<TReportShared> FShared;
    TPointerReceiver* FReceiver = nullptr;
    // Where the receiver lives: the bus connection's own thread where Qt has one (a call then
    // wakes no other thread), else a thread of the report's own.
    QThread* FOwnThread = nullptr;
    bool FExported = false;
};

// Shared by the sources of the desktops.
namespace DesktopBus {

extern const QString PointerPath;
// The compositor answers at once; at the ends the program must not hang on it.
constexpr int StartTimeoutMs = 5000;
constexpr int EndTimeoutMs = 1000;

// A call that waits for its answer at most TimeoutMs.
QDBusMessage Call(const QString& Service, const QString& Path, const QString& Interface,
                  const QString& Method, const QList<QVariant>& Arguments, int TimeoutMs);
QString ErrorOf(const QDBusMessage& Reply);

} // namespace DesktopBus
