// The options dialog through its modal run: what it shows, what it applies and when, the
// refused thickness, and the keyboard.

#include "ColorCombo.h"
#include "Eyes.h"
#include "Application.h"
#include "Options.h"
#include "RxSpin.h"
#include "SpinButtons.h"
#include "StdCtrls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

// Drives the dialog through its modal loop with simulated keys and clicks, then checks the eyes
// object it was given to edit. For each test, init builds a new main form, eyes and dialog; Run
// then calls Execute while a polling timer feeds it the test's steps one at a time. Steps find
// controls by object name, and the result of Execute together with the values left in the eyes
// shows what was applied. Error texts are collected through Application->OnException, except in
// the test that wants the message box itself. A test that needs a certain locale sets it before
// Run.
const QByteArray POINT_LOCALE = "C.UTF-8";
// Chosen for its decimal comma: the gap of 5 percent reads "5,00" here and "5.00" under the locale
// above.
const QByteArray COMMA_LOCALE = "fr_FR.UTF-8";

// Matches no entry of the colour pickers, which show index -1 for it.
constexpr TColor CUSTOM_COLOUR = 0x123456;

using TStep = std::function<void()>;

} // namespace

// Lets test data carry steps. It stands outside the unnamed namespace because the macro
// specialises a Qt template. Rows must stream a TStep and not a bare lambda, since QTest checks
// the value's type against that of the column.
Q_DECLARE_METATYPE(TStep)

class TestOptions : public QObject {
    Q_OBJECT

private:
    // Stands in for the main window: the dialog's owner, the form it is centred over, and the
    // holder of the eyes it edits.
    TForm* FMain = nullptr;
    // Created on FMain and never deleted by itself; cleanup deletes only the form.
    TEyes* FEyes = nullptr;
    // Turns null when the dialog is destroyed, which is how cleanup can tell that deleting the
    // main form took the dialog with it.
    QPointer<TfmOptions> FDialog;
    // Texts of the errors reported since init, in order. Tests that expect no refusal check that
    // it is empty.
    QStringList FErrors;
    QByteArray FStartLocale;

    // Searches the dialog's descendants by object name and type. A wrong name or type ends the
    // whole test program through qFatal, so callers use the pointer without checking it.
    template <class T = QWidget>
    T* Control(const char* name) const
    {
        T* control = FDialog->findChild<T*>(QLatin1String(name));
        if (!control)
            qFatal("the dialog has no control %s", name);
        return control;
    }
    TRxSpinEdit* Field(const char* name) const { return Control<TRxSpinEdit>(name); }

    // The dialog's control that holds the keyboard focus (a spin field's inner line edit
    // counts as the field).
    QString Focused() const
    {
        QWidget* widget = QApplication::focusWidget();
        // Stops at the widget directly below the dialog. If the focus is outside the dialog or on
        // the dialog itself, the walk runs past the top-level window to null and the result is an
        // empty name.
        while (widget && widget->parentWidget() != FDialog)
            widget = widget->parentWidget();
        return widget ? widget->objectName() : QString();
    }

    // Keys go where the keyboard goes: to an open drop-down list, or else to the dialog.
    QWindow* KeyboardWindow() const
    {
        QWidget* popup = QApplication::activePopupWidget();
        return (popup ? popup : FDialog.data())->windowHandle();
    }
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Sent to the window and not to a chosen widget, so the key ends up wherever the focus is
        // at that moment.
        QTest::keyClick(KeyboardWindow(), Qt::Key(key), modifiers);
    }
    void Type(const QString& text)
    {
        // toLatin1 gives 0 for a character outside Latin-1, so the text has to stay within that
        // set. The callers type digits, signs and plain letters.
        for (const QChar c : text)
            QTest::keyClick(KeyboardWindow(), c.toLatin1());
    }

    // Enters a field from the keyboard, which selects its text, and types over it.
    void Fill(const char* field, const QString& text)
    {
        // The Tab reason matters: the typed text replaces the old one only because the old one is
        // selected.
        Field(field)->setFocus(Qt::TabFocusReason);
        // An empty text has no first character to replace the selection, so Backspace deletes it.
        if (text.isEmpty())
            Press(Qt::Key_Backspace);
        Type(text);
    }

    void Click(const char* button) { QTest::mouseClick(Control(button), Qt::LeftButton); }

    // Runs Execute with the steps done one after another, each once the dialog waits for the
    // user again (shown, active, no modal result, no error box above it). Whatever the steps
    // leave open is cancelled, so that a failed step never leaves the run hanging.
    bool Run(std::vector<TStep> steps)
    {
        // Index of the first step that has not run yet. The timer's lambda refers to it and to the
        // steps by reference, which holds because both outlive the Execute call below.
        std::size_t next = 0;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, FDialog, [&] {
            if (!FDialog->isVisible() || FDialog->ModalResult() != mrNone ||
                QApplication::activeModalWidget() != FDialog)
                return;
            if (!FDialog->isActiveWindow()) {
                // Without a window manager nothing hands the activation back to the dialog
                // when a window above it (the error box) closes.
                if (!QApplication::activeWindow())
                    FDialog->activateWindow();
                // Activation arrives through the event loop, so the steps go on at a later tick.
                return;
            }
            if (next == steps.size() || QTest::currentTestFailed()) {
                // After a failed check the remaining steps are skipped. Moving the index to the
                // end keeps the comparison after Execute from reporting a second failure on top of
                // the first.
                next = steps.size();
                FDialog->SetModalResult(mrCancel);
                return;
            }
            steps[next++]();
        });
        poll.start();
        // Blocks until the dialog closes; the timer runs the steps from inside this call.
        const bool confirmed = FDialog->Execute(*FEyes);
        // Fails if the dialog closed too early, for example if the first of two steps closed it
        // and the second never ran. The lambda is needed because QCOMPARE leaves its function with
        // a plain return, which is not allowed in one that returns bool.
        [&] { QCOMPARE(next, steps.size()); }();
        return confirmed;
    }

    // Tests call this after init has built the dialog, so it works for them only as long as the
    // dialog looks up the locale later than its construction.
    void SetLocale(const QByteArray& locale) { qputenv("LC_ALL", locale); }

private slots:
    void initTestCase()
    {
        FStartLocale = qgetenv("LC_ALL");
        // The error box test expects this title as the caption of the box.
        Application->Title = QStringLiteral("Plouzavel");
    }

    void init()
    {
        // With this handler in place an error is only recorded. Without it a modal message box
        // opens, which would hold back the steps of Run until something closed it.
        Application->OnException = [this](const std::exception& E) {
            FErrors << TApplication::ErrorText(E);
        };
        FErrors.clear();
        Application->CreateForm(FMain);
        FMain->SetBounds(200, 150, 300, 200);
        FEyes = new TEyes(FMain);
        FEyes->SetAlign(alClient);
        FMain->Show();
        QVERIFY(QTest::qWaitForWindowExposed(FMain));
        FDialog = new TfmOptions(FMain);
    }

    void cleanup()
    {
        delete FMain;
        FMain = nullptr;
        QVERIFY(!FDialog); // owned by the main window
        Application->OnException = nullptr;
        SetLocale(FStartLocale);
    }

    void opensWithEyesValuesAndFocusInGapField_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QStringList>("texts");
        // The eyes hold fractions while the fields show percentages with two decimals: a gap of
        // 0.05 reads 5.00, and a thickness or pupil of 0.1 reads 10.00.
        QTest::newRow("point") << POINT_LOCALE << QStringList{"5.00", "10.00", "10.00"};
        QTest::newRow("comma") << COMMA_LOCALE << QStringList{"5,00", "10,00", "10,00"};
    }

    void opensWithEyesValuesAndFocusInGapField()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QStringList, texts);
        SetLocale(locale);
        const bool confirmed = Run({[&] {
            QCOMPARE(Field("edSplitPct")->Text(), texts[0]);
            QCOMPARE(Field("edThickPct")->Text(), texts[1]);
            QCOMPARE(Field("edPupilPct")->Text(), texts[2]);
            // Entry 0 is black and entry 15 is white, the colours that new eyes start with.
            QCOMPARE(Control<QComboBox>("cbOutline")->currentIndex(), 0);
            QCOMPARE(Control<QComboBox>("cbCenter")->currentIndex(), 15);
            QCOMPARE(Control<QComboBox>("cbPupil")->currentIndex(), 0);
            QCOMPARE(Focused(), "edSplitPct");
            // The whole text is selected, so the user can type a new gap at once.
            QCOMPARE(Field("edSplitPct")->SelText(), texts[0]);
            Click("btCancel");
        }});
        QVERIFY(!confirmed);
    }

    void dialogHasFixedFrameAroundItsControls()
    {
        QCOMPARE(FDialog->objectName(), "fmOptions");
        QCOMPARE(FDialog->Caption(), "Dibaboù Plouzavel");
        QCOMPARE(FDialog->BorderStyle(), bsDialog);
        // A margin of 5 pixels on every side of the controls, and no resizing.
        QCOMPARE(FDialog->childrenRect(), QRect(5, 5, 221, 206));
        // The controls' rectangle plus both margins: 5 + 221 + 5 = 231 wide and 5 + 206 + 5 = 216
        // high. Equal minimum and maximum sizes are what rule out resizing.
        QCOMPARE(FDialog->minimumSize(), QSize(231, 216));
        QCOMPARE(FDialog->maximumSize(), QSize(231, 216));
    }

    void captionsFitBesideTheirControls()
    {
        const std::pair<const char*, const char*> captions[] = {
            {"laOutline", "cbOutline"},   {"laCenter", "cbCenter"},     {"laPupil", "cbPupil"},
            {"laSplitPct", "edSplitPct"}, {"laThickPct", "edThickPct"}, {"Label1", "edPupilPct"},
        };
        for (const auto& [labelName, controlName] : captions) {
            const auto* label = Control<TLabel>(labelName);
            const QWidget* control = Control(controlName);
            // With this flag an ampersand counts as the mark of an accelerator and adds no width
            // of its own.
            const QSize text = label->fontMetrics().size(Qt::TextShowMnemonic, label->text());
            QVERIFY2(text.width() <= label->width() && text.height() <= label->height(), labelName);
            // QRect::right() is the last column inside the label, so a label that ends right
            // beside its control still passes.
            QVERIFY2(label->geometry().right() < control->x(), labelName);
            // On the line of its control.
            const int middle = label->geometry().center().y();
            QVERIFY2(middle > control->y() && middle < control->geometry().bottom(), labelName);
        }
        for (const char* name : {"btOK", "btCancel"}) {
            const auto* button = Control<QPushButton>(name);
            // Asks for more than 8 pixels of room beyond the text, to leave space for the button's
            // edges.
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width() - 8, name);
        }
    }

    void dialogOpensCentredOverMainWindow_data()
    {
        QTest::addColumn<QRect>("mainBounds");
        QTest::newRow("inside the screen") << QRect(200, 150, 300, 200);
        QTest::newRow("smaller than the dialog") << QRect(400, 300, 150, 100);
        // Centring over this window would give negative coordinates, so the dialog is expected at
        // 0, 0.
        QTest::newRow("off the top left corner") << QRect(-300, -250, 150, 100);
    }

    void dialogOpensCentredOverMainWindow()
    {
        QFETCH(QRect, mainBounds);
        FMain->SetBounds(mainBounds.x(), mainBounds.y(), mainBounds.width(), mainBounds.height());
        QPoint position;
        Run({[&] {
            position = QPoint(FDialog->Left(), FDialog->Top());
            Click("btCancel");
        }});
        // Half the difference in size is added to the main window's corner. With a dialog 231
        // wide, a window at 200 that is 300 wide gives 200 + 34 = 234, and one at 400 that is 150
        // wide gives 400 - 40 = 360, since integer division drops the half. A negative result
        // becomes 0, so the dialog does not start beyond the left or top edge.
        const QPoint expected(std::max(0, FMain->Left() + (FMain->Width() - FDialog->Width()) / 2),
                              std::max(0, FMain->Top() + (FMain->Height() - FDialog->Height()) / 2));
        QCOMPARE(position, expected);
    }

    void tabOrderRunsThroughFieldsButtonsThenColours()
    {
        QStringList order;
        Run({[&] {
            // Eight controls take the focus, so the ninth name, read after eight Tabs, must be the
            // first one again.
            for (int i = 0; i < 8; ++i) {
                order << Focused();
                Press(Qt::Key_Tab);
            }
            order << Focused();
            Click("btCancel");
        }});
        QCOMPARE(order, (QStringList{"edSplitPct", "edThickPct", "edPupilPct", "btOK", "btCancel",
                                     "cbOutline", "cbCenter", "cbPupil", "edSplitPct"}));
    }

    // The user picks red for the pupils and types 7 into the gap; only confirming applies it.
    void confirmingAppliesEditsAndCancellingAppliesNothing_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<TStep>("action");
        QTest::addColumn<bool>("confirmed");
        // QTest calls a data function before init, when the dialog for the row does not exist yet.
        // A step therefore captures only this and looks up its control when it runs.
        const TStep clickOk = [this] { Click("btOK"); };
        const TStep clickCancel = [this] { Click("btCancel"); };
        const TStep enter = [this] { Press(Qt::Key_Return); };
        const TStep keypadEnter = [this] { Press(Qt::Key_Enter, Qt::KeypadModifier); };
        const TStep escape = [this] { Press(Qt::Key_Escape); };
        const TStep altM = [this] { Press(Qt::Key_M, Qt::AltModifier); };
        const TStep altN = [this] { Press(Qt::Key_N, Qt::AltModifier); };
        const TStep m = [this] { Type("m"); };
        const TStep n = [this] { Type("n"); };
        const TStep closeBox = [this] { FDialog->close(); };
        QTest::newRow("click OK") << "edSplitPct" << clickOk << true;
        QTest::newRow("click Cancel") << "edSplitPct" << clickCancel << false;
        QTest::newRow("Enter in gap field") << "edSplitPct" << enter << true;
        QTest::newRow("Enter in pupil field") << "edPupilPct" << enter << true;
        QTest::newRow("keypad Enter in thickness field") << "edThickPct" << keypadEnter << true;
        QTest::newRow("Enter in closed colour picker") << "cbCenter" << enter << true;
        QTest::newRow("Enter on OK") << "btOK" << enter << true;
        // Enter presses the button that has the focus, so here it cancels, while from a field or a
        // closed picker it confirms.
        QTest::newRow("Enter on Cancel") << "btCancel" << enter << false;
        QTest::newRow("Escape in field") << "edThickPct" << escape << false;
        QTest::newRow("Escape on OK") << "btOK" << escape << false;
        QTest::newRow("Escape in closed colour picker") << "cbOutline" << escape << false;
        QTest::newRow("Alt+M") << "edPupilPct" << altM << true;
        QTest::newRow("Alt+N") << "edPupilPct" << altN << false;
        // With the focus on a button the plain letter works like Alt and the letter, and it goes
        // by the caption and not by the focus: M confirms even from Cancel.
        QTest::newRow("M on focused Cancel") << "btCancel" << m << true;
        QTest::newRow("N on focused OK") << "btOK" << n << false;
        QTest::newRow("close box") << "edSplitPct" << closeBox << false;
    }

    void confirmingAppliesEditsAndCancellingAppliesNothing()
    {
        QFETCH(QString, focus);
        QFETCH(TStep, action);
        QFETCH(bool, confirmed);
        const bool result = Run({[&] {
            // Entry 9 is red.
            Control<QComboBox>("cbPupil")->setCurrentIndex(9);
            Fill("edSplitPct", "7");
            FDialog->findChild<QWidget*>(focus)->setFocus(Qt::TabFocusReason);
            QCOMPARE(Focused(), focus);
            // The step has to wait until the dialog has reacted. If it returned sooner, the next
            // tick of Run would find no steps left and cancel the dialog before a delayed button
            // press took effect.
            action();
            // Accelerators press their button with a short animation.
            QTRY_VERIFY(FDialog->ModalResult() != mrNone || !FDialog->isVisible());
        }});
        QCOMPARE(result, confirmed);
        QCOMPARE(FEyes->Pupil(), confirmed ? clRed : clBlack);
        // The 7 typed as a percentage is stored as 0.07. After a cancel the gap is still the 0.05
        // it started with.
        QCOMPARE(FEyes->SplitPct(), confirmed ? 0.07 : 0.05);
        QCOMPARE(FEyes->ThickPct(), 0.1);
        QCOMPARE(FEyes->Outline(), clBlack);
        QVERIFY(FErrors.isEmpty());
    }

    void confirmingWithoutEditsRoundsFractionsToHundredthsOfPercent_data()
    {
        QTest::addColumn<double>("split");
        QTest::addColumn<double>("thick");
        QTest::addColumn<double>("pupil");
        QTest::addColumn<double>("splitAfter");
        QTest::addColumn<double>("thickAfter");
        QTest::addColumn<double>("pupilAfter");
        QTest::newRow("defaults") << 0.05 << 0.1 << 0.1 << 0.05 << 0.1 << 0.1;
        // Rounding happens on the percentage: 0.123456 is 12.3456 percent, shown as 12.35 and
        // stored as 0.1235. Likewise 29.9949 becomes 29.99 and 0.04999 becomes 0.05.
        QTest::newRow("rounded")
            << 0.123456 << 0.299949 << 0.0004999 << 0.1235 << 0.2999 << 0.0005;
        // 0.004 percent rounds to 0.00, so the value is lost and zero is stored, from either side
        // of zero.
        QTest::newRow("below a hundredth of a percent")
            << 0.00004 << 0.00004 << -0.00004 << 0.0 << 0.0 << 0.0;
        // Negative fractions and fractions above 1 are kept and only rounded: 1234.56789 percent
        // becomes 1234.57, stored as 12.3457. The upper limit applies to the thickness alone.
        QTest::newRow("negative and large")
            << -0.25 << -0.031249 << 12.3456789 << -0.25 << -0.0312 << 12.3457;
        // 29.999999 percent is shown as 30.00, which gives exactly the highest thickness accepted.
        QTest::newRow("thickness rounded up to its limit")
            << 0.05 << 0.29999999 << 0.1 << 0.05 << 0.3 << 0.1;
    }

    // Pressing OK at once still sends the three fractions through the text of their fields, so
    // they come back with the precision shown there. The colours must come back unchanged.
    void confirmingWithoutEditsRoundsFractionsToHundredthsOfPercent()
    {
        QFETCH(double, split);
        QFETCH(double, thick);
        QFETCH(double, pupil);
        QFETCH(double, splitAfter);
        QFETCH(double, thickAfter);
        QFETCH(double, pupilAfter);
        FEyes->SetSplitPct(split);
        FEyes->SetThickPct(thick);
        FEyes->SetPupilPct(pupil);
        QVERIFY(Run({[&] { Click("btOK"); }}));
        QCOMPARE(FEyes->SplitPct(), splitAfter);
        QCOMPARE(FEyes->ThickPct(), thickAfter);
        QCOMPARE(FEyes->PupilPct(), pupilAfter);
        QCOMPARE(FEyes->Outline(), clBlack);
        QCOMPARE(FEyes->Center(), clWhite);
        QCOMPARE(FEyes->Pupil(), clBlack);
    }

    // The limit itself is allowed: 30 gives 0.3 without an error, whereas the tests below have
    // 30.01 refused.
    void thicknessOfThirtyPercentIsAccepted()
    {
        QVERIFY(Run({[&] {
            Fill("edThickPct", "30");
            Click("btOK");
        }}));
        QCOMPARE(FEyes->ThickPct(), 0.3);
        QVERIFY(FErrors.isEmpty());
    }

    // New colours, gap 8, thickness 30.01 and pupil 20, confirmed: everything before the
    // thickness is applied, the dialog stays open with what the user typed.
    void refusedThicknessKeepsDialogOpenWithEarlierValuesApplied_data()
    {
        QTest::addColumn<TStep>("then");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("cancel") << TStep([this] { Click("btCancel"); }) << false;
        QTest::newRow("close box") << TStep([this] { FDialog->close(); }) << false;
        // The 20 typed for the pupil is still in its field, so the second confirmation applies it
        // along with the corrected thickness.
        QTest::newRow("correct and confirm") << TStep([this] {
            Fill("edThickPct", "25");
            Click("btOK");
        }) << true;
    }

    void refusedThicknessKeepsDialogOpenWithEarlierValuesApplied()
    {
        QFETCH(TStep, then);
        QFETCH(bool, confirmed);
        // Two steps are needed because Run starts the second one only when the dialog is active
        // again with no modal result, which is itself the proof that the refusal left it open.
        const bool result = Run({
            [&] {
                Control<QComboBox>("cbOutline")->setCurrentIndex(9);  // red
                Control<QComboBox>("cbCenter")->setCurrentIndex(11);  // yellow
                Control<QComboBox>("cbPupil")->setCurrentIndex(12);   // blue
                Fill("edSplitPct", "8");
                Fill("edThickPct", "30.01");
                Fill("edPupilPct", "20");
                Click("btOK");
            },
            [&] {
                // The message gives the limit as a fraction, although the field takes a
                // percentage.
                QCOMPARE(FErrors, QStringList{"Thick % must be 0.3 or less."});
                QCOMPARE(FEyes->Outline(), clRed);
                QCOMPARE(FEyes->Center(), clYellow);
                QCOMPARE(FEyes->Pupil(), clBlue);
                QCOMPARE(FEyes->SplitPct(), 0.08);
                QCOMPARE(FEyes->ThickPct(), 0.1);
                // The pupil is applied after the thickness, so the refusal stops it from being
                // reached and its 20 stays in the field only.
                QCOMPARE(FEyes->PupilPct(), 0.1);
                QCOMPARE(Field("edThickPct")->Text(), "30.01");
                QCOMPARE(Field("edPupilPct")->Text(), "20");
                then();
            },
        });
        QCOMPARE(result, confirmed);
        // Still the one error from the first attempt: neither cancelling nor the corrected
        // thickness of 25 adds another.
        QCOMPARE(FErrors.size(), 1);
        // Cancelling does not take back what the refused confirmation had already applied, so
        // these values are the same in the three rows.
        QCOMPARE(FEyes->Outline(), clRed);
        QCOMPARE(FEyes->Center(), clYellow);
        QCOMPARE(FEyes->Pupil(), clBlue);
        QCOMPARE(FEyes->SplitPct(), 0.08);
        QCOMPARE(FEyes->ThickPct(), confirmed ? 0.25 : 0.1);
        QCOMPARE(FEyes->PupilPct(), confirmed ? 0.2 : 0.1);
    }

    void refusedThicknessShowsErrorBoxOverDialog()
    {
        // Without the handler the error opens a real message box.
        Application->OnException = nullptr;
        bool boxShown = false;
        QString text;
        QString caption;
        QWidget* boxParent = nullptr;
        bool errorIconAndOkOnly = false;
        bool closedByEnter = false;
        // Run holds back its steps while the box is the active modal widget, so a separate timer
        // has to inspect the box and close it.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown || boxShown)
                return;
            // Set first, so that later ticks leave the box alone.
            boxShown = true;
            text = shown->text();
            caption = shown->windowTitle();
            boxParent = shown->parentWidget();
            errorIconAndOkOnly =
                shown->icon() == QMessageBox::Critical && shown->standardButtons() == QMessageBox::Ok;
            // The Return key needs an active window. If the box does not become active in time it
            // is rejected instead, and the test then fails on closedByEnter without hanging.
            closedByEnter = QTest::qWaitForWindowActive(shown);
            if (closedByEnter)
                QTest::keyClick(shown->windowHandle(), Qt::Key_Return);
            else
                shown->reject();
        });
        watch.start(5);
        const bool confirmed = Run({
            [&] {
                Fill("edThickPct", "30.01");
                Click("btOK");
            },
            [&] {
                // This step can run only after the box has closed and the dialog is the active
                // window again.
                QVERIFY(boxShown);
                Press(Qt::Key_Escape);
            },
        });
        QVERIFY(!confirmed);
        QCOMPARE(text, "Thick % must be 0.3 or less.");
        QCOMPARE(caption, "Plouzavel");
        QCOMPARE(boxParent, FDialog.data());
        QVERIFY(errorIconAndOkOnly);
        QVERIFY(closedByEnter);
        QCOMPARE(FEyes->ThickPct(), 0.1);
    }

    void colourWithoutEntryShowsEmptyAndSurvivesConfirmation_data()
    {
        QTest::addColumn<TColor>("colour");
        QTest::newRow("system colour") << clBtnFace;
        QTest::newRow("custom colour") << CUSTOM_COLOUR;
    }

    void colourWithoutEntryShowsEmptyAndSurvivesConfirmation()
    {
        QFETCH(TColor, colour);
        FEyes->SetOutline(colour);
        FEyes->SetCenter(colour);
        QVERIFY(Run({[&] {
            // No entry matches the colour, so the picker shows nothing. Confirming then has to
            // leave the colour alone, as the outline check after the run shows.
            QCOMPARE(Control<QComboBox>("cbOutline")->currentIndex(), -1);
            QCOMPARE(Control<QComboBox>("cbCenter")->currentIndex(), -1);
            // Picking an entry replaces the colour; the other picker keeps its own.
            Control<QComboBox>("cbCenter")->setCurrentIndex(10);
            Click("btOK");
        }}));
        QCOMPARE(FEyes->Outline(), colour);
        // Entry 10 is lime.
        QCOMPARE(FEyes->Center(), clLime);
    }

    void fieldsThatAreNotNumbersApplyZero_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pasted"); // set as it is rather than typed
        // The texts typed in these rows can be the start of a number or contain one, such as "1e"
        // or "5-", but as a whole they are not numbers. The digits in them do not count: "5-"
        // gives 0 and not 5.
        QTest::newRow("empty gap") << "edSplitPct" << "" << false;
        QTest::newRow("lone minus in thickness") << "edThickPct" << "-" << false;
        QTest::newRow("sign after digits in pupil") << "edPupilPct" << "5-" << false;
        QTest::newRow("exponent without digits in gap") << "edSplitPct" << "1e" << false;
        QTest::newRow("pasted words in pupil") << "edPupilPct" << "lots" << true;
    }

    void fieldsThatAreNotNumbersApplyZero()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, pasted);
        const QByteArray name = field.toLatin1();
        QVERIFY(Run({[&] {
            if (pasted)
                Field(name)->SetText(text);
            else
                Fill(name, text);
            // Makes sure the text arrived in the field unchanged, so that the zero comes from
            // reading it and not from refused keys.
            QCOMPARE(Field(name)->Text(), text);
            Click("btOK");
        }}));
        // Only the field under test drops to zero; the other two keep their starting values.
        QCOMPARE(FEyes->SplitPct(), field == "edSplitPct" ? 0.0 : 0.05);
        QCOMPARE(FEyes->ThickPct(), field == "edThickPct" ? 0.0 : 0.1);
        QCOMPARE(FEyes->PupilPct(), field == "edPupilPct" ? 0.0 : 0.1);
        // Such a text is taken as zero without an error, unlike a thickness above the limit.
        QVERIFY(FErrors.isEmpty());
    }

    void steppingNonNumberStartsFromZero_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TStep>("step");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("applied");
        // Makes a step that clicks the upper or lower half of the pupil field's spin buttons, at
        // the point StepButtonCentre gives for the field as it is then.
        const auto button = [this](bool up) {
            return TStep([this, up] {
                TRxSpinEdit* field = Field("edPupilPct");
                QTest::mouseClick(field, Qt::LeftButton, {}, StepButtonCentre(*field, up));
            });
        };
        const TStep upKey = [this] { Press(Qt::Key_Up); };
        // One step is worth 1 percent. The text counts as 0, so stepping up shows 1.00 and applies
        // 0.01, and stepping down shows -1.00 and applies -0.01.
        QTest::newRow("up button on lone minus") << "-" << button(true) << "1.00" << 0.01;
        QTest::newRow("up button on words") << "lots" << button(true) << "1.00" << 0.01;
        QTest::newRow("Up key on empty field") << "" << upKey << "1.00" << 0.01;
        QTest::newRow("down button on words") << "lots" << button(false) << "-1.00" << -0.01;
    }

    void steppingNonNumberStartsFromZero()
    {
        QFETCH(QString, text);
        QFETCH(TStep, step);
        QFETCH(QString, shown);
        QFETCH(double, applied);
        QVERIFY(Run({[&] {
            TRxSpinEdit* field = Field("edPupilPct");
            field->setFocus(Qt::TabFocusReason);
            field->SetText(text);
            step();
            QCOMPARE(field->Text(), shown);
            Click("btOK");
        }}));
        QCOMPARE(FEyes->PupilPct(), applied);
    }

    // Only the captions with a field to go to have working accelerators; the colour captions'
    // T, K and B do nothing, so Alt+T reaches the thickness caption.
    void captionAcceleratorsMoveFocusToTheirFields_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("letter");
        QTest::addColumn<QString>("to");
        QTest::newRow("Alt+T") << "edSplitPct" << int(Qt::Key_T) << "edThickPct";
        QTest::newRow("Alt+O") << "edPupilPct" << int(Qt::Key_O) << "edSplitPct";
        QTest::newRow("Alt+V") << "edSplitPct" << int(Qt::Key_V) << "edPupilPct";
        // The expected focus equals the starting one, because this accelerator leads nowhere.
        QTest::newRow("Alt+K") << "edThickPct" << int(Qt::Key_K) << "edThickPct";
        QTest::newRow("Alt+B") << "edThickPct" << int(Qt::Key_B) << "edThickPct";
        QTest::newRow("Alt+K from a button") << "btOK" << int(Qt::Key_K) << "btOK";
    }

    void captionAcceleratorsMoveFocusToTheirFields()
    {
        QFETCH(QString, from);
        QFETCH(int, letter);
        QFETCH(QString, to);
        QStringList texts;
        QVERIFY(!Run({[&] {
            FDialog->findChild<QWidget*>(from)->setFocus(Qt::TabFocusReason);
            Press(letter, Qt::AltModifier);
            QCOMPARE(Focused(), to);
            // A field reached this way has its text selected, ready to be typed over.
            if (to != from)
                QCOMPARE(Field(to.toLatin1())->SelText(), Field(to.toLatin1())->Text());
            // An accelerator presses its button down at once and clicks it a moment later.
            QVERIFY(!Control<QPushButton>("btOK")->isDown());
            QVERIFY(!Control<QPushButton>("btCancel")->isDown());
            QCOMPARE(FDialog->ModalResult(), mrNone);
            // Collected to show that the accelerator letter was neither typed into a field nor
            // changed a value.
            for (const char* name : {"edSplitPct", "edThickPct", "edPupilPct"})
                texts << Field(name)->Text();
            Click("btCancel");
        }}));
        QCOMPARE(texts, (QStringList{"5.00", "10.00", "10.00"}));
    }

    void commaLocaleTakesCommaAndRefusesPoint()
    {
        // Set before Run, because the fields have to be filled and read under the same locale.
        SetLocale(COMMA_LOCALE);
        QVERIFY(Run({[&] {
            TRxSpinEdit* field = Field("edSplitPct");
            QSignalSpy refused(field, &TRxSpinEdit::InputRefused);
            // The 7 is accepted and the point refused, which gives one signal.
            Fill("edSplitPct", "7.");
            QCOMPARE(refused.size(), 1);
            // Continues behind the 7, since the refused point left nothing in the field. The comma
            // is accepted, so the count stays at 1 and the text becomes "7,5", which is stored as
            // 0.075.
            Type(",5");
            QCOMPARE(refused.size(), 1);
            QCOMPARE(field->Text(), "7,5");
            Press(Qt::Key_Return);
        }}));
        QCOMPARE(FEyes->SplitPct(), 0.075);
    }

    // While the list is open, Enter and Escape must act on the list alone, so the modal result is
    // checked after each of them.
    void openColourListTakesEnterAndEscapeItself()
    {
        QVERIFY(!Run({[&] {
            auto* picker = Control<QComboBox>("cbOutline");
            picker->setFocus(Qt::TabFocusReason);
            picker->showPopup();
            QTRY_VERIFY(picker->view()->isVisible());
            // Moves from entry 0 to entry 1, which Return then picks. Waiting for the list first
            // matters, because keys go to it only once it is the active popup.
            Press(Qt::Key_Down);
            Press(Qt::Key_Return);
            QTRY_VERIFY(!picker->view()->isVisible());
            QCOMPARE(FDialog->ModalResult(), mrNone);
            picker->showPopup();
            QTRY_VERIFY(picker->view()->isVisible());
            Press(Qt::Key_Escape);
            QTRY_VERIFY(!picker->view()->isVisible());
            QCOMPARE(FDialog->ModalResult(), mrNone);
            // Escape closed the second list without undoing the entry picked from the first.
            QCOMPARE(picker->currentIndex(), 1);
            // With the list closed the same key now cancels the dialog, so the picked entry never
            // reaches the eyes and the outline stays black.
            Press(Qt::Key_Escape);
        }}));
        QCOMPARE(FEyes->Outline(), clBlack);
    }
};

// Creates the QApplication that the widgets need.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
