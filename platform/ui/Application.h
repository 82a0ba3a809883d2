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

class QApplication;
class QSocketNotifier;

class TApplication : public QObject {
public:
    TApplication();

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

    // Makes the QApplication, which connects to the display. When that fails, as it can even
    // after a successful check (an X server that resets as its last client leaves), the program
    // ends with one line on stderr and status 1 rather than with Qt's abort.
    static QApplication* Connect(int& argc, char** argv);

    // Builds a form; the first one becomes the main form. Reference is set before OnCreate runs.
    template <class T>
    void CreateForm(T*& Reference)
    {
        Reference = new T(nullptr);
        AddForm(Reference);
    }

    TForm* MainForm() const { return FMainForm; }

    // The message loop, until Terminate; then the application's forms are hidden, get their
    // OnDestroy and are destroyed, newest first. When Qt ends the process itself because the
    // display went away, the forms still get their OnDestroy on the way out.
    void Run();
    // The end the user chose (closing the main form).
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // Whether the end came from outside the program: a signal, the end of the desktop session
    // or the loss of the display. Nobody may be at the screen to answer an error box then, so an
    // exception is one line on stderr instead, and the program exits with status 1.
    bool UnattendedEnd() const { return FUnattendedEnd; }

    // The status the program exits with: 0, or 1 after an error at an unattended end.
    int ExitCode() const { return FExitCode; }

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
    friend bool ShowWindow(HWND Window, int CmdShow);

    void AddForm(TForm* Form);
    void DestroyForms();
    void TerminateUnattended();
    void ReportUnattended(const std::exception& E);
    static void EndOnProcessExit();

    std::vector<QPointer<TForm>> FForms;
    QPointer<TForm> FMainForm;
    QPointer<QWidget> FHandle;
    QSocketNotifier* FSignalNotifier = nullptr;
    bool FTerminated = false;
    bool FUnattendedEnd = false;
    // The message loop has started and the forms have not been destroyed yet.
    bool FRunning = false;
    int FExitCode = 0;
};

extern TApplication* const Application;

constexpr int SW_HIDE = 0;

// Shows or hides a window; for the application's window, the program's taskbar button.
// Returns whether it was visible before.
bool ShowWindow(HWND Window, int CmdShow);
