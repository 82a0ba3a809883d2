#include "Application.h"
#include "DisplayHold.h"
#include "Main.h"
#include "X11.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <csignal>
#include <memory>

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
    // The installed icon's drawing at every size built in, for all windows; the desktop entry
    // of the same name lets desktops match the program to its menu entry.
    QIcon windowIcon;
    for (const QString& file : QDir(QStringLiteral(":/window-icon")).entryList())
        windowIcon.addFile(QStringLiteral(":/window-icon/") + file);
    QApplication::setWindowIcon(windowIcon);
    QGuiApplication::setDesktopFileName(QStringLiteral(PLZ_APP_ID));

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
