#include "Application.h"
#include "DisplayHold.h"
#include "Main.h"
#include "X11.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QWindow>

#include <csignal>
#include <memory>

namespace {

// The window icon: the installed icon's drawing at every size built in, for all windows.
// Loading it (six images decoded, and Qt's image-format plugins loaded to tell their kind) costs
// more than all the rest of the start-up before the first frame, and a frameless main window
// shows its icon nowhere as it comes up: it has no frame, no taskbar button, and is kept out of
// pagers and switchers. So the icon is set just after that window's first picture. It is set
// before a window that shows it comes up: the main window with its frame, or any other window
// first (the error box of settings that cannot be loaded).
class TWindowIcon : public QObject {
public:
    TWindowIcon() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Show && Watched->isWidgetType() && static_cast<QWidget*>(Watched)->isWindow()) {
            const TForm* main = Application->MainForm();
            if (Watched != main || main->BorderStyle() != bsNone)
                Set();
        } else if (Event->type() == QEvent::Expose && Application->MainForm()
                   && Watched == Application->MainForm()->windowHandle()) {
            // After Qt has painted the exposed window.
            QMetaObject::invokeMethod(this, [this] { Set(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void Set()
    {
        if (FSet)
            return;
        FSet = true;
        qApp->removeEventFilter(this);
        QIcon icon;
        for (const QString& file : QDir(QStringLiteral(":/window-icon")).entryList())
            icon.addFile(QStringLiteral(":/window-icon/") + file);
        QApplication::setWindowIcon(icon);
    }

    bool FSet = false;
};

} // namespace

int main(int argc, char* argv[])
{
    // A write to an X server that has just gone away would otherwise kill the program outright,
    // from the first connection on (the display's check, Qt's own while QApplication is made);
    // ignored, the write fails and the program ends through its usual paths, which keep the
    // settings and say in one line why.
    std::signal(SIGPIPE, SIG_IGN);
    X11::TDisplayHold hold;
    if (!X11::SelectDisplay())
        return 1;
    // The program takes no command line: Qt sees the program's name only.
    int qtArgc = argc > 0 ? 1 : 0;
    const std::unique_ptr<QApplication> app(TApplication::Connect(qtArgc, argv));
    // Qt holds its own connection now.
    hold.Release();
    // The desktop entry of the same name lets desktops match the program to its menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(PLZ_APP_ID));
    TWindowIcon windowIcon;

    Application->Initialize();
    Application->ShowMainForm = false;
    Application->Title = QStringLiteral("Plouzavel");
    Application->CreateForm(fmMain);
    fmMain->Show();
    // Only now: showing the first form is what gives the program its taskbar button.
    ShowWindow(Application->Handle(), SW_HIDE);
    Application->Run();
    return Application->ExitCode();
}
