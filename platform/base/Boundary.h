#pragma once
// The event-handler boundary of the platform layer: an exception that leaves a handler goes to
// the handler that the application installed and never reaches Qt's event loop.

#include "SysUtils.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>

using TNotifyEvent = std::function<void(QObject* Sender)>;

// What is done with an exception that left an event handler. The application installs its own
// (the error box) as it starts; until then the exception's message goes to Qt's message log.
using TBoundaryHandler = void (*)(const std::exception& E);
void SetBoundaryHandler(TBoundaryHandler Handler);
void HandleBoundaryException(const std::exception& E) noexcept;

// Runs a handler at an event boundary: any exception that leaves it goes to the installed
// handler and never reaches Qt's event loop.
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
