#pragma once
// Popup menus: a tree of items with captions, check marks and click handlers, shown as a Qt
// menu at a screen point.

#include "Boundary.h"

#include <QObject>
#include <QString>

#include <vector>

class TMenuItem : public QObject {
    Q_OBJECT

public:
    explicit TMenuItem(QObject* AOwner);

    // An ampersand marks the next letter as the accelerator; "-" makes the item a separator.
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value) { FCaption = Value; }
    bool IsLine() const { return FCaption == QLatin1String("-"); }

    bool Checked() const { return FChecked; }
    void SetChecked(bool Value) { FChecked = Value; }

    // Clicking flips Checked before OnClick runs.
    bool AutoCheck() const { return FAutoCheck; }
    void SetAutoCheck(bool Value) { FAutoCheck = Value; }

    TNotifyEvent OnClick;

    // What choosing the item does.
    void Click();

    // The sub-items, in menu order; the item takes no ownership (its owner has that).
    void Add(TMenuItem* Item) { FItems.push_back(Item); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }

private:
    QString FCaption;
    bool FChecked = false;
    bool FAutoCheck = false;
    std::vector<TMenuItem*> FItems;
};

class TPopupMenu : public QObject {
    Q_OBJECT

public:
    explicit TPopupMenu(QObject* AOwner);

    // The root item, whose sub-items are the entries of the menu.
    TMenuItem* Items() const { return FItems; }

    // Opens the menu with its top-left corner at the screen point and returns once it has
    // closed. The chosen item's Click runs afterwards, from the message loop.
    void Popup(int X, int Y);

private:
    TMenuItem* FItems;
};
