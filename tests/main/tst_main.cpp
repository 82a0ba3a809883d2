// The main window on the offscreen platform: its menu, the eyes it holds, the stay-on-top
// state of every native window it gets, the frame sequences, and the close command.

#include "Eyes.h"
#include "Application.h"
#include "Main.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

// A main window as the program builds it, but not the application's main form.
std::unique_ptr<TfmMain> NewMainWindow()
{
    auto form = std::make_unique<TfmMain>(nullptr);
    form->AfterConstruction();
    return form;
}

TEyes* EyesOf(TForm& form)
{
    return form.findChild<TEyes*>();
}

// Logs every showing of a form's new native window: whether it stays on top, and whether it is
// cut to a shape by the time the window manager would map it.
class TShowings : public QObject {
public:
    explicit TShowings(TForm& form) : FForm(form) { form.installEventFilter(this); }
    QStringList Log;

    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Show && !Event->spontaneous())
            Log << QStringLiteral("%1, %2").arg(
                       FForm.windowFlags() & Qt::WindowStaysOnTopHint ? "on top" : "normal",
                       FForm.mask().isEmpty() ? "rect" : "shaped");
        return false;
    }

private:
    TForm& FForm;
};

// Chooses a menu entry the way a user does: opens the menu, presses Down as often as given
// (the first press lights the first entry; the separator is skipped) and Return.
void Choose(TfmMain& form, int downs)
{
    QTimer::singleShot(0, qApp, [downs] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (int i = 0; i < downs; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        if (menu->isVisible())
            menu->close();
    });
    form.PopupMenu->Popup(form.Left() + 10, form.Top() + 10);
    QCoreApplication::processEvents();
}

QRect Outer(const TForm& form)
{
    return {form.Left(), form.Top(), form.Width(), form.Height()};
}

} // namespace

class TMainTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void menuHasItsFiveEntriesInOrder();
    void startsFramelessAtTheDesignBoundsWithEyesFillingIt();
    void stayOnTopFollowsTheTickAtEveryCreation();
    void showingTheFrameKeepsOuterSizeAndDropsTheShape();
    void hidingTheFrameShapesTheWindowToItsNewSize();
    void closeCommandEndsTheRunThroughFormDestroy();

private:
    // The stored settings of these runs, apart from the user's.
    QTemporaryDir FConfig;
};

void TMainTest::initTestCase()
{
    QVERIFY(FConfig.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig.path()));
}

void TMainTest::menuHasItsFiveEntriesInOrder()
{
    auto form = NewMainWindow();
    QStringList entries;
    TMenuItem* root = form->PopupMenu->Items();
    for (int i = 0; i < root->Count(); ++i) {
        TMenuItem* item = root->Items(i);
        entries << QStringLiteral("%1|%2|%3|%4")
                       .arg(item->Caption(), item->AutoCheck() ? "auto" : "-", item->Checked() ? "ticked" : "-",
                            item->OnClick ? "click" : "-");
    }
    QCOMPARE(entries, (QStringList{"Diskouez stern|auto|-|click", "Atav a-us|auto|ticked|click",
                                   "&Dibaboù...|-|-|click", "-|-|-|-", "Serriñ|-|-|click"}));
    QCOMPARE(root->Items(0), form->miShowCaption);
    QCOMPARE(root->Items(1), form->miStayOnTop);
    QCOMPARE(root->Items(2), form->miOptions);
    QCOMPARE(root->Items(3), form->N1);
    QCOMPARE(root->Items(4), form->miClose);
}

void TMainTest::startsFramelessAtTheDesignBoundsWithEyesFillingIt()
{
    auto form = NewMainWindow();
    TEyes* eyes = EyesOf(*form);
    QVERIFY(eyes);
    QCOMPARE(eyes->Parent(), form.get());
    QCOMPARE(eyes->Align(), alClient);
    QCOMPARE(eyes->PopupMenu(), form->PopupMenu);
    QVERIFY(eyes->MoveParent());
    QVERIFY(eyes->Transparent());
    QVERIFY(!eyes->HandleAllocated());
    QCOMPARE(form->BorderStyle(), bsNone);
    QCOMPARE(form->Caption(), QStringLiteral("Plouzavel"));
    QCOMPARE(Outer(*form), QRect(482, 285, 150, 100));

    form->Show();
    QVERIFY(eyes->HandleAllocated());
    QCOMPARE(eyes->geometry(), QRect(0, 0, 150, 100));
    QVERIFY(!form->mask().isEmpty());
    QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
}

void TMainTest::stayOnTopFollowsTheTickAtEveryCreation()
{
    auto form = NewMainWindow();
    form->Show();
    const QRect place = Outer(*form);
    TShowings showings(*form);
    const WId first = form->internalWinId();

    Choose(*form, 2); // "Atav a-us": its tick goes off before the command runs
    QVERIFY(!form->miStayOnTop->Checked());
    QCOMPARE(showings.Log, QStringList{"normal, shaped"});
    QVERIFY(form->internalWinId() != first);
    QCOMPARE(Outer(*form), place);

    Choose(*form, 1); // "Diskouez stern"
    Choose(*form, 1); // and again, to hide the frame
    QCOMPARE(showings.Log, (QStringList{"normal, shaped", "normal, shaped", "normal, rect", "normal, rect"}));
    QVERIFY(!form->mask().isEmpty());

    Choose(*form, 2);
    QVERIFY(form->miStayOnTop->Checked());
    QCOMPARE(showings.Log.mid(4), QStringList{"on top, shaped"});
}

// The first framed window is still shaped, since the eyes are still transparent; dropping
// the shape makes a second, rectangular one.
void TMainTest::showingTheFrameKeepsOuterSizeAndDropsTheShape()
{
    auto form = NewMainWindow();
    form->Show();
    const QRect place = Outer(*form);
    TShowings showings(*form);
    Choose(*form, 1);
    QCOMPARE(showings.Log, (QStringList{"on top, shaped", "on top, rect"}));
    QVERIFY(form->miShowCaption->Checked());
    QCOMPARE(form->BorderStyle(), bsSizeable);
    QVERIFY(!EyesOf(*form)->Transparent());
    QVERIFY(form->mask().isEmpty());
    QCOMPARE(Outer(*form), place);
    QVERIFY(form->ClientWidth() < 150 && form->ClientHeight() < 100);
    QCOMPARE(EyesOf(*form)->size(), form->size());
}

void TMainTest::hidingTheFrameShapesTheWindowToItsNewSize()
{
    auto form = NewMainWindow();
    form->Show();
    const QPoint place(form->Left(), form->Top());
    Choose(*form, 1);
    form->SetBounds(form->Left(), form->Top(), 300, 160);
    TShowings showings(*form);
    Choose(*form, 1);
    // The new frameless window comes up whole; the eyes then cut it at once.
    QCOMPARE(showings.Log, QStringList{"on top, rect"});
    QCOMPARE(form->BorderStyle(), bsNone);
    QVERIFY(EyesOf(*form)->Transparent());
    QCOMPARE(Outer(*form), QRect(place, QSize(300, 160)));
    QCOMPARE(EyesOf(*form)->size(), QSize(300, 160));
    const QRect shape = form->mask().boundingRect();
    QCOMPARE(shape.top(), 0);
    QCOMPARE(shape.height(), 160);
    QVERIFY(shape.width() > 200 && shape.width() < 300);
}

// Last: a run ends only once per process.
void TMainTest::closeCommandEndsTheRunThroughFormDestroy()
{
    Application->Initialize();
    Application->ShowMainForm = false;
    Application->CreateForm(fmMain);
    QPointer<TfmMain> form = fmMain;
    bool hiddenAtDestroy = false;
    form->OnDestroy = [&, inner = form->OnDestroy](QObject* Sender) {
        hiddenAtDestroy = !form->isVisible();
        inner(Sender);
    };
    form->Show();
    QTimer::singleShot(0, form, [&] { Choose(*form, 4); });
    Application->Run();
    QVERIFY(hiddenAtDestroy);
    QVERIFY(!form);
}

QTEST_MAIN(TMainTest)
#include "tst_main.moc"
