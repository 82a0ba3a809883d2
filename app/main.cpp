#include "Application.h"
#include "Main.h"
#include "X11.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

int main(int argc, char* argv[])
{
    if (!X11::SelectDisplay())
        return 1;
    // The program takes no command line: Qt sees the program's name only.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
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
    return 0;
}
