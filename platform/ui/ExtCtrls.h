#pragma once
// The timer component.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

// Ticks on the user-interface thread every Interval milliseconds, but only while it is enabled,
// its interval is not 0 and it has a handler. An exception that leaves the handler is shown by
// the application and the ticks go on.
class TTimer : public QObject {
    Q_OBJECT

public:
    explicit TTimer(QObject* AOwner);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    // Setting a new interval starts the count again. Intervals beyond what Qt's timer takes
    // (about 24.8 days) are held at that bound.
    std::uint32_t Interval() const { return FInterval; }
    void SetInterval(std::uint32_t Value);
    const std::function<void(QObject* Sender)>& OnTimer() const { return FOnTimer; }
    void SetOnTimer(std::function<void(QObject* Sender)> Value);

private:
    void UpdateTimer();

    bool FEnabled = true;
    std::uint32_t FInterval = 1000;
    std::function<void(QObject* Sender)> FOnTimer;
    QTimer FTimer;
};
