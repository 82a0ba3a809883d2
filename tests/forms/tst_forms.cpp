// Forms on the offscreen platform: outer bounds and re-creation, placement at the first show,
// the modal run, handler errors and the error box, and (in child processes) the end of a run.

#include "Controls.h"
#include "Application.h"
#include "Messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

namespace {

// Records each creation of its native window; asks to stay on top when told to.
class TProbeForm : public TForm {
public:
    using TForm::TForm;
    // Read inside CreateParams, so a change shows only at the next creation of the window, not on
    // the one that exists.
    bool StayOnTop = false;
    int Creations = 0;

protected:
    void CreateParams(TCreateParams& Params) override
    {
        // The base fills Params first. The assignment below then replaces the whole extended
        // style, where an earlier one could be overwritten by the base.
        TForm::CreateParams(Params);
        ++Creations;
        if (StayOnTop)
            Params.ExStyle = WS_EX_TOPMOST;
    }
};

// Logs the calls made to it in their order. The overrides do not call the base class, so the log
// is all that these calls leave behind.
class TProbeControl : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    QStringList Log;

protected:
    void CreateWnd() override { Log << QStringLiteral("create"); }
    void DestroyWnd() override { Log << QStringLiteral("destroy"); }
    void Resize() override { Log << QStringLiteral("resize %1x%2").arg(Width()).arg(Height()); }
};

// Collects what would go to the error box.
struct TErrors {
    // Texts as ErrorText gives them, one entry per reported error, so comparing the whole list
    // also checks that nothing was reported twice.
    QStringList Texts;
    TErrors()
    {
        // The handler captures this and must not outlive the object, hence the reset in the
        // destructor. The reset clears the handler instead of restoring an earlier one, so only
        // one TErrors can be in use at a time.
        Application->OnException = [this](const std::exception& E) { Texts << TApplication::ErrorText(E); };
    }
    ~TErrors() { Application->OnException = nullptr; }
};

// The bounds as the form's own properties report them. Tests compare them with frameGeometry(),
// which is Qt's view of the same window.
QRect Outer(const TForm& form)
{
    return {form.Left(), form.Top(), form.Width(), form.Height()};
}

// Runs the steps one after the other from the event loop, each after the previous returned.
void Later(std::function<void()> step)
{
    // A zero timer fires only once an event loop runs. A step queued before a blocking call such
    // as ShowModal therefore runs inside that call, and a step queued from within a step runs
    // after the outer one has returned. What the step captures by reference must live until then.
    QTimer::singleShot(0, qApp, std::move(step));
}

using TFormStep = std::function<void(TForm&)>;
using TFormHandler = TNotifyEvent TForm::*;

} // namespace

// Needed to use these types as test data columns. The macro specialises a Qt template, so it has
// to stand outside the unnamed namespace, at global scope.
Q_DECLARE_METATYPE(TFormStep)
Q_DECLARE_METATYPE(TFormHandler)

class TFormsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outerBoundsIncludeTheFrame_data();
    void outerBoundsIncludeTheFrame();
    void boundsSetBeforeTheFrameIsKnownKeepTheirIntent_data();
    void boundsSetBeforeTheFrameIsKnownKeepTheirIntent();
    void borderStyleChangeKeepsOuterBoundsOnANewWindow();
    void everyCreationAsksCreateParams();
    void hiddenFormGetsItsNewWindowWhenShown();
    void firstShowPlacesTheForm_data();
    void firstShowPlacesTheForm();
    void placementHappensOnlyAtTheFirstShow();
    void modalRunDispatchesUntilAResultIsSet_data();
    void modalRunDispatchesUntilAResultIsSet();
    void failingOnCloseKeepsTheModalFormOpen();
    void closeActionNoneKeepsTheModalFormOpen();
    void secondaryFormCloseRunsOnCloseAndHides();
    void handlerErrorsAreReportedAndTheFormGoesOn_data();
    void handlerErrorsAreReportedAndTheFormGoesOn();
    void errorTextEndsWithAFullStop_data();
    void errorTextEndsWithAFullStop();
    void errorBoxHasTitleIconOneButtonAndSitsOnTheActiveWindow();
    void parentFormIsTheTopLevelForm_data();
    void parentFormIsTheTopLevelForm();
    void endOfRun_data();
    void endOfRun();

private:
    // Set once by initTestCase and shared by the tests after it. Some of them move, show or hide
    // it, so a test that depends on its bounds has to set them itself.
    TForm* FMain = nullptr;
};

void TFormsTest::initTestCase()
{
    // CreateForm stores the new form through the reference it is given. The checks below confirm
    // that this form became the main form and already has its window, on which the main form
    // placement rows rely.
    Application->CreateForm(FMain);
    QVERIFY(Application->MainForm() == FMain);
    QVERIFY(FMain->HandleAllocated());
}

void TFormsTest::outerBoundsIncludeTheFrame_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("shown");
    QTest::newRow("frameless, hidden") << int(bsNone) << false;
    QTest::newRow("frameless, shown") << int(bsNone) << true;
    QTest::newRow("sizeable, hidden") << int(bsSizeable) << false;
    QTest::newRow("sizeable, shown") << int(bsSizeable) << true;
    QTest::newRow("dialog, shown") << int(bsDialog) << true;
}

void TFormsTest::outerBoundsIncludeTheFrame()
{
    QFETCH(int, style);
    QFETCH(bool, shown);
    TForm form;
    form.SetBorderStyle(TFormBorderStyle(style));
    if (shown)
        form.Show();
    // Set after Show in the shown rows, when the real frame is known, and without any window on
    // the screen in the hidden ones. The properties must read back the same either way.
    form.SetBounds(100, 50, 200, 150);
    QCOMPARE(Outer(form), QRect(100, 50, 200, 150));
    if (shown) {
        QCOMPARE(form.frameGeometry(), QRect(100, 50, 200, 150));
        QCOMPARE(form.ClientWidth(), form.geometry().width());
        // With a frame, part of the 150 pixels goes to it, so the client area must be lower than
        // the outer height.
        if (style != bsNone)
            QVERIFY(form.ClientHeight() < 150);
    }
    // Only the width may follow: the outer width becomes 120 plus whatever the frame takes, while
    // the left edge and the outer height stay as SetBounds left them.
    form.SetClientWidth(120);
    QCOMPARE(form.ClientWidth(), 120);
    QCOMPARE(form.Left(), 100);
    QCOMPARE(form.Height(), 150);
}

void TFormsTest::boundsSetBeforeTheFrameIsKnownKeepTheirIntent_data()
{
    QTest::addColumn<TFormStep>("setting");
    QTest::addColumn<bool>("keepsOuter"); // the outer bounds rather than the client size
    // The client size is set after the outer bounds and so wins: the window must open with a 221 x
    // 206 client area, not with 300 x 200 outside.
    QTest::newRow("client size, as a designed dialog sets it") << TFormStep([](TForm& form) {
        form.SetBorderStyle(bsDialog);
        form.SetBounds(40, 30, 300, 200);
        form.SetClientWidth(221);
        form.SetClientHeight(206);
    }) << false;
    // Here the size comes through QWidget's own resize, which knows nothing of outer bounds, and
    // the frame style changes afterwards. It must still count as a client size.
    QTest::newRow("resized by a designer form") << TFormStep([](TForm& form) {
        form.resize(221, 206);
        form.SetBorderStyle(bsDialog);
    }) << false;
    // The same kinds of call as in the first row but in the opposite order, so now the outer
    // bounds win and the client width of 221 is given up.
    QTest::newRow("outer bounds, as stored settings set them") << TFormStep([](TForm& form) {
        form.SetBorderStyle(bsDialog);
        form.SetClientWidth(221);
        form.SetBounds(40, 30, 300, 200);
    }) << true;
}

// Until the window exists its frame is a guess; the window that comes keeps what was asked
// for last: the client size, or the outer bounds.
void TFormsTest::boundsSetBeforeTheFrameIsKnownKeepTheirIntent()
{
    QFETCH(TFormStep, setting);
    QFETCH(bool, keepsOuter);
    TForm form;
    setting(form);
    form.Show();
    if (keepsOuter) {
        QCOMPARE(form.frameGeometry(), QRect(40, 30, 300, 200));
        QCOMPARE(Outer(form), QRect(40, 30, 300, 200));
    } else {
        QCOMPARE(QSize(form.ClientWidth(), form.ClientHeight()), QSize(221, 206));
        QCOMPARE(form.frameGeometry().size(), QSize(form.Width(), form.Height()));
        // A width above 221 shows that the window really has a frame; without one, outer and
        // client size would be equal and the row would prove nothing.
        QVERIFY(form.Width() > 221);
    }
}

void TFormsTest::borderStyleChangeKeepsOuterBoundsOnANewWindow()
{
    TForm form;
    form.SetBorderStyle(bsNone);
    form.SetBounds(300, 200, 150, 100);
    auto* control = new TProbeControl(&form);
    control->SetAlign(alClient);
    control->SetParent(&form);
    form.Show();
    QCOMPARE(control->Log, (QStringList{"create", "resize 150x100"}));
    // Kept to tell a new native window from the old one with changed flags: after the style change
    // the id must differ.
    const WId frameless = form.windowHandle()->winId();

    control->Log.clear();
    form.SetBorderStyle(bsSizeable);
    QCOMPARE(Outer(form), QRect(300, 200, 150, 100));
    QVERIFY(form.isVisible());
    QVERIFY(form.windowHandle()->winId() != frameless);
    QVERIFY(!(form.windowFlags() & Qt::FramelessWindowHint));
    const QSize client = form.geometry().size();
    QVERIFY(client.width() < 150 && client.height() < 100);
    QCOMPARE(control->size(), client);
    // Only the first entry and the part from the last "create" on are checked. What may come
    // between them, such as resizes on the way to the final frame, is left open; the last size
    // must be that of the new client area.
    QCOMPARE(control->Log.first(), QStringLiteral("destroy"));
    QCOMPARE(control->Log.mid(control->Log.lastIndexOf("create")),
             (QStringList{"create", QStringLiteral("resize %1x%2").arg(client.width()).arg(client.height())}));

    control->Log.clear();
    form.SetBorderStyle(bsNone);
    QCOMPARE(Outer(form), QRect(300, 200, 150, 100));
    QCOMPARE(form.geometry(), QRect(300, 200, 150, 100));
    QCOMPARE(control->Log, (QStringList{"destroy", "create", "resize 150x100"}));

    // Setting the style that the form already has must not re-create anything, so the log stays
    // empty.
    control->Log.clear();
    form.SetBorderStyle(bsNone);
    QVERIFY(control->Log.isEmpty());
}

void TFormsTest::everyCreationAsksCreateParams()
{
    TProbeForm form;
    form.StayOnTop = true;
    // Creates the window without showing it. The first count is therefore 1, and the Show below
    // must use that window instead of making a second one.
    form.AfterConstruction();
    QCOMPARE(form.Creations, 1);
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
    form.Show();
    QCOMPARE(form.Creations, 1);

    form.StayOnTop = false;
    // On a visible form the new window comes at once: CreateParams runs again, sees StayOnTop as
    // false, and the form is still visible afterwards.
    form.RecreateWnd();
    QCOMPARE(form.Creations, 2);
    QVERIFY(form.isVisible());
    QVERIFY(!(form.windowFlags() & Qt::WindowStaysOnTopHint));

    form.StayOnTop = true;
    // The message must have the same effect as calling RecreateWnd directly, taking the count from
    // 2 to 3.
    Perform(&form, CM_RECREATEWND);
    QCOMPARE(form.Creations, 3);
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);

    // A frame change is a re-creation too, and keeps the stay-on-top state that CreateParams gives.
    form.SetBorderStyle(bsNone);
    QCOMPARE(form.Creations, 4);
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
}

void TFormsTest::hiddenFormGetsItsNewWindowWhenShown()
{
    TProbeForm form;
    form.AfterConstruction();
    auto* control = new TProbeControl(&form);
    control->SetParent(&form);
    QVERIFY(form.HandleAllocated());
    form.StayOnTop = true;
    // On a hidden form this only gives up the window. The count stays at 1 until Show asks
    // CreateParams again, and only then does the changed StayOnTop take effect.
    form.RecreateWnd();
    QVERIFY(!form.HandleAllocated());
    QCOMPARE(form.Creations, 1);
    QVERIFY(control->Log.isEmpty());

    form.Show();
    QCOMPARE(form.Creations, 2);
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(control->HandleAllocated());
}

void TFormsTest::firstShowPlacesTheForm_data()
{
    // The expected points are computed from the real screen, so the rows hold for any screen size.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTest::addColumn<int>("position");
    QTest::addColumn<QRect>("mainBounds");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QPoint>("expected");
    const QRect main(100, 100, 300, 200);
    QTest::newRow("designed") << int(poDesigned) << main << QRect(10, 20, 200, 100) << QPoint(10, 20);
    QTest::newRow("screen centre") << int(poScreenCenter) << main << QRect(10, 20, 201, 101)
                                   << QPoint(screen.x() + (screen.width() - 201) / 2,
                                             screen.y() + (screen.height() - 101) / 2);
    // Centring would put the left edge 50 pixels left of the screen, since -101 / 2 is cut to -50.
    // The form is held at the screen's left edge instead, while its height is centred as usual.
    QTest::newRow("wider than the screen") << int(poScreenCenter) << main
                                           << QRect(10, 20, screen.width() + 101, 100)
                                           << QPoint(screen.x(), screen.y() + (screen.height() - 100) / 2);
    // Odd sizes make the rounding visible: 300 - 101 = 199 halves to 99 and 200 - 51 = 149 to 74,
    // so the form goes to (199, 174).
    QTest::newRow("main form centre") << int(poMainFormCenter) << main << QRect(0, 0, 101, 51)
                                      << QPoint(100 + (300 - 101) / 2, 100 + (200 - 51) / 2);
    // Centring gives x = -40 + (50 - 100) / 2 = -65, which is raised to 0, and y = 30 - 25 = 5,
    // which is kept.
    QTest::newRow("main form centre, left of the screen")
        << int(poMainFormCenter) << QRect(-40, 30, 50, 50) << QRect(0, 0, 100, 100) << QPoint(0, 5);
}

void TFormsTest::firstShowPlacesTheForm()
{
    QFETCH(int, position);
    QFETCH(QRect, mainBounds);
    QFETCH(QRect, bounds);
    QFETCH(QPoint, expected);
    FMain->SetBounds(mainBounds.x(), mainBounds.y(), mainBounds.width(), mainBounds.height());
    TForm form(FMain);
    form.SetBorderStyle(bsNone);
    form.SetPosition(TPosition(position));
    form.SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
    QPoint shownAt;
    form.OnShow = [&](QObject*) { shownAt = {form.Left(), form.Top()}; };
    form.Show();
    // OnShow still sees the bounds as they were set; the form is moved to its place only after the
    // handler has run.
    QCOMPARE(shownAt, bounds.topLeft());
    QCOMPARE(QPoint(form.Left(), form.Top()), expected);
    QCOMPARE(form.Width(), bounds.width());
}

void TFormsTest::placementHappensOnlyAtTheFirstShow()
{
    TForm form;
    form.SetBorderStyle(bsNone);
    form.SetPosition(poScreenCenter);
    form.SetBounds(0, 0, 100, 100);
    form.Show();
    // Moves the form away from the centre. Neither a second Show nor a re-creation of the window
    // may centre it again, or a position chosen by the user would be lost.
    form.SetBounds(7, 9, 100, 100);
    form.hide();
    form.Show();
    QCOMPARE(QPoint(form.Left(), form.Top()), QPoint(7, 9));
    form.RecreateWnd();
    QCOMPARE(QPoint(form.Left(), form.Top()), QPoint(7, 9));
}

void TFormsTest::modalRunDispatchesUntilAResultIsSet_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<int>("expected");
    // 1 is mrOk, which the timer sets, and 2 is mrCancel, the result that closing a modal form
    // gives.
    QTest::newRow("a button's result") << false << 1;
    QTest::newRow("the close box") << true << 2;
}

// The run ends only from a timer tick, which shows that timers keep running inside it.
void TFormsTest::modalRunDispatchesUntilAResultIsSet()
{
    QFETCH(bool, closeBox);
    QFETCH(int, expected);
    FMain->Show();
    TForm dialog(FMain);
    dialog.SetBorderStyle(bsDialog);
    QStringList closes;
    dialog.OnClose = [&](QObject*, TCloseAction& Action) {
        closes << QStringLiteral("close %1 action %2").arg(dialog.ModalResult()).arg(int(Action));
    };
    int ticks = 0;
    bool mainBlocked = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &dialog, [&] {
        // The first two ticks only count; the third ends the run. Stopping the timer there keeps
        // ticks at exactly 3 for the check below.
        if (++ticks < 3)
            return;
        timer.stop();
        // Has to be sampled inside the run, because after ShowModal returns the dialog is hidden
        // and no longer the active modal widget.
        mainBlocked = QApplication::activeModalWidget() == &dialog && dialog.isVisible();
        if (closeBox)
            dialog.close();
        else
            dialog.SetModalResult(mrOk);
    });
    timer.start(1);
    QCOMPARE(dialog.ShowModal(), expected);
    QCOMPARE(ticks, 3);
    QVERIFY(mainBlocked);
    // One OnClose call, with the result already set and caHide as the action offered. Both ways of
    // ending the run must pass through it.
    QCOMPARE(closes, QStringList{QStringLiteral("close %1 action %2").arg(expected).arg(int(caHide))});
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());
    FMain->hide();
}

void TFormsTest::failingOnCloseKeepsTheModalFormOpen()
{
    TErrors errors;
    TForm dialog;
    int calls = 0;
    // The first call throws and the second succeeds, so the run can end and calls must be 2.
    dialog.OnClose = [&](QObject*, TCloseAction&) {
        if (++calls == 1)
            throw Exception(QStringLiteral("Thick % must be 0.3 or less"));
    };
    bool openAfterError = false;
    int resultAfterError = -1;
    // The outer step sets a result and returns, which lets the modal run try to close and fail.
    // The inner step then finds the form still visible with its result back at mrNone, and sets
    // mrOk again. Without that reset the run would have no way to tell a new result from the
    // refused one.
    Later([&] {
        dialog.SetModalResult(mrOk);
        Later([&] {
            openAfterError = dialog.isVisible();
            resultAfterError = dialog.ModalResult();
            dialog.SetModalResult(mrOk);
        });
    });
    QCOMPARE(dialog.ShowModal(), int(mrOk));
    QCOMPARE(calls, 2);
    QCOMPARE(errors.Texts, QStringList{"Thick % must be 0.3 or less."});
    QVERIFY(openAfterError);
    QCOMPARE(resultAfterError, int(mrNone));
}

void TFormsTest::closeActionNoneKeepsTheModalFormOpen()
{
    TForm dialog;
    bool refuse = true;
    dialog.OnClose = [&](QObject*, TCloseAction& Action) {
        if (refuse)
            Action = caNone;
    };
    bool openAfterRefusal = false;
    Later([&] {
        // Closing asks for mrCancel, but the handler answers caNone, so the result must fall back
        // to mrNone and the run go on. The inner step checks this, lifts the refusal and closes
        // again.
        dialog.close();
        Later([&] {
            openAfterRefusal = dialog.isVisible() && dialog.ModalResult() == mrNone;
            refuse = false;
            dialog.close();
        });
    });
    QCOMPARE(dialog.ShowModal(), int(mrCancel));
    QVERIFY(openAfterRefusal);
}

void TFormsTest::secondaryFormCloseRunsOnCloseAndHides()
{
    TForm form;
    int calls = 0;
    form.OnClose = [&](QObject*, TCloseAction&) { ++calls; };
    form.Show();
    form.close();
    QCOMPARE(calls, 1);
    QVERIFY(!form.isVisible());
    // Closing a form that is not the main form must not end the application.
    QVERIFY(!Application->Terminated());
}

void TFormsTest::handlerErrorsAreReportedAndTheFormGoesOn_data()
{
    QTest::addColumn<TFormHandler>("handler");
    // The column holds a pointer to a member, so one test body can install its throwing handler in
    // any of the three events.
    QTest::addColumn<bool>("runsHidden"); // checked to run while the form is hidden
    QTest::newRow("OnCreate") << &TForm::OnCreate << true;
    QTest::newRow("OnShow") << &TForm::OnShow << false;
    QTest::newRow("OnDestroy") << &TForm::OnDestroy << true;
}

void TFormsTest::handlerErrorsAreReportedAndTheFormGoesOn()
{
    QFETCH(TFormHandler, handler);
    QFETCH(bool, runsHidden);
    // Declared before the form and so destroyed after it: the error handler is still in place
    // while the form is being destroyed.
    TErrors errors;
    TForm form;
    // Starts as true so that a handler that never ran fails the rows that require a hidden form.
    bool visibleInHandler = true;
    form.*handler = [&](QObject*) {
        visibleInHandler = form.isVisible();
        throw Exception(QStringLiteral("Invalid data type for 'Width'"));
    };
    // The calls from here on lead through the form's life: AfterConstruction runs OnCreate, Show
    // runs OnShow and BeforeDestruction runs OnDestroy. Whichever of them throws, the next stage
    // must still be reached and the error be reported once.
    form.AfterConstruction();
    QVERIFY(form.HandleAllocated());
    form.Show();
    QVERIFY(form.isVisible());
    form.BeforeDestruction();
    QVERIFY(!form.isVisible());
    QCOMPARE(errors.Texts, QStringList{"Invalid data type for 'Width'"});
    if (runsHidden)
        QVERIFY(!visibleInHandler);
}

void TFormsTest::errorTextEndsWithAFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Thick % must be 0,3 or less" << "Thick % must be 0,3 or less.";
    QTest::newRow("full stop") << "Done." << "Done.";
    // The rows show the rule: a full stop is added when the last character sorts after it. The
    // quote (0x27) and the bracket (0x29) come before the full stop (0x2E) and stay alone, while
    // the question mark (0x3F) comes after it and gives "Why?.".
    QTest::newRow("quote sorts before") << "Failed to get data for 'Left'" << "Failed to get data for 'Left'";
    QTest::newRow("bracket sorts before") << "(none)" << "(none)";
    QTest::newRow("question mark sorts after") << "Why?" << "Why?.";
    QTest::newRow("non-ASCII letter") << "Serriñ" << "Serriñ.";
    QTest::newRow("empty") << "" << "";
}

void TFormsTest::errorTextEndsWithAFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::ErrorText(Exception(message)), shown);
    // A standard exception carries its message as UTF-8 bytes, so the non-ASCII row also checks
    // that they are decoded correctly.
    QCOMPARE(TApplication::ErrorText(std::runtime_error(message.toStdString())), shown);
}

void TFormsTest::errorBoxHasTitleIconOneButtonAndSitsOnTheActiveWindow()
{
    Application->Title = QStringLiteral("Plouzavel");
    TForm form;
    form.Show();
    form.activateWindow();
    // The box is expected on the active window, so the form must really be active before the error
    // is raised.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    QWidget* parent = nullptr;
    // HandleException blocks while the box is open, so this step is queued beforehand and runs
    // inside it. It copies what it reads into locals for the checks made after the box has closed,
    // and accept() is what lets HandleException return.
    Later([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons();
        parent = box->parentWidget();
        QCOMPARE(box->standardButton(buttons.value(0)), QMessageBox::Ok);
        box->accept();
    });
    Application->HandleException(Exception(QStringLiteral("Failed to set data for 'Top'")));
    QCOMPARE(title, QStringLiteral("Plouzavel"));
    QCOMPARE(text, QStringLiteral("Failed to set data for 'Top'"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(parent, &form);
}

void TFormsTest::parentFormIsTheTopLevelForm_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("on a form") << "form";
    QTest::newRow("inside a panel of a form") << "panel";
    QTest::newRow("on a form owned by another form") << "owned";
    QTest::newRow("on a plain window") << "plain";
}

void TFormsTest::parentFormIsTheTopLevelForm()
{
    QFETCH(QString, place);
    TForm owner;
    // A child of the owner in Qt's terms but a form of its own, so the search from a control on it
    // must stop here and not go on to the owner.
    auto* owned = new TForm(&owner);
    QWidget plain;
    auto* panel = new QWidget(&owner);
    // Each place: the control's parent, and the form expected for it.
    const std::map<QString, std::pair<QWidget*, TForm*>> places{
        {"form", {&owner, &owner}},
        {"panel", {panel, &owner}},
        {"owned", {owned, owned}},
        {"plain", {&plain, nullptr}},
    };
    QVERIFY2(places.count(place), qPrintable(place));
    const auto [parent, expected] = places.at(place);
    // Declared last so that it is destroyed first. A parent still holding it would try to delete
    // this local object.
    TProbeControl control(parent);
    QCOMPARE(GetParentForm(&control), expected);
}

// Each end of a run goes through a child process of this test, since a run ends only once.
void TFormsTest::endOfRun_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("between"); // what the run logs between the show and the end
    QTest::newRow("main form closed") << "close" << QStringList();
    QTest::newRow("close box of the main form") << "close box" << QStringList();
    QTest::newRow("SIGTERM") << "SIGTERM" << QStringList();
    QTest::newRow("SIGINT") << "SIGINT" << QStringList();
    QTest::newRow("SIGHUP") << "SIGHUP" << QStringList();
    // SIGTERM has to end the modal run first, with 2 (mrCancel), and only then the main form.
    QTest::newRow("SIGTERM during a modal run") << "modal" << QStringList{"modal result 2"};
    QTest::newRow("error box closed before") << "error box" << QStringList{"still running"};
}

void TFormsTest::endOfRun()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, between);
    QProcess child;
    // Starts this same test program again with the arguments that main turns into a call of
    // RunScenario.
    child.start(QCoreApplication::applicationFilePath(), {"--end-of-run", scenario});
    QVERIFY(child.waitForFinished(30000));
    const QStringList log = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // A process killed by a signal would count as a crash, so for the signal rows this shows that
    // the signal was turned into an orderly end.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QStringList expected = QStringList{"create", "show"} + between + QStringList{"destroy, hidden", "run returned"};
    QCOMPARE(log, expected);
}

namespace {

class TLoggedForm : public TForm {
public:
    // The handlers are set in the constructor so that they are in place before CreateForm gets to
    // OnCreate.
    explicit TLoggedForm(QWidget* AOwner) : TForm(AOwner)
    {
        OnCreate = [](QObject*) { Log("create"); };
        OnShow = [](QObject*) { Log("show"); };
        OnDestroy = [this](QObject*) { Log(isVisible() ? "destroy, visible" : "destroy, hidden"); };
    }
    static void Log(const char* line)
    {
        std::printf("%s\n", line);
        // Output to a pipe is buffered, so without the flush the lines written before an abrupt
        // end would be lost to the parent.
        std::fflush(stdout);
    }
};

int RunScenario(const QString& scenario)
{
    TLoggedForm* form = nullptr;
    Application->Initialize();
    Application->ShowMainForm = false;
    Application->CreateForm(form);
    form->Show();
    // Builds a step that sends the signal to this very process when it runs, not when the table is
    // built.
    const auto raiseSignal = [](int signal) { return [signal] { ::kill(::getpid(), signal); }; };
    // What each scenario does once the run has started.
    const std::map<QString, std::function<void()>> scenarios{
        {"close", [form] { form->Close(); }},
        {"close box", [form] { form->close(); }},
        {"SIGTERM", raiseSignal(SIGTERM)},
        {"SIGINT", raiseSignal(SIGINT)},
        {"SIGHUP", raiseSignal(SIGHUP)},
        {"modal",
         [form, raiseSignal] {
             TForm dialog(form);
             // Queued before ShowModal, so the signal arrives while the nested modal loop is
             // running. The line below is printed only once that loop has ended.
             Later(raiseSignal(SIGTERM));
             std::printf("modal result %d\n", dialog.ShowModal());
         }},
        {"error box",
         [form] {
             // With the main form hidden, the error box is the only window left to close. Closing
             // it must not end the run, as Qt may do when the last window closes.
             form->hide();
             Later([] {
                 if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                     box->close();
             });
             Application->ShowException(Exception(QStringLiteral("boom")));
             // Gives a wrongly started end of the run time to take effect: "still running" is
             // logged only if the loop is still alive after the box has gone.
             QTimer::singleShot(10, form, [form] {
                 TLoggedForm::Log("still running");
                 form->Close();
             });
         }},
    };
    const auto scenarioStep = scenarios.find(scenario);
    // A mistyped scenario name ends the child with exit code 1, which the parent test reports as a
    // failure.
    if (scenarioStep == scenarios.end()) {
        std::printf("no scenario %s\n", qPrintable(scenario));
        return 1;
    }
    // Queued first because Run blocks until the end of the run; the step starts once its loop is
    // going.
    Later(scenarioStep->second);
    Application->Run();
    TLoggedForm::Log("run returned");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Checked before qExec, which would take the arguments for its own. QApplication has by then
    // removed the options it knows from argc and argv.
    if (argc == 3 && std::strcmp(argv[1], "--end-of-run") == 0)
        return RunScenario(QString::fromUtf8(argv[2]));
    TFormsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_forms.moc"
