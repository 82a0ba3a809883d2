#include "DesktopReport.h"

#include "Scaling.h"

#include <QDBusConnection>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <dbus/dbus.h>

#include <cmath>
#include <utility>

const QString DesktopBus::PointerPath = QStringLiteral("/io/github/plouzavel/Pointer");

namespace {

constexpr char PointerPathC[] = "/io/github/plouzavel/Pointer";
constexpr char PointerInterface[] = "io.github.plouzavel.Pointer";
constexpr char Introspection[] =
    DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE
    "<node><interface name=\"io.github.plouzavel.Pointer\">"
    "<method name=\"Moved\">"
    "<arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"width\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"height\" type=\"i\" direction=\"in\"/>"
    "</method></interface>"
    "<interface name=\"org.freedesktop.DBus.Introspectable\">"
    "<method name=\"Introspect\"><arg name=\"xml\" type=\"s\" direction=\"out\"/></method>"
    "</interface></node>";

// The argument at the iterator as a number, in whatever type the compositor's script engine
// gives it: KWin's sends whole numbers as int32 and others as double.
std::optional<double> Number(DBusMessageIter& Argument)
{
    DBusBasicValue value;
    const int type = dbus_message_iter_get_arg_type(&Argument);
    switch (type) {
    case DBUS_TYPE_BYTE:
    case DBUS_TYPE_INT16:
    case DBUS_TYPE_UINT16:
    case DBUS_TYPE_INT32:
    case DBUS_TYPE_UINT32:
    case DBUS_TYPE_INT64:
    case DBUS_TYPE_UINT64:
    case DBUS_TYPE_DOUBLE:
        dbus_message_iter_get_basic(&Argument, &value);
        break;
    default:
        return std::nullopt;
    }
    double number = 0;
    switch (type) {
    case DBUS_TYPE_BYTE: number = value.byt; break;
    case DBUS_TYPE_INT16: number = value.i16; break;
    case DBUS_TYPE_UINT16: number = value.u16; break;
    case DBUS_TYPE_INT32: number = value.i32; break;
    case DBUS_TYPE_UINT32: number = value.u32; break;
    case DBUS_TYPE_INT64: number = static_cast<double>(value.i64); break;
    case DBUS_TYPE_UINT64: number = static_cast<double>(value.u64); break;
    default: number = value.dbl; break;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// Moved's four numbers, when the message holds four numbers and nothing else.
std::optional<std::array<double, 4>> MovedArguments(DBusMessage* Message)
{
    DBusMessageIter argument;
    if (!dbus_message_iter_init(Message, &argument))
        return std::nullopt;
    std::array<double, 4> values{};
    for (int i = 0; i < 4; ++i) {
        const std::optional<double> value = Number(argument);
        if (!value)
            return std::nullopt;
        values[i] = *value;
        if (dbus_message_iter_next(&argument) != (i < 3))
            return std::nullopt;
    }
    return values;
}

} // namespace

TDesktopReport::TDesktopReport(TPointerSink& Sink) : FSink(Sink) {}

TDesktopReport::~TDesktopReport()
{
    Close();
}

bool TDesktopReport::Open(QString& Why)
{
    if (FConnection)
        return true;
    DBusError error;
    dbus_error_init(&error);
    FConnection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!FConnection) {
        Why = QStringLiteral("cannot connect to the session bus (%1)").arg(QString::fromUtf8(error.message));
        dbus_error_free(&error);
        return false;
    }
    // The program lives on without the bus; a desktop that ends takes its session with it.
    dbus_connection_set_exit_on_disconnect(FConnection, false);
    static const DBusObjectPathVTable table = {
        nullptr,
        [](DBusConnection*, DBusMessage* Message, void* Report) {
            static_cast<TDesktopReport*>(Report)->Handle(Message);
            return DBUS_HANDLER_RESULT_HANDLED;
        },
        nullptr, nullptr, nullptr, nullptr};
    int fd = -1;
    if (!dbus_connection_try_register_object_path(FConnection, PointerPathC, &table, this, &error) ||
        !dbus_connection_get_unix_fd(FConnection, &fd)) {
        Why = QStringLiteral("cannot export %1 on the session bus").arg(DesktopBus::PointerPath);
        dbus_error_free(&error);
        Close();
        return false;
    }
    // Only the read watch is taken: every answer is flushed as it is sent.
    dbus_connection_set_watch_functions(
        FConnection,
        [](DBusWatch* Watch, void* Data) -> dbus_bool_t {
            auto* report = static_cast<TDesktopReport*>(Data);
            if (dbus_watch_get_flags(Watch) & DBUS_WATCH_READABLE) {
                report->FReadWatch = Watch;
                report->Listen(report->FListening);
            }
            return true;
        },
        [](DBusWatch* Watch, void* Data) {
            auto* report = static_cast<TDesktopReport*>(Data);
            if (report->FReadWatch == Watch) {
                report->FReadWatch = nullptr;
                report->Listen(report->FListening);
            }
        },
        [](DBusWatch*, void* Data) {
            auto* report = static_cast<TDesktopReport*>(Data);
            report->Listen(report->FListening);
        },
        this, nullptr);
    // Messages that a wait for an answer read along with it are handled once the loop runs.
    dbus_connection_set_dispatch_status_function(
        FConnection,
        [](DBusConnection*, DBusDispatchStatus Status, void* Report) {
            if (Status == DBUS_DISPATCH_DATA_REMAINS)
                static_cast<TDesktopReport*>(Report)->ReceiveLater();
        },
        this, nullptr);
    FReadable = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(FReadable, &QSocketNotifier::activated, FReadable, [this] { Receive(); });
    Listen(true);
    FHold = new QTimer;
    FHold->setSingleShot(true);
    QObject::connect(FHold, &QTimer::timeout, FHold, [this] { HoldExpired(); });
    ReceiveLater();
    return true;
}

void TDesktopReport::Close()
{
    Trust({});
    delete std::exchange(FReadable, nullptr);
    delete std::exchange(FHold, nullptr);
    FReceivePosted = false;
    FListening = true;
    if (DBusConnection* connection = std::exchange(FConnection, nullptr)) {
        dbus_connection_set_watch_functions(connection, nullptr, nullptr, nullptr, nullptr, nullptr);
        FReadWatch = nullptr;
        dbus_connection_set_dispatch_status_function(connection, nullptr, nullptr, nullptr);
        dbus_connection_unregister_object_path(connection, PointerPathC);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
}

QString TDesktopReport::Name() const
{
    return FConnection ? QString::fromUtf8(dbus_bus_get_unique_name(FConnection)) : QString();
}

DBusMessage* TDesktopReport::Call(const QString& Service, const QString& Path, const QString& Interface,
                                  const QString& Method, int TimeoutMs, QString& Why)
{
    if (!FConnection) {
        Why = QStringLiteral("not on the bus");
        return nullptr;
    }
    DBusMessage* call = dbus_message_new_method_call(Service.toUtf8().constData(), Path.toUtf8().constData(),
                                                     Interface.toUtf8().constData(), Method.toUtf8().constData());
    if (!call) {
        Why = QStringLiteral("out of memory");
        return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(FConnection, call, TimeoutMs, &error);
    dbus_message_unref(call);
    if (!reply)
        Why = QString::fromUtf8(error.message ? error.message : error.name);
    dbus_error_free(&error);
    // The desktop may have told a place meanwhile: it waits in the connection's queue.
    ReceiveLater();
    return reply;
}

QString TDesktopReport::Ask(const QString& Service, const QString& Path, const QString& Interface,
                            const QString& Method, int TimeoutMs)
{
    QString why;
    if (DBusMessage* reply = Call(Service, Path, Interface, Method, TimeoutMs, why))
        dbus_message_unref(reply);
    return why;
}

std::optional<TPoint> TDesktopReport::AskPosition(const QString& Service, const QString& Path,
                                                  const QString& Interface, const QString& Method, int TimeoutMs)
{
    QString why;
    DBusMessage* reply = Call(Service, Path, Interface, Method, TimeoutMs, why);
    if (!reply)
        return std::nullopt;
    const std::optional<std::array<double, 4>> values = MovedArguments(reply);
    dbus_message_unref(reply);
    if (!values || (*values)[2] < 1 || (*values)[3] < 1)
        return std::nullopt;
    const auto [x, y, width, height] = *values;
    return DesktopPointToDevice(QPointF(x, y), QSizeF(width, height));
}

void TDesktopReport::Receive()
{
    FReceivePosted = false;
    if (!FConnection)
        return;
    // Reads at once, where dbus_connection_read_write would poll the socket first. Nothing
    // there costs one read that finds nothing.
    if (FReadWatch && dbus_watch_get_enabled(FReadWatch))
        dbus_watch_handle(FReadWatch, DBUS_WATCH_READABLE);
    while (FConnection && dbus_connection_dispatch(FConnection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    // The bus went away: nothing will come any more, and a closed socket would wake the loop
    // for ever.
    if (FConnection && !dbus_connection_get_is_connected(FConnection) && FReadable)
        FReadable->setEnabled(false);
}

void TDesktopReport::Listen(bool Value)
{
    FListening = Value;
    // libdbus turns its read watch off while the messages read wait in too great a number; it
    // goes away with the bus.
    if (FReadable)
        FReadable->setEnabled(FListening && FReadWatch && dbus_watch_get_enabled(FReadWatch));
}

void TDesktopReport::SetWatched(bool Value)
{
    FWatched = Value;
    // Asleep, the eyes hear of a move only from the socket; the hold timer, with no call held,
    // need not wake them.
    if (FWatched) {
        Listen(true);
        if (!FUnanswered && FHold)
            FHold->stop();
    }
}

void TDesktopReport::ReceiveLater()
{
    if (FReceivePosted || !FReadable || dbus_connection_get_dispatch_status(FConnection) == DBUS_DISPATCH_COMPLETE)
        return;
    FReceivePosted = true;
    QMetaObject::invokeMethod(FReadable, [this] { Receive(); }, Qt::QueuedConnection);
}

void TDesktopReport::Reply(DBusMessage* Reply)
{
    if (!Reply)
        return;
    dbus_connection_send(FConnection, Reply, nullptr);
    dbus_message_unref(Reply);
    dbus_connection_flush(FConnection);
}

void TDesktopReport::Handle(DBusMessage* Message)
{
    if (dbus_message_is_method_call(Message, DBUS_INTERFACE_INTROSPECTABLE, "Introspect")) {
        DBusMessage* reply = dbus_message_new_method_return(Message);
        const char* xml = Introspection;
        if (reply)
            dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
        Reply(reply);
        return;
    }
    if (!dbus_message_is_method_call(Message, PointerInterface, "Moved")) {
        if (dbus_message_get_type(Message) == DBUS_MESSAGE_TYPE_METHOD_CALL && !dbus_message_get_no_reply(Message))
            Reply(dbus_message_new_error(Message, DBUS_ERROR_UNKNOWN_METHOD, "no such method"));
        return;
    }
    const char* sender = dbus_message_get_sender(Message);
    if (FTrusted.isEmpty() || !sender || FTrusted != sender) {
        Reply(dbus_message_new_error(Message, DBUS_ERROR_ACCESS_DENIED, "only the desktop may tell the pointer"));
        return;
    }
    const std::optional<std::array<double, 4>> values = MovedArguments(Message);
    if (!values) {
        Reply(dbus_message_new_error(Message, DBUS_ERROR_INVALID_ARGS, "Moved takes x, y, width and height"));
        return;
    }
    // A desktop of no size has nothing to convert by. It is answered all the same: KWin's
    // script waits for an answer before it tells the next move.
    if ((*values)[2] < 1 || (*values)[3] < 1) {
        Reply(dbus_message_new_method_return(Message));
        return;
    }
    FReported = values;
    // One call is held at a time: the one before it is answered now.
    Answer();
    FUnanswered = dbus_message_ref(Message);
    FHeldSince = std::chrono::steady_clock::now();
    // Nobody may read the place for a while (the eyes without a window): the call is answered
    // then all the same, before the desktop gives up on it. The timer runs on from an earlier
    // call or look rather than starting afresh at every move.
    if (!FHold->isActive())
        FHold->start(DesktopBus::HoldMs);
    if (FWatched)
        FSink.Moved();
}

void TDesktopReport::HoldExpired()
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    long long next = -1;
    if (FUnanswered) {
        const auto held = duration_cast<milliseconds>(now - FHeldSince).count();
        if (held >= DesktopBus::HoldMs)
            Answer();
        else
            next = DesktopBus::HoldMs - held;
    }
    if (!FListening) {
        const auto quiet = duration_cast<milliseconds>(now - FLookedAt).count();
        if (quiet >= DesktopBus::HoldMs) {
            // A call that came since has waited that long already: answered at once.
            Listen(true);
            Receive();
            Answer();
        } else if (next < 0 || DesktopBus::HoldMs - quiet < next)
            next = DesktopBus::HoldMs - quiet;
    }
    if (next >= 0)
        FHold->start(static_cast<int>(next));
}

void TDesktopReport::Answer()
{
    if (DBusMessage* held = std::exchange(FUnanswered, nullptr)) {
        if (FConnection)
            Reply(dbus_message_new_method_return(held));
        dbus_message_unref(held);
    }
}

void TDesktopReport::Trust(const QString& Owner)
{
    Answer();
    FTrusted = Owner.toUtf8();
    FReported.reset();
}

std::optional<TPoint> TDesktopReport::Position()
{
    // What came since the last look, read now rather than when it came. Until nobody has looked
    // for HoldMs the socket wakes the loop only while watched: the next look reads it.
    Receive();
    const std::optional<std::array<double, 4>> reported = FReported;
    // Read: the desktop may tell the next place.
    Answer();
    if (FConnection && !FWatched) {
        FLookedAt = std::chrono::steady_clock::now();
        Listen(false);
        // No call is held after a look: the timer starts afresh for the quiet alone.
        FHold->start(DesktopBus::HoldMs);
    }
    if (!reported)
        return std::nullopt;
    const auto [x, y, width, height] = *reported;
    return DesktopPointToDevice(QPointF(x, y), QSizeF(width, height));
}

QDBusMessage DesktopBus::Call(const QString& Service, const QString& Path, const QString& Interface,
                              const QString& Method, const QList<QVariant>& Arguments, int TimeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    message.setArguments(Arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, TimeoutMs);
}

QString DesktopBus::ErrorOf(const QDBusMessage& Reply)
{
    return Reply.errorMessage().isEmpty() ? Reply.errorName() : Reply.errorMessage();
}
