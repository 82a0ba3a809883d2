// The numeric spin field: what it shows, how it reads its text, stepping, what typing may
// put in, and selection on entry.

#include "RxSpin.h"
#include "SpinButtons.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The two locales differ in their decimal separator. A test that names one puts it into LC_ALL
// before it builds the field, so the field never exists under the wrong separator.
const QByteArray POINT_LOCALE = "C.UTF-8";
const QByteArray COMMA_LOCALE = "fr_FR.UTF-8";

// A window with a text field before and after the spin field, to move the focus in and out.
struct TFixture {
    // Must stay the first member: members are initialised in order of declaration, and the three
    // fields below take it as their parent. As parent it also deletes them.
    QWidget Window;
    QLineEdit* Before = new QLineEdit(&Window);
    TRxSpinEdit* Spin = new TRxSpinEdit(&Window);
    QLineEdit* After = new QLineEdit(&Window);

    // The Tab order comes from the order in which the fields are created, not from the layout, so
    // swapping the member declarations would break the focus tests.
    TFixture()
    {
        auto* layout = new QVBoxLayout(&Window);
        for (QWidget* w : {static_cast<QWidget*>(Before), static_cast<QWidget*>(Spin),
                           static_cast<QWidget*>(After)})
            layout->addWidget(w);
    }

    // The line edit inside the spin field, for tests that need to place the cursor, select or
    // click in the text.
    QLineEdit* Edit() const { return Spin->findChild<QLineEdit*>(); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Sent to the native window and not to a widget, so the key reaches whichever widget has
        // the focus, and Tab really moves it. The handle is null until the window has been
        // created: call ShowAndActivate first.
        QTest::keyClick(Window.windowHandle(), Qt::Key(key), modifiers);
    }
    void Type(char c) { QTest::keyClick(Window.windowHandle(), c); }
};

bool ShowAndActivate(QWidget& window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

class TestRxSpin : public QObject {
    Q_OBJECT

private:
    // LC_ALL as the process found it. The variable belongs to the whole process, so a value set by
    // one test would otherwise reach the next.
    QByteArray FStartLocale;

private slots:
    void initTestCase() { FStartLocale = qgetenv("LC_ALL"); }
    // Runs after each data row, even when a failed check has left the test function early;
    // restoring at the end of the test itself would be skipped then.
    void cleanup() { qputenv("LC_ALL", FStartLocale); }

    void writtenValueIsFixedPointWithLocaleSeparator_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("point") << POINT_LOCALE << 5.0 << 2 << "5.00";
        QTest::newRow("comma") << COMMA_LOCALE << 5.0 << 2 << "5,00";
        QTest::newRow("fraction times 100") << POINT_LOCALE << 0.05 * 100 << 2 << "5.00";
        QTest::newRow("rounded") << POINT_LOCALE << 12.3456 << 2 << "12.35";
        // The nearest double to 1.005 lies slightly below it, so rounding the exact binary value
        // would give 1.00. The field has to round the number as it is written in decimal, here to
        // 1.01.
        QTest::newRow("binary noise below a tie") << POINT_LOCALE << 1.005 << 2 << "1.01";
        QTest::newRow("binary noise of a product") << POINT_LOCALE << 0.145 * 100 << 2 << "14.50";
        QTest::newRow("negative tie") << POINT_LOCALE << -1.005 << 2 << "-1.01";
        // Rounding up the last 9 carries through the whole number and adds a digit.
        QTest::newRow("carry into integer part") << POINT_LOCALE << 99.995 << 2 << "100.00";
        // -0.004 rounds to zero at two decimals, and the sign must go with the digits.
        QTest::newRow("no minus on zero") << POINT_LOCALE << -0.004 << 2 << "0.00";
        QTest::newRow("negative") << POINT_LOCALE << -2.5 << 2 << "-2.50";
        // German groups thousands with points; the text must take the comma from the locale but
        // not the grouping.
        QTest::newRow("no thousands separators")
            << QByteArray("de_DE.UTF-8") << 1234567.891 << 2 << "1234567,89";
        // 1e20 is beyond a 64-bit integer, whose limit is about 1.8e19, so the digits cannot be
        // made by way of one.
        QTest::newRow("large") << POINT_LOCALE << 1e20 << 2 << "100000000000000000000.00";
        QTest::newRow("tiny") << POINT_LOCALE << 1e-20 << 2 << "0.00";
        // A tie goes away from zero, to 3 and not to the even 2, and with no decimals the
        // separator is left out too.
        QTest::newRow("no decimals") << POINT_LOCALE << 2.5 << 0 << "3";
        QTest::newRow("four decimals") << COMMA_LOCALE << 0.1 << 4 << "0,1000";
    }

    void writtenValueIsFixedPointWithLocaleSeparator()
    {
        QFETCH(QByteArray, locale);
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        qputenv("LC_ALL", locale);
        TRxSpinEdit spin;
        // The decimals go in before the value, because the text checked is the one SetValue
        // writes.
        spin.SetDecimal(decimals);
        spin.SetValue(value);
        QCOMPARE(spin.Text(), text);
    }

    void readingFollowsNumberGrammar_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value"); // -1 is what a non-number reads as here
        QTest::newRow("integer") << POINT_LOCALE << "5" << 5.0;
        QTest::newRow("blanks around") << POINT_LOCALE << "  5.25  " << 5.25;
        QTest::newRow("plus sign") << POINT_LOCALE << "+5" << 5.0;
        QTest::newRow("minus sign") << POINT_LOCALE << "-5.5" << -5.5;
        QTest::newRow("exponent") << POINT_LOCALE << "1e2" << 100.0;
        QTest::newRow("signed exponent") << POINT_LOCALE << "1.5E-1" << 0.15;
        // Digits may be missing on one side of the separator, as here and in the next row, but not
        // on both: a lone separator is no number.
        QTest::newRow("no integer digits") << POINT_LOCALE << "-.5" << -0.5;
        QTest::newRow("no fraction digits") << POINT_LOCALE << "5." << 5.0;
        QTest::newRow("zero") << POINT_LOCALE << "0" << 0.0;
        // Too small for a double, yet still a number, so it reads as 0. The opposite case, 1e400
        // below, is too large for a double and counts as a non-number.
        QTest::newRow("underflow is zero") << POINT_LOCALE << "1e-400" << 0.0;
        QTest::newRow("empty") << POINT_LOCALE << "" << -1.0;
        QTest::newRow("blanks only") << POINT_LOCALE << "   " << -1.0;
        QTest::newRow("lone minus") << POINT_LOCALE << "-" << -1.0;
        QTest::newRow("lone plus") << POINT_LOCALE << "+" << -1.0;
        QTest::newRow("lone separator") << POINT_LOCALE << "." << -1.0;
        QTest::newRow("sign after digits") << POINT_LOCALE << "5-" << -1.0;
        QTest::newRow("blank after sign") << POINT_LOCALE << "- 5" << -1.0;
        QTest::newRow("two signs") << POINT_LOCALE << "+-5" << -1.0;
        QTest::newRow("exponent first") << POINT_LOCALE << "e5" << -1.0;
        QTest::newRow("exponent without digits") << POINT_LOCALE << "1e" << -1.0;
        QTest::newRow("two exponents") << POINT_LOCALE << "1e5e5" << -1.0;
        QTest::newRow("fraction in exponent") << POINT_LOCALE << "1e2.5" << -1.0;
        QTest::newRow("two separators") << POINT_LOCALE << "1.2.3" << -1.0;
        // The other locale's separator spoils the whole text; it does not end the number early,
        // which would read as 1.
        QTest::newRow("comma under point locale") << POINT_LOCALE << "1,5" << -1.0;
        QTest::newRow("blank inside") << POINT_LOCALE << "1 000" << -1.0;
        QTest::newRow("pasted words") << POINT_LOCALE << "five" << -1.0;
        // The C library's strtod would take this word as a number; the field must not.
        QTest::newRow("infinity spelt out") << POINT_LOCALE << "inf" << -1.0;
        QTest::newRow("beyond a double") << POINT_LOCALE << "1e400" << -1.0;
        QTest::newRow("comma") << COMMA_LOCALE << "1,5" << 1.5;
        QTest::newRow("point under comma locale") << COMMA_LOCALE << "1.5" << -1.0;
        QTest::newRow("comma, exponent, blanks") << COMMA_LOCALE << " -2,25e1 " << -22.5;
    }

    // With both bounds at -1, text that is no number reads as -1, while "5" still reads as 5
    // although it lies outside them.
    void readingFollowsNumberGrammar()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, text);
        QFETCH(double, value);
        qputenv("LC_ALL", locale);
        TRxSpinEdit spin;
        // Equal bounds clamp nothing, and tell a non-number apart from a real zero.
        spin.SetMinValue(-1);
        spin.SetMaxValue(-1);
        spin.SetText(text);
        // QCOMPARE allows doubles a tiny relative difference, so 0.15 need not match to the last
        // bit. Against 0 there is no such margin: the rows expecting zero need exactly zero.
        QCOMPARE(spin.Value(), value);
    }

    void boundsClampOnlyWhenTheyDiffer_data()
    {
        QTest::addColumn<double>("minValue");
        QTest::addColumn<double>("maxValue");
        QTest::addColumn<double>("written");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("read");
        // Equal bounds, here both 0, mean no bounds at all, so neither the million written nor the
        // 250 typed is cut.
        QTest::newRow("no bounds, large") << 0.0 << 0.0 << 1e6 << "1000000.00" << "250" << 250.0;
        QTest::newRow("no bounds, negative") << 0.0 << 0.0 << -50.0 << "-50.00" << "-7" << -7.0;
        QTest::newRow("no bounds, non-number") << 0.0 << 0.0 << 0.0 << "0.00" << "-" << 0.0;
        // Clamping works both ways: writing 20 puts 10.00 into the text, and a typed 11 is read as
        // 10.
        QTest::newRow("above bounds") << 0.0 << 10.0 << 20.0 << "10.00" << "11" << 10.0;
        QTest::newRow("below bounds") << 0.0 << 10.0 << -20.0 << "0.00" << "-3" << 0.0;
    }

    void boundsClampOnlyWhenTheyDiffer()
    {
        QFETCH(double, minValue);
        QFETCH(double, maxValue);
        QFETCH(double, written);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(double, read);
        TRxSpinEdit spin;
        spin.SetMinValue(minValue);
        spin.SetMaxValue(maxValue);
        spin.SetValue(written);
        QCOMPARE(spin.Text(), shown);
        // SetText puts the text in as if typed, past the clamping in SetValue, so the check after
        // it tests the clamping done on reading.
        spin.SetText(typed);
        QCOMPARE(spin.Value(), read);
    }

    void steppingWritesValuePlusOrMinusOne_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("button"); // the up/down button rather than the arrow key
        QTest::addColumn<bool>("up");
        QTest::addColumn<QString>("result");
        // Text that is no number counts as 0 for a step, so one up gives 1.00 and one down from a
        // lone minus gives -1.00.
        QTest::newRow("non-number, up key") << "abc" << false << true << "1.00";
        QTest::newRow("empty, up button") << "" << true << true << "1.00";
        QTest::newRow("lone minus, down key") << "-" << false << false << "-1.00";
        QTest::newRow("number, down button") << "5.00" << true << false << "4.00";
        // A step adds 1 to the exact value and does not stop at zero or snap to whole numbers:
        // -0.5 becomes 0.50.
        QTest::newRow("through zero, up key") << "-0.5" << false << true << "0.50";
        // 1e1 is read as 10, and the result is written back in fixed point, so the exponent form
        // is gone after a step.
        QTest::newRow("exponent, up key") << "1e1" << false << true << "11.00";
    }

    void steppingWritesValuePlusOrMinusOne()
    {
        QFETCH(QString, text);
        QFETCH(bool, button);
        QFETCH(bool, up);
        QFETCH(QString, result);
        TFixture f;
        QVERIFY(ShowAndActivate(f.Window));
        // The arrow key goes to the window, which passes it to the focused widget, so the spin
        // field needs the focus first.
        f.Spin->setFocus(Qt::OtherFocusReason);
        f.Spin->SetText(text);
        if (button)
            QTest::mouseClick(f.Spin, Qt::LeftButton, {}, StepButtonCentre(*f.Spin, up));
        else
            f.Key(up ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(f.Spin->Text(), result);
    }

    void typingKeepsToNumberCharacters_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("selected"); // the whole text is selected when typing
        QTest::addColumn<char>("typed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("refused");
        QTest::newRow("digit") << POINT_LOCALE << "1" << false << '5' << "15" << false;
        QTest::newRow("point") << POINT_LOCALE << "1" << false << '.' << "1." << false;
        QTest::newRow("second point") << POINT_LOCALE << "1.5" << false << '.' << "1.5" << true;
        // The typed point replaces the selected 1.5, so the separator inside the selection must
        // not count as a first one.
        QTest::newRow("point over selection")
            << POINT_LOCALE << "1.5" << true << '.' << "." << false;
        QTest::newRow("comma") << COMMA_LOCALE << "1" << false << ',' << "1," << false;
        QTest::newRow("point under comma locale")
            << COMMA_LOCALE << "1" << false << '.' << "1" << true;
        QTest::newRow("comma under point locale")
            << POINT_LOCALE << "1" << false << ',' << "1" << true;
        // Typing is judged by character, not by whole number: "1e" does not read as a number yet,
        // but refusing it would make "1e5" impossible to type.
        QTest::newRow("exponent") << POINT_LOCALE << "1" << false << 'e' << "1e" << false;
        QTest::newRow("second exponent") << POINT_LOCALE << "1e5" << false << 'E' << "1e5" << true;
        QTest::newRow("sign") << POINT_LOCALE << "1e" << false << '-' << "1e-" << false;
        QTest::newRow("letter") << POINT_LOCALE << "1" << false << 'x' << "1" << true;
        QTest::newRow("blank") << POINT_LOCALE << "1" << false << ' ' << "1" << true;
    }

    void typingKeepsToNumberCharacters()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, before);
        QFETCH(bool, selected);
        QFETCH(char, typed);
        QFETCH(QString, after);
        QFETCH(bool, refused);
        qputenv("LC_ALL", locale);
        TFixture f;
        QVERIFY(ShowAndActivate(f.Window));
        f.Spin->setFocus(Qt::OtherFocusReason);
        f.Spin->SetText(before);
        // The cursor is placed explicitly, so the result does not depend on where focus or SetText
        // left it: at the end, 5 typed after "1" gives "15".
        if (selected)
            f.Edit()->selectAll();
        else
            f.Edit()->end(false);
        // Attached after the setup, so it counts only what the one typed character causes: one
        // signal if refused, none if accepted.
        QSignalSpy beeps(f.Spin, &TRxSpinEdit::InputRefused);
        f.Type(typed);
        QCOMPARE(f.Spin->Text(), after);
        QCOMPARE(beeps.count(), refused ? 1 : 0);
    }

    // The character filter applies to typed keys only. Pasted words arrive whole and without a
    // refusal, and it is left to Value to read them as 0.
    void pastedTextIsNotFiltered()
    {
        TFixture f;
        QVERIFY(ShowAndActivate(f.Window));
        f.Spin->setFocus(Qt::OtherFocusReason);
        QApplication::clipboard()->setText(QStringLiteral("five"));
        QSignalSpy beeps(f.Spin, &TRxSpinEdit::InputRefused);
        f.Key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.Spin->Text(), QStringLiteral("five"));
        QCOMPARE(beeps.count(), 0);
        QCOMPARE(f.Spin->Value(), 0.0);
    }

    void enteringFromKeyboardSelectsWholeText_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("selection");
        QTest::newRow("tab") << "tab" << "5.00";
        QTest::newRow("backtab") << "backtab" << "5.00";
        QTest::newRow("accelerator") << "shortcut" << "5.00";
        QTest::newRow("click") << "click" << "";
    }

    void enteringFromKeyboardSelectsWholeText()
    {
        QFETCH(QString, how);
        QFETCH(QString, selection);
        TFixture f;
        f.Spin->SetValue(5);
        QVERIFY(ShowAndActivate(f.Window));
        if (how == u"tab") {
            // Focus starts on the neighbour, so that the Tab press is what brings it into the spin
            // field; the backtab case does the same from the other side.
            f.Before->setFocus();
            f.Key(Qt::Key_Tab);
        } else if (how == u"backtab") {
            f.After->setFocus();
            f.Key(Qt::Key_Backtab, Qt::ShiftModifier);
        } else if (how == u"shortcut") {
            // The reason alone stands in for an accelerator, as the fixture has no label with a
            // shortcut.
            f.Spin->setFocus(Qt::ShortcutFocusReason);
        } else {
            // The focus is first moved elsewhere so that the click really enters the field. A
            // click places the cursor, so nothing may be selected.
            f.Before->setFocus();
            QTest::mouseClick(f.Edit(), Qt::LeftButton, {}, QPoint(3, f.Edit()->height() / 2));
        }
        // The spin field itself holds the focus, even when the click landed on the line edit
        // inside it.
        QCOMPARE(QApplication::focusWidget(), f.Spin);
        QCOMPARE(f.Spin->SelText(), selection);
    }

    void firstFocusOfShownWindowSelectsText()
    {
        TFixture f;
        f.Spin->SetValue(5);
        // Asked for before the window is shown, so the focus arrives only with the window's
        // activation, not by a key. The text must be selected all the same.
        f.Spin->setFocus();
        QVERIFY(ShowAndActivate(f.Window));
        QCOMPARE(QApplication::focusWidget(), f.Spin);
        QCOMPARE(f.Spin->SelText(), QStringLiteral("5.00"));
    }

    // The counterpart of the test above: here too the focus arrives with the window's activation,
    // but the user had already placed a cursor, and a selection would let the next key wipe the
    // text.
    void focusComingBackWithWindowKeepsCursor()
    {
        TFixture f;
        f.Spin->SetValue(5);
        QVERIFY(ShowAndActivate(f.Window));
        f.Before->setFocus();
        QTest::mouseClick(f.Edit(), Qt::LeftButton, {}, QPoint(3, f.Edit()->height() / 2));
        QCOMPARE(f.Spin->SelText(), QString());
        // A second top-level window takes the activation away; showing the first again brings it
        // back with its focus widget unchanged.
        QWidget other;
        QVERIFY(ShowAndActivate(other));
        QVERIFY(ShowAndActivate(f.Window));
        QCOMPARE(QApplication::focusWidget(), f.Spin);
        QCOMPARE(f.Spin->SelText(), QString());
    }

    void leavingKeepsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("non-number") << "abc";
        QTest::newRow("empty") << "";
        // Leaving must not rewrite valid text either: "7" does not become "7.00", nor " 2.5e1 "
        // become "25.00".
        QTest::newRow("number in short form") << "7";
        QTest::newRow("number with blanks") << " 2.5e1 ";
    }

    void leavingKeepsText()
    {
        QFETCH(QString, text);
        TFixture f;
        QVERIFY(ShowAndActivate(f.Window));
        f.Spin->setFocus(Qt::OtherFocusReason);
        f.Spin->SetText(text);
        f.Key(Qt::Key_Tab);
        // Makes sure the focus has really left; otherwise the unchanged text would prove nothing.
        QCOMPARE(QApplication::focusWidget(), f.After);
        QCOMPARE(f.Spin->Text(), text);
    }
};

QTEST_MAIN(TestRxSpin)
#include "tst_rxspin.moc"
