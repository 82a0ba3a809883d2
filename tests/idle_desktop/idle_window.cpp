// A frameless 150 x 100 window at (300, 200) holding one eyes control that fills it and cuts the
// window to the eyes, with a background colour that no other pixel has and red outlines.
//   idle_window [--awake]
// --awake: the eyes read the pointer at every tick, as where the X server cannot tell of
// pointer movements.

#include "Eyes.h"
#include "Forms.h"
#include "Application.h"
#include "Pointer.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Application->Title = QStringLiteral("idle_window");
    if (QApplication::arguments().contains(QStringLiteral("--awake")))
        TPointerMotionWatch::SetAvailable(false);

    TForm form;
    form.SetCaption(QStringLiteral("idle_window"));
    form.SetBorderStyle(bsNone);
    form.SetBounds(300, 200, 150, 100);
    auto* eyes = new TEyes(&form);
    eyes->SetAlign(alClient);
    eyes->SetColor(clFuchsia);
    eyes->SetOutline(clRed);
    eyes->SetTransparent(true);
    eyes->SetParent(&form);
    form.Show();
    return app.exec();
}
