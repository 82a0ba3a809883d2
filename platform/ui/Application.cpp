#include "Application.h"

#include "Pointer.h"
#include "X11.h"

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// What Qt says while it connects to the display, held back until it is known whether the
// connection worked: when it did, the messages go out as usual; when it did not, the program's
// own line says it all.
struct THeldMessage {
    QtMsgType Type;
    QByteArray Category;
    QString Text;
};
std::vector<THeldMessage> HeldMessages;
QtMessageHandler PreviousHandler = nullptr;

void HoldMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text)
{
    if (Type != QtFatalMsg) {
        HeldMessages.push_back({Type, Context.category, Text});
        return;
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("xcb"))
        std::fprintf(stderr, "plouzavel: cannot connect to the X display \"%s\"\n", qgetenv("DISPLAY").constData());
    else
        std::fprintf(stderr, "plouzavel: cannot start the display platform \"%s\"\n", platform.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

TApplication* const Application = &TheApplication;

TApplication::TApplication()
{
    // Every event-handler boundary of the platform hands its exceptions to the application.
    SetBoundaryHandler([](const std::exception& E) { Application->HandleException(E); });
}

QApplication* TApplication::Connect(int& argc, char** argv)
{
    PreviousHandler = qInstallMessageHandler(HoldMessage);
    auto* app = new QApplication(argc, argv);
    qInstallMessageHandler(PreviousHandler);
    for (const THeldMessage& message : std::exchange(HeldMessages, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.Category.constData());
        qt_message_output(message.Type, context, message.Text);
    }
    return app;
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
            TerminateUnattended();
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
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { TerminateUnattended(); });
    // On a Wayland session the desktop tells the pointer's place, for as long as the program runs.
    Pointer::Start();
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
    // Registered as late as this, so that it runs before the destruction of anything the forms'
    // OnDestroy may use that was made during start-up.
    static const bool onExit = std::atexit(EndOnProcessExit) == 0;
    FRunning = onExit;
    if (!FTerminated)
        QApplication::exec();
    FTerminated = true;
    DestroyForms();
    FRunning = false;
    Pointer::Stop();
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::exit(0);
}

void TApplication::TerminateUnattended()
{
    FUnattendedEnd = true;
    Terminate();
}

// Qt calls exit itself when the connection to the X server breaks (the server was stopped, or
// the session ended by killing it), from inside the message loop. The forms are not destroyed
// then, but whatever their OnDestroy keeps, such as the settings, is kept all the same; there
// is no display left to hide them from.
void TApplication::EndOnProcessExit()
{
    TApplication& application = TheApplication;
    if (!application.FRunning)
        return;
    application.FRunning = false;
    application.FTerminated = true;
    application.FUnattendedEnd = true;
    while (!application.FForms.empty()) {
        const QPointer<TForm> form = application.FForms.back();
        application.FForms.pop_back();
        if (form && form->OnDestroy)
            HandleAtBoundary([&form] { form->OnDestroy(form); });
    }
    Pointer::Stop();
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
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<TForm*>(widget);
        if (!form || !form->HandleAllocated())
            continue;
        X11::SetSkipTaskbar(form->windowHandle(), !Visible);
    }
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
    if (FUnattendedEnd) {
        ReportUnattended(E);
        return;
    }
    ShowException(E);
    // A signal that came while the box was up closed it unanswered.
    if (FUnattendedEnd)
        ReportUnattended(E);
}

void TApplication::ReportUnattended(const std::exception& E)
{
    const QString text = dynamic_cast<const Exception*>(&E) ? static_cast<const Exception&>(E).Message
                                                            : QString::fromUtf8(E.what());
    std::fprintf(stderr, "plouzavel: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    FExitCode = 1;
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
