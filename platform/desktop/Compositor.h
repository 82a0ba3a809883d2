#pragma once
// Whether the desktop composites the program's windows: where it does, a window may have an
// alpha channel and show the desktop through its transparent pixels; where it does not, those
// pixels would show black.

#include <QObject>

#include <functional>

namespace Compositor {

// A compositing manager runs on the program's X screen now. Always so under Xwayland.
bool Running();

// Calls Changed, from the event loop, each time Running changes its answer, for as long as
// Context lives.
void OnChange(QObject* Context, std::function<void()> Changed);

} // namespace Compositor
