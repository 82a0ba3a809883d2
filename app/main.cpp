#include "Application.h"
#include "Main.h"
#include "X11.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    if (!X11::SelectDisplay())
        return 1;
    // The program takes no command line: Qt sees the program's name only.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);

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
