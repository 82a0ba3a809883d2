// A frameless 150 x 100 window at (300, 200) holding one eyes control that fills it, cuts the
// window to the eyes and drags it, with a background colour that no other pixel has and red
// outlines, unlike the black of an empty test desktop.
//   eyes_window [--split=FRACTION] [--menu]
// --menu gives the eyes a popup menu of one item.

#include "Eyes.h"
#include "Application.h"
#include "Menus.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Application->Title = QStringLiteral("eyes_window");
    double split = 0.05;
    bool menu = false;
    for (const QString& arg : QApplication::arguments().mid(1)) {
        if (arg.startsWith(u"--split="))
            split = arg.mid(8).toDouble();
        else if (arg == u"--menu")
            menu = true;
    }

    TForm form;
    form.SetCaption(QStringLiteral("eyes_window"));
    form.SetBorderStyle(bsNone);
    form.SetBounds(300, 200, 150, 100);
    TPopupMenu popup(&form);
    auto* item = new TMenuItem(&popup);
    item->SetCaption(QStringLiteral("Item"));
    popup.Items()->Add(item);

    auto* eyes = new TEyes(&form);
    eyes->SetAlign(alClient);
    eyes->SetColor(clFuchsia);
    eyes->SetOutline(clRed);
    eyes->SetSplitPct(split);
    if (menu)
        eyes->SetPopupMenu(&popup);
    eyes->SetMoveParent(true);
    eyes->SetTransparent(true);
    eyes->SetParent(&form);
    form.Show();
    return app.exec();
}
