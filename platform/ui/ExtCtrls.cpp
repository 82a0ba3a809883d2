/*
 * Wraps a Qt timer whose running state is settled in one place, UpdateTimer, after a setter
 * changes the switch, the interval or the handler.
 */
#include "ExtCtrls.h"

#include "Boundary.h"

#include <algorithm>
#include <limits>

TTimer::TTimer(QObject* AOwner) : QObject(AOwner)
{
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
        HandleAtBoundary([this] {
            // A copy, since the handler may well assign a new one.
            if (const auto handler = FOnTimer)
                handler(this);
        });
    });
}

void TTimer::SetEnabled(bool Value)
{
    if (FEnabled == Value)
        return;
    FEnabled = Value;
    UpdateTimer();
}

void TTimer::SetInterval(std::uint32_t Value)
{
    if (FInterval == Value)
        return;
    FInterval = Value;
    UpdateTimer();
}

void TTimer::SetOnTimer(std::function<void(QObject* Sender)> Value)
{
    // Functions cannot be compared, so even assigning the same handler restarts the count.
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TTimer::UpdateTimer()
{
    // The minimum is taken unsigned, before the cast: 3000000000 becomes 2147483647, not a
    // negative interval.
    FTimer.stop();
    if (FEnabled && FInterval != 0 && FOnTimer)
        FTimer.start(static_cast<int>(std::min<std::uint32_t>(FInterval, std::numeric_limits<int>::max())));
}
