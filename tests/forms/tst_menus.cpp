// Popup menus on the offscreen platform: entries and ticks as shown, the tick flipping before
// the command, and the command running from the message loop after the menu has closed.

#include "Application.h"
#include "Menus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace {

// Builds the entry fully before adding it to the menu. Both flags default to false, so a bare
// caption gives a plain command without a tick.
TMenuItem* AddItem(TPopupMenu& menu, const QString& caption, bool autoCheck = false, bool checked = false)
{
    auto* item = new TMenuItem(&menu);
    item->SetCaption(caption);
    item->SetAutoCheck(autoCheck);
    item->SetChecked(checked);
    menu.Items()->Add(item);
    return item;
}

// Runs the action on the menu once it is open, from inside its own loop.
void WhenOpen(std::function<void(QMenu*)> action)
{
    // The zero timer fires only once an event loop runs, so WhenOpen has to be called before
    // Popup, whose loop then delivers it. Actions may capture a test's locals by reference because
    // Popup returns only after the menu has closed.
    QTimer::singleShot(0, qApp, [action = std::move(action)] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A failed check leaves only this lambda: the action is skipped, while the test function
        // itself carries on.
        QVERIFY(menu);
        action(menu);
    });
}

} // namespace

class TMenusTest : public QObject {
    Q_OBJECT

private slots:
    void clickFlipsTheTickBeforeOnClick_data();
    void clickFlipsTheTickBeforeOnClick();
    void popupShowsTheEntriesInOrderAtThePoint();
    void chosenCommandRunsFromTheLoopAfterTheMenuClosed();
    void closingWithoutChoiceRunsNothing();
    void commandErrorIsReported();
};

// The expected value is the tick flipped when autoCheck is set and unchanged otherwise: true and
// true give false, false and true give true.
void TMenusTest::clickFlipsTheTickBeforeOnClick_data()
{
    QTest::addColumn<bool>("autoCheck");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("seen");
    QTest::newRow("auto, ticked") << true << true << false;
    QTest::newRow("auto, unticked") << true << false << true;
    QTest::newRow("plain, ticked") << false << true << true;
    QTest::newRow("plain, unticked") << false << false << false;
}

void TMenusTest::clickFlipsTheTickBeforeOnClick()
{
    QFETCH(bool, autoCheck);
    QFETCH(bool, checked);
    QFETCH(bool, seen);
    TPopupMenu menu(nullptr);
    TMenuItem* item = AddItem(menu, "Atav a-us", autoCheck, checked);
    // Starts as the opposite of the expected value, so a handler that never ran fails the first
    // comparison.
    bool tickInHandler = !seen;
    QObject* sender = nullptr;
    item->OnClick = [&](QObject* Sender) {
        tickInHandler = item->Checked();
        sender = Sender;
    };
    item->Click();
    QCOMPARE(tickInHandler, seen);
    // Still the value the handler saw, so the tick flips once per click and not again afterwards.
    QCOMPARE(item->Checked(), seen);
    QCOMPARE(sender, item);
}

void TMenusTest::popupShowsTheEntriesInOrderAtThePoint()
{
    TPopupMenu menu(nullptr);
    // Auto-check but unticked: the expected list shows it without "checkable", which only the
    // ticked entry below gets.
    AddItem(menu, "Diskouez stern", true, false);
    AddItem(menu, "Atav a-us", true, true);
    AddItem(menu, "&Dibaboù...");
    // A caption of a single dash is shown as a separator.
    AddItem(menu, "-");
    AddItem(menu, "Serriñ");
    QStringList shown;
    QPoint at;
    WhenOpen([&](QMenu* open) {
        at = open->pos();
        for (QAction* action : open->actions())
            shown << (action->isSeparator() ? QStringLiteral("----")
                                            : action->text() + (action->isChecked() ? " [x]" : "") +
                                                  (action->isCheckable() ? " checkable" : ""));
        // Ends the menu's loop, so that Popup below can return.
        open->close();
    });
    menu.Popup(40, 30);
    QCOMPARE(shown, (QStringList{"Diskouez stern", "Atav a-us [x] checkable", "&Dibaboù...", "----", "Serriñ"}));
    QCOMPARE(at, QPoint(40, 30));
}

void TMenusTest::chosenCommandRunsFromTheLoopAfterTheMenuClosed()
{
    TPopupMenu menu(nullptr);
    TMenuItem* first = AddItem(menu, "Atav a-us", true, true);
    TMenuItem* options = AddItem(menu, "&Dibaboù...");
    QStringList log;
    first->OnClick = [&](QObject*) { log << "first"; };
    // Logs a different text if a popup is still active, so running too early fails the comparison
    // below.
    options->OnClick = [&](QObject*) { log << (QApplication::activePopupWidget() ? "options, menu open" : "options"); };
    // The accelerator letter chooses the entry.
    WhenOpen([](QMenu* open) { QTest::keyClick(open, Qt::Key_D); });
    menu.Popup(10, 10);
    // Popup has returned but the command is still pending; QTRY_COMPARE then processes events
    // until it has run.
    QVERIFY(log.isEmpty());
    QTRY_COMPARE(log, QStringList{"options"});

    WhenOpen([](QMenu* open) {
        QTest::keyClick(open, Qt::Key_Down);
        QTest::keyClick(open, Qt::Key_Return);
    });
    menu.Popup(10, 10);
    // The tick flips together with the command, not when the entry is chosen: still true here,
    // false once "first" is logged.
    QVERIFY(first->Checked());
    QTRY_COMPARE(log, (QStringList{"options", "first"}));
    QVERIFY(!first->Checked());
}

void TMenusTest::closingWithoutChoiceRunsNothing()
{
    TPopupMenu menu(nullptr);
    TMenuItem* item = AddItem(menu, "Diskouez stern", true, false);
    int clicks = 0;
    item->OnClick = [&](QObject*) { ++clicks; };
    WhenOpen([](QMenu* open) { QTest::keyClick(open, Qt::Key_Escape); });
    menu.Popup(10, 10);
    // Gives a wrongly queued command its chance to run; without this, zero clicks would prove
    // nothing.
    QCoreApplication::processEvents();
    QCOMPARE(clicks, 0);
    QVERIFY(!item->Checked());
}

void TMenusTest::commandErrorIsReported()
{
    QStringList errors;
    Application->OnException = [&](const std::exception& E) { errors << TApplication::ErrorText(E); };
    TPopupMenu menu(nullptr);
    TMenuItem* item = AddItem(menu, "Serriñ");
    // Thrown from the message loop after Popup has returned, so the error arrives through
    // OnException and not through the Popup call.
    item->OnClick = [](QObject*) { throw Exception(QStringLiteral("Failed to set data for 'Left'")); };
    WhenOpen([](QMenu* open) {
        QTest::keyClick(open, Qt::Key_Down);
        QTest::keyClick(open, Qt::Key_Return);
    });
    menu.Popup(10, 10);
    QTRY_COMPARE(errors, QStringList{"Failed to set data for 'Left'"});
    Application->OnException = nullptr;
}

QTEST_MAIN(TMenusTest)
#include "tst_menus.moc"
