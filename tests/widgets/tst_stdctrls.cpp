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

    void enterPressesDefaultButtonOrFocusedButton_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("result");
        QTest::newRow("spin field") << "edThickPct" << 1;
        QTest::newRow("closed colour list") << "cbOutline" << 1;
        QTest::newRow("default button") << "btOK" << 1;
        QTest::newRow("cancel button") << "btCancel" << 2;
    }

    void enterPressesDefaultButtonOrFocusedButton()
    {
        QFETCH(QString, focus);
        QFETCH(int, result);
        FocusOn(focus);
        Press(Qt::Key_Return);
        QCOMPARE(FForm->ModalResult(), result);
    }

    void escapePressesCancelButton_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("spin field") << "edThickPct";
        QTest::newRow("closed colour list") << "cbOutline";
        QTest::newRow("default button") << "btOK";
        QTest::newRow("cancel button") << "btCancel";
    }

    void escapePressesCancelButton()
    {
        QFETCH(QString, focus);
        FocusOn(focus);
        Press(Qt::Key_Escape);
        QCOMPARE(FForm->ModalResult(), 2);
    }

    void keyEndsModalRunWithButtonsResult_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::newRow("Enter") << int(Qt::Key_Return) << 1;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 2;
    }

    void keyEndsModalRunWithButtonsResult()
    {
        QFETCH(int, key);
        QFETCH(int, result);
        TFixtureForm dialog;
        dialog.ui.edThickPct->setFocus();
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

    void acceleratorsWithAlt_data()
    {
        QTest::addColumn<char>("letter");
        QTest::addColumn<QString>("focus"); // where the focus ends up
        QTest::addColumn<int>("result");
        // T also marks a caption without a focus control; only the one with a buddy answers.
        QTest::newRow("caption with buddy") << 't' << "edThickPct" << 0;
        QTest::newRow("caption without buddy") << 'k' << "cbOutline" << 0;
        // A button's accelerator presses it and leaves the focus where it was.
        QTest::newRow("default button") << 'm' << "cbOutline" << 1;
        QTest::newRow("cancel button") << 'n' << "cbOutline" << 2;
    }

    void acceleratorsWithAlt()
    {
        QFETCH(char, letter);
        QFETCH(QString, focus);
        QFETCH(int, result);
        FocusOn(QStringLiteral("cbOutline"));
        Press(Qt::Key_A + (letter - 'a'), Qt::AltModifier);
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

    void lettersWorkWithoutAltOnFocusedButton_data()
    {
        QTest::addColumn<char>("letter");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("result");
        QTest::newRow("caption with buddy") << 't' << "edThickPct" << 0;
        QTest::newRow("caption without buddy") << 'k' << "btCancel" << 0;
        QTest::newRow("other button") << 'm' << "btCancel" << 1;
    }

    void lettersWorkWithoutAltOnFocusedButton()
    {
        QFETCH(char, letter);
        QFETCH(QString, focus);
        QFETCH(int, result);
        FocusOn(QStringLiteral("btCancel"));
        Type(letter);
        QTRY_COMPARE(FForm->ModalResult(), result);
        QCOMPARE(QApplication::focusWidget(), Control(focus));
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
