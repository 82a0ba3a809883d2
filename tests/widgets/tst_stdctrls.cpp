// Buttons and captions in a small form built from a Designer file, as the program's dialogs
// are: modal results, Enter and Escape in a form that is no QDialog, accelerators with and
// without Alt, underlines that always show.

#include "ColorCombo.h"
#include "Forms.h"
#include "RxSpin.h"
#include "StdCtrls.h"
#include "ui_DialogFixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <memory>

class TFixtureForm : public TForm {
public:
    TFixtureForm() { ui.setupUi(this); }

    Ui::DialogFixture ui;
};

// A style like those that hide accelerator underlines until Alt is held.
class THidingStyle : public QProxyStyle {
public:
    THidingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_UnderlineShortcut)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

class TestStdCtrls : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TFixtureForm> FForm;

    QWidget* Control(const QString& name) { return FForm->findChild<QWidget*>(name); }
    // Keys go where the keyboard goes: to an open drop-down list, which holds the keyboard
    // grab on X11 (the offscreen platform has no grabs), or else to the form.
    static QWindow* KeyboardWindow(QWidget& form)
    {
        QWidget* popup = QApplication::activePopupWidget();
        return (popup ? popup : &form)->windowHandle();
    }
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(KeyboardWindow(*FForm), Qt::Key(key), modifiers);
    }
    void Type(char letter) { QTest::keyClick(KeyboardWindow(*FForm), letter); }
    void FocusOn(const QString& name)
    {
        QWidget* control = Control(name);
        QVERIFY2(control, qPrintable(name));
        control->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), control);
    }

private slots:
    void init()
    {
        FForm = std::make_unique<TFixtureForm>();
        FForm->show();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    }

    void cleanup() { FForm.reset(); }

    void clickHandsButtonsModalResultToForm()
    {
        QTest::mouseClick(FForm->ui.btCancel, Qt::LeftButton);
        QCOMPARE(FForm->ModalResult(), 2);
        QTest::mouseClick(FForm->ui.btOK, Qt::LeftButton);
        QCOMPARE(FForm->ModalResult(), 1);
    }

    // Enter presses the default button, or the button that has the focus; Escape presses the
    // cancel button wherever the focus is.
    void keyPressesAButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("result");
        const int enter = Qt::Key_Return;
        const int escape = Qt::Key_Escape;
        QTest::newRow("Enter in spin field") << enter << "edThickPct" << 1;
        QTest::newRow("Enter in closed colour list") << enter << "cbOutline" << 1;
        QTest::newRow("Enter on default button") << enter << "btOK" << 1;
        QTest::newRow("Enter on cancel button") << enter << "btCancel" << 2;
        QTest::newRow("Escape in spin field") << escape << "edThickPct" << 2;
        QTest::newRow("Escape in closed colour list") << escape << "cbOutline" << 2;
        QTest::newRow("Escape on default button") << escape << "btOK" << 2;
        QTest::newRow("Escape on cancel button") << escape << "btCancel" << 2;
    }

    void keyPressesAButton()
    {
        QFETCH(int, key);
        QFETCH(QString, focus);
        QFETCH(int, result);
        FocusOn(focus);
        Press(key);
        QCOMPARE(FForm->ModalResult(), result);
    }

    // The same keys end a modal run of the form with the result of the button they press.
    void keyEndsModalRunWithButtonsResult_data() { keyPressesAButton_data(); }

    void keyEndsModalRunWithButtonsResult()
    {
        QFETCH(int, key);
        QFETCH(QString, focus);
        QFETCH(int, result);
        TFixtureForm dialog;
        dialog.findChild<QWidget*>(focus)->setFocus();
        QTimer::singleShot(0, &dialog, [&dialog, key] {
            if (QTest::qWaitForWindowActive(&dialog))
                QTest::keyClick(dialog.windowHandle(), Qt::Key(key));
            else
                dialog.SetModalResult(-1);
        });
        QCOMPARE(dialog.ShowModal(), result);
    }

    void openColourListOnlyClosesOnEnterOrEscape_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }

    void openColourListOnlyClosesOnEnterOrEscape()
    {
        QFETCH(int, key);
        TColorComboBox* picker = FForm->ui.cbOutline;
        FocusOn(QStringLiteral("cbOutline"));
        picker->showPopup();
        QTRY_VERIFY(picker->view()->isVisible());
        Press(key);
        QTRY_VERIFY(!picker->view()->isVisible());
        QCOMPARE(FForm->ModalResult(), 0);
        QVERIFY(FForm->isVisible());
    }

    // With Alt, an accelerator works wherever the focus is; without it, only while a button has
    // the focus (elsewhere a letter is text).
    void accelerators_data()
    {
        QTest::addColumn<bool>("alt");
        QTest::addColumn<QString>("from");  // where the focus is
        QTest::addColumn<char>("letter");
        QTest::addColumn<QString>("focus"); // where the focus ends up
        QTest::addColumn<int>("result");
        // T also marks a caption without a focus control; only the one with a buddy answers.
        QTest::newRow("Alt, caption with buddy") << true << "cbOutline" << 't' << "edThickPct" << 0;
        QTest::newRow("Alt, caption without buddy") << true << "cbOutline" << 'k' << "cbOutline" << 0;
        // A button's accelerator presses it and leaves the focus where it was.
        QTest::newRow("Alt, default button") << true << "cbOutline" << 'm' << "cbOutline" << 1;
        QTest::newRow("Alt, cancel button") << true << "cbOutline" << 'n' << "cbOutline" << 2;
        QTest::newRow("on a button, caption with buddy") << false << "btCancel" << 't' << "edThickPct" << 0;
        QTest::newRow("on a button, caption without buddy") << false << "btCancel" << 'k' << "btCancel" << 0;
        QTest::newRow("on a button, other button") << false << "btCancel" << 'm' << "btCancel" << 1;
    }

    void accelerators()
    {
        QFETCH(bool, alt);
        QFETCH(QString, from);
        QFETCH(char, letter);
        QFETCH(QString, focus);
        QFETCH(int, result);
        FocusOn(from);
        if (alt)
            Press(Qt::Key_A + (letter - 'a'), Qt::AltModifier);
        else
            Type(letter);
        QTRY_COMPARE(FForm->ModalResult(), result);
        QCOMPARE(QApplication::focusWidget(), Control(focus));
    }

    void captionAcceleratorSelectsBuddysText()
    {
        FForm->ui.edThickPct->SetValue(5);
        FocusOn(QStringLiteral("btCancel"));
        Press(Qt::Key_T, Qt::AltModifier);
        QCOMPARE(FForm->ui.edThickPct->SelText(), QStringLiteral("5.00"));
    }

    void lettersAreTextInSpinField()
    {
        FocusOn(QStringLiteral("edThickPct"));
        FForm->ui.edThickPct->SetText(QString());
        Type('e');
        QCOMPARE(FForm->ui.edThickPct->Text(), QStringLiteral("e"));
        QCOMPARE(QApplication::focusWidget(), Control(QStringLiteral("edThickPct")));
    }

    void focusedButtonTakesDefaultLook()
    {
        TButton* ok = FForm->ui.btOK;
        TButton* cancel = FForm->ui.btCancel;
        FocusOn(QStringLiteral("btCancel"));
        QVERIFY(cancel->isDefault());
        QVERIFY(!ok->isDefault());
        FocusOn(QStringLiteral("edThickPct"));
        QVERIFY(ok->isDefault());
        QVERIFY(!cancel->isDefault());
        QVERIFY(ok->Default());
    }

    // An underline adds pixels below the middle of the text only; an ampersand drawn as such,
    // or text shifted by it, would change pixels above it too.
    void captionWithoutBuddyShowsUnderlineNotAmpersand()
    {
        TLabel caption;
        caption.setText(QStringLiteral("Liv &Kreiz :"));
        QLabel plain;
        plain.setText(QStringLiteral("Liv Kreiz :"));
        for (QLabel* label : {static_cast<QLabel*>(&caption), &plain})
            label->resize(100, 20);
        const QImage withAccelerator = caption.grab().toImage();
        const QImage without = plain.grab().toImage();
        QVERIFY(OnlyLowerHalfDiffers(withAccelerator, without));
        QVERIFY(caption.sizeHint().width() <= plain.sizeHint().width());
    }

    void buttonUnderlinesAcceleratorWhereStyleHidesIt()
    {
        QApplication::setStyle(new THidingStyle);
        TButton button;
        QPushButton plain;
        for (QPushButton* b : {static_cast<QPushButton*>(&button), &plain}) {
            b->setText(QStringLiteral("&Mat eo"));
            b->setAutoDefault(true);
            b->resize(76, 26);
        }
        const QImage underlined = button.grab().toImage();
        const QImage hidden = plain.grab().toImage();
        QApplication::setStyle(QStringLiteral("Fusion"));
        QVERIFY(OnlyLowerHalfDiffers(underlined, hidden));
    }

private:
    static bool OnlyLowerHalfDiffers(const QImage& a, const QImage& b)
    {
        if (a.size() != b.size())
            return false;
        bool differs = false;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                if (a.pixel(x, y) == b.pixel(x, y))
                    continue;
                if (y <= a.height() / 2)
                    return false;
                differs = true;
            }
        }
        return differs;
    }
};

QTEST_MAIN(TestStdCtrls)
#include "tst_stdctrls.moc"
