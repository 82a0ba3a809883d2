#include "Menus.h"

#include "Scaling.h"
#include "X11.h"

#include <QAction>
#include <QMenu>

TMenuItem::TMenuItem(QObject* AOwner) : QObject(AOwner) {}

void TMenuItem::Click()
{
    if (FAutoCheck)
        SetChecked(!FChecked);
    if (OnClick)
        OnClick(this);
}

TPopupMenu::TPopupMenu(QObject* AOwner) : QObject(AOwner), FItems(new TMenuItem(this)) {}

void TPopupMenu::Popup(int X, int Y)
{
    QMenu menu;
    for (int i = 0; i < FItems->Count(); ++i) {
        TMenuItem* item = FItems->Items(i);
        if (item->IsLine()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item->Caption());
        // Only a ticked item shows the check column's mark; an unticked one looks plain.
        action->setCheckable(item->Checked());
        action->setChecked(item->Checked());
        QObject::connect(action, &QAction::triggered, item, [item] {
            // The menu's own loop is still running: the command waits for the main loop.
            QMetaObject::invokeMethod(
                item, [item] { HandleAtBoundary([item] { item->Click(); }); }, Qt::QueuedConnection);
        });
    }
    const QPoint logical = LogicalPoint({X, Y}).toPoint();
    if (AnyScaledScreen()) {
        // Qt puts the menu on a logical pixel; once it is shown it moves onto the device pixel,
        // unless Qt moved it to keep it on the screen.
        QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu, logical, X, Y] {
            QMetaObject::invokeMethod(
                &menu,
                [&menu, logical, X, Y] {
                    if (menu.pos() != logical)
                        return;
                    if (const auto size = X11::ClientSize(menu.windowHandle()))
                        X11::ConfigureWindow(menu.windowHandle(), QRect(QPoint(X, Y), *size));
                },
                Qt::QueuedConnection);
        });
    }
    menu.exec(logical);
}
