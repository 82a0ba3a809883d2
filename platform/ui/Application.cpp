#include "Application.h"

#include "X11.h"

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

TApplication TheApplication;

// Signals arrive on any thread at any moment: the handler only writes a byte into a pipe,
// which the event loop watches.
int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TApplication* const Application = &TheApplication;

void HandleBoundaryException(const std::exception& E)
{
    Application->HandleException(E);
}

void TApplication::Initialize()
{
    QApplication::setQuitOnLastWindowClosed(false);
    if (FSignalNotifier)
        return;
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        FSignalNotifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, qApp);
        connect(FSignalNotifier, &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(SignalPipe[0], bytes, sizeof bytes) > 0) {
            }
            Terminate();
        });
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaction(signal, &action, nullptr);
    }
    // The session manager asks for the user's data before the session ends: that is the end
    // of the run, so the main form saves its settings on the way out.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { Terminate(); });
}

void TApplication::AddForm(TForm* Form)
{
    FForms.emplace_back(Form);
    const bool first = !FMainForm;
    if (first)
        FMainForm = Form;
    Form->AfterConstruction();
    if (first)
        Form->HandleNeeded();
}

void TApplication::Run()
{
    if (ShowMainForm && FMainForm)
        FMainForm->Show();
    if (!FTerminated)
        QApplication::exec();
    FTerminated = true;
    DestroyForms();
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::exit(0);
}

void TApplication::DestroyForms()
{
    while (!FForms.empty()) {
        const QPointer<TForm> form = FForms.back();
        FForms.pop_back();
        if (!form)
            continue;
        form->BeforeDestruction();
        delete form.data();
    }
}

HWND TApplication::Handle()
{
    if (!FHandle) {
        FHandle = new QWidget;
        FHandle->setObjectName(QStringLiteral("Application"));
    }
    return FHandle;
}

void TApplication::SetTaskbarButton(bool Visible)
{
    if (FTaskbarButton == Visible)
        return;
    FTaskbarButton = Visible;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TForm*>(widget); form && form->HandleAllocated())
            X11::SetSkipTaskbar(form->windowHandle(), !Visible);
}

bool ShowWindow(HWND Window, int CmdShow)
{
    if (!Window)
        return false;
    if (Window == Application->FHandle) {
        const bool was = Application->TaskbarButton();
        Application->SetTaskbarButton(CmdShow != SW_HIDE);
        return was;
    }
    const bool was = Window->isVisible();
    Window->setVisible(CmdShow != SW_HIDE);
    return was;
}

QString TApplication::ErrorText(const std::exception& E)
{
    QString text = dynamic_cast<const Exception*>(&E) ? static_cast<const Exception&>(E).Message
                                                      : QString::fromUtf8(E.what());
    if (!text.isEmpty() && text.back() > u'.')
        text += u'.';
    return text;
}

void TApplication::HandleException(const std::exception& E)
{
    if (OnException) {
        OnException(E);
        return;
    }
    ShowException(E);
}

void TApplication::ShowException(const std::exception& E)
{
    // Owned by the window the user is working in, so that it comes up above it even when that
    // window stays on top.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    if (!parent && FMainForm && FMainForm->isVisible())
        parent = FMainForm;
    QMessageBox box(QMessageBox::Critical, Title, ErrorText(E), QMessageBox::Ok, parent);
    box.exec();
}
