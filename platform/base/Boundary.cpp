#include "Boundary.h"

#include <QtGlobal>

namespace {

void LogException(const std::exception& E)
{
    qCritical("%s", E.what());
}

// A plain pointer, set before any handler runs: it needs no construction of its own.
TBoundaryHandler Handler = LogException;

} // namespace

void SetBoundaryHandler(TBoundaryHandler AHandler)
{
    Handler = AHandler ? AHandler : LogException;
}

void HandleBoundaryException(const std::exception& E) noexcept
{
    // The handler's own failure (an error box that cannot be shown) must not escape either.
    try {
        Handler(E);
    } catch (...) {
        LogException(E);
    }
}
