#pragma once
// The application object: the forms it made, the message loop, the taskbar button and the
// standard error box.

#include "Forms.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <vector>

class QSocketNotifier;

class TApplication : public QObject {
public:
    // The caption of the error box (and, on other systems, of the taskbar button).
    QString Title;

    // When false, Run does not show the main form by itself.
    bool ShowMainForm = true;

    // When set, HandleException calls it instead of showing the error box.
    std::function<void(const std::exception&)> OnException;

    // Readies the running QApplication: closing the last window (an error box, say) does not
    // end the program, and SIGTERM, SIGINT, SIGHUP and the end of the desktop session end it
    // along the same path as closing the main form.
    void Initialize();

    // Builds a form; the first one becomes the main form. Reference is set before OnCreate runs.
    template <class T>
    void CreateForm(T*& Reference)
    {
        Reference = new T(nullptr);
        AddForm(Reference);
    }

    TForm* MainForm() const { return FMainForm; }

    // The message loop, until Terminate; then the application's forms are hidden, get their
    // OnDestroy and are destroyed, newest first.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // The application's own window, which carries the taskbar button of the program's forms.
    // It is never shown itself: ShowWindow on it shows or hides that button.
    HWND Handle();

    // What every event-handler boundary of the platform layer calls with an exception that
    // left a handler: OnException when set, otherwise the error box.
    void HandleException(const std::exception& E);

    // The standard error box: the message, with a full stop added when its last character sorts
    // after ".", the title as caption, an error icon and a single OK button. Modal, above the
    // active window.
    void ShowException(const std::exception& E);

    // The text the error box shows for an exception.
    static QString ErrorText(const std::exception& E);

private:
    friend class TForm;
    friend bool ShowWindow(HWND Window, int CmdShow);

    void AddForm(TForm* Form);
    void DestroyForms();
    void SetTaskbarButton(bool Visible);
    bool TaskbarButton() const { return FTaskbarButton; }

    std::vector<QPointer<TForm>> FForms;
    QPointer<TForm> FMainForm;
    QPointer<QWidget> FHandle;
    QSocketNotifier* FSignalNotifier = nullptr;
    bool FTerminated = false;
    bool FTaskbarButton = true;
};

extern TApplication* const Application;

constexpr int SW_HIDE = 0;

// Shows or hides a window; for the application's window, the program's taskbar button.
// Returns whether it was visible before.
bool ShowWindow(HWND Window, int CmdShow);
