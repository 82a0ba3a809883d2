#include "TaskbarButton.h"

#include "X11.h"

#include <QList>
#include <QPointer>
#include <QWindow>

#include <utility>

namespace {

bool ButtonShown = true;
// The windows that carry the button; a window that is gone leaves a null behind.
QList<QPointer<QWindow>> Windows;

} // namespace

namespace TaskbarButton {

bool Shown()
{
    return ButtonShown;
}

bool Show(bool Visible)
{
    const bool was = ButtonShown;
    if (was == Visible)
        return was;
    ButtonShown = Visible;
    Windows.removeAll(nullptr);
    for (QWindow* window : std::as_const(Windows))
        if (window->handle())
            X11::SetSkipTaskbar(window, !Visible);
    return was;
}

void Join(QWindow* Window)
{
    if (!Window)
        return;
    Windows.removeAll(nullptr);
    if (!Windows.contains(Window))
        Windows.append(Window);
    if (!ButtonShown)
        X11::SetSkipTaskbar(Window, true);
}

} // namespace TaskbarButton
