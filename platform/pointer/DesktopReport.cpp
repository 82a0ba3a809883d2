#include "DesktopReport.h"

#include "Scaling.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QThread>

#include <cmath>

const QString DesktopBus::PointerPath = QStringLiteral("/io/github/plouzavel/Pointer");

namespace {

const QString PointerInterface = QStringLiteral("io.github.plouzavel.Pointer");

std::optional<double> Number(const QVariant& Value)
{
    bool ok = false;
    const double number = Value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace

// The receiving object; everything in it runs on the receiving thread. It takes the message
// itself rather than through a slot, to see who sent it and to take the numbers in whatever type
// the compositor's script engine gives them.
class TPointerReceiver : public QDBusVirtualObject {
public:
    explicit TPointerReceiver(std::shared_ptr<TReportShared> Shared) : FShared(std::move(Shared)) {}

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
        TReportShared& shared = *FShared;
        bool trusted = false;
        {
            const std::lock_guard lock(shared.Lock);
            trusted = !shared.Trusted.isEmpty() && Message.service() == shared.Trusted;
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
        // A desktop of no size has nothing to convert by. It is answered all the same: KWin's
        // script waits for an answer before it tells the next move.
        if (*values[2] < 1 || *values[3] < 1)
            return true;
        {
            const std::lock_guard lock(shared.Lock);
            // The sender may have lost the desktop's name meanwhile.
            if (Message.service() != shared.Trusted)
                return true;
            shared.Reported = std::array{*values[0], *values[1], *values[2], *values[3]};
        }
        if (shared.Watched)
            shared.Sink.Moved();
        return true;
    }

private:
    const std::shared_ptr<TReportShared> FShared;
};

TDesktopReport::TDesktopReport(TPointerSink& Sink) : FShared(std::make_shared<TReportShared>(Sink)) {}

TDesktopReport::~TDesktopReport()
{
    Close();
}

bool TDesktopReport::Open(QString& Why)
{
    if (FExported)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!FReceiver) {
        FReceiver = new TPointerReceiver(FShared);
        QThread* busThread = bus.interface() ? bus.interface()->thread() : nullptr;
        if (!qEnvironmentVariableIsSet("PLZ_OWN") && busThread && busThread != QCoreApplication::instance()->thread()) {
            FReceiver->moveToThread(busThread);
        } else {
            FOwnThread = new QThread;
            FOwnThread->setObjectName(QStringLiteral("desktop pointer"));
            FOwnThread->start();
            FReceiver->moveToThread(FOwnThread);
        }
    }
    if (!bus.registerVirtualObject(DesktopBus::PointerPath, FReceiver)) {
        Why = QStringLiteral("cannot export %1 on the session bus").arg(DesktopBus::PointerPath);
        return false;
    }
    FExported = true;
    return true;
}

void TDesktopReport::Close()
{
    Trust({});
    if (std::exchange(FExported, false))
        QDBusConnection::sessionBus().unregisterObject(DesktopBus::PointerPath);
    if (FOwnThread) {
        FOwnThread->quit();
        // A call being received ends in a moment; the ends do not wait longer than that.
        if (FOwnThread->wait(DesktopBus::EndTimeoutMs)) {
            delete std::exchange(FReceiver, nullptr);
            delete std::exchange(FOwnThread, nullptr);
        }
    } else {
        // On the bus's own thread it stays: that thread may be in the middle of a call to it, and
        // Qt's bus code cannot see it destroyed from there. It holds nothing but the shared part.
        FReceiver = nullptr;
    }
}

void TDesktopReport::Trust(const QString& Owner)
{
    const std::lock_guard lock(FShared->Lock);
    FShared->Trusted = Owner;
    FShared->Reported.reset();
}

QString TDesktopReport::Trusted() const
{
    const std::lock_guard lock(FShared->Lock);
    return FShared->Trusted;
}

std::optional<TPoint> TDesktopReport::Position() const
{
    std::optional<std::array<double, 4>> reported;
    {
        const std::lock_guard lock(FShared->Lock);
        reported = FShared->Reported;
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
