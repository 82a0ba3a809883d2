#pragma once
// Control messages delivered at once with Perform, as Qt events.

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

// Destroy the native windows of a form and its children and, when the form is showing,
// create them again at once.
constexpr int CM_RECREATEWND = 0xB033;

// The platform's own: a control gives up its native window (the form's is about to go).
constexpr int CM_DESTROYHANDLE = 0xB100;

class TMessageEvent : public QEvent {
public:
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit TMessageEvent(int msg) : QEvent(EventType()), Msg(msg) {}
    const int Msg;
};

// Delivers the message to the widget at once; a widget that does not handle it ignores it.
inline void Perform(QWidget* target, int msg)
{
    TMessageEvent event(msg);
    QCoreApplication::sendEvent(target, &event);
}
