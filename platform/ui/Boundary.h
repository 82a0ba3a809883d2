#pragma once
// The event-handler boundary of the platform layer: an exception that leaves a handler is
// shown by the application and never reaches Qt's event loop.

#include "SysUtils.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>

using TNotifyEvent = std::function<void(QObject* Sender)>;

// What the application does with an exception that left a handler (Application.cpp).
void HandleBoundaryException(const std::exception& E);

// Runs a handler at an event boundary: any exception that leaves it goes to
// the application and never reaches Qt's event loop.
template <class F>
void HandleAtBoundary(F&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& E) {
        HandleBoundaryException(E);
    } catch (...) {
        HandleBoundaryException(Exception(QStringLiteral("Unknown error")));
    }
}
