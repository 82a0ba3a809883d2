#pragma once
// Forms and the application object.

#include "SysUtils.h"

#include <QObject>
#include <QString>

#include <functional>

class TApplication : public QObject {
public:
    // The caption of the error box (and, on other systems, of the taskbar button).
    QString Title;

    // When set, HandleException calls it instead of showing the error box.
    std::function<void(const std::exception&)> OnException;

    // What every event-handler boundary of the platform layer calls with an exception that
    // left a handler: OnException when set, otherwise the error box.
    void HandleException(const std::exception& E);

    // The standard error box: the message, with a full stop added when its last character sorts
    // after ".", the title as caption, an error icon and a single OK button. Modal.
    void ShowException(const std::exception& E);

    // The text the error box shows for an exception.
    static QString ErrorText(const std::exception& E);
};

extern TApplication* const Application;

// Runs a handler at an event boundary: any exception that leaves it goes to
// Application->HandleException and never reaches Qt's event loop.
template <class F>
void HandleAtBoundary(F&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& E) {
        Application->HandleException(E);
    } catch (...) {
        Application->HandleException(Exception(QStringLiteral("Unknown error")));
    }
}
