#include "RxSpin.h"

#include "SysUtils.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <cmath>

namespace {

// Significant digits a written value is taken to have: the binary noise of a product such
// as 0.01005 * 100 never decides how it rounds.
constexpr int SIGNIFICANT_DIGITS = 15;

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The focus goes or comes with its window: another window or a popup menu took over.
bool MovesWithWindow(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

// Fixed point with `decimals` digits after `separator`, rounded half away from zero, and no
// minus sign on a value that rounds to zero.
QString FixedText(double value, int decimals, const QString& separator)
{
    if (!std::isfinite(value))
        return QString::number(value, 'f', decimals);
    // "d.dddddddddddddde+xx": the digits, with the point after the first.
    const QByteArray scientific =
        QByteArray::number(std::fabs(value), 'e', SIGNIFICANT_DIGITS - 1);
    const qsizetype e = scientific.indexOf('e');
    QByteArray digits = scientific.left(e).remove(1, 1);
    qsizetype integerDigits = scientific.mid(e + 1).toInt() + 1;
    if (integerDigits < 1) {
        digits.prepend(QByteArray(1 - integerDigits, '0'));
        integerDigits = 1;
    }
    const qsizetype kept = integerDigits + decimals;
    if (digits.size() <= kept)
        digits.append(QByteArray(kept + 1 - digits.size(), '0'));
    const bool roundUp = digits[kept] >= '5';
    digits.truncate(kept);
    if (roundUp) {
        qsizetype i = kept - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits.prepend('1');
            ++integerDigits;
        }
    }
    QString text = QString::fromLatin1(digits.left(integerDigits));
    if (decimals > 0)
        text += separator + QString::fromLatin1(digits.mid(integerDigits));
    if (value < 0 && digits.count('0') != digits.size())
        text.prepend(u'-');
    return text;
}

// Optional blanks, an optional sign, digits with at most one decimal separator, an optional
// exponent, optional blanks. A number beyond the range of a double is no number either.
bool ParseNumber(const QString& text, const QString& separator, double& value)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    QString plain; // the same number in the C locale's notation
    const auto skipBlanks = [&] {
        while (i < n && text[i] == u' ')
            ++i;
    };
    const auto takeSign = [&] {
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            plain += text[i++];
    };
    const auto takeDigits = [&] {
        const qsizetype start = i;
        while (i < n && IsDigit(text[i]))
            ++i;
        plain += QStringView(text).mid(start, i - start);
        return i - start;
    };

    skipBlanks();
    takeSign();
    qsizetype mantissaDigits = takeDigits();
    if (QStringView(text).mid(i).startsWith(separator)) {
        i += separator.size();
        plain += u'.';
        mantissaDigits += takeDigits();
    }
    if (mantissaDigits == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        plain += u'e';
        takeSign();
        if (takeDigits() == 0)
            return false;
    }
    skipBlanks();
    if (i != n)
        return false;

    bool ok = false;
    value = QLocale::c().toDouble(plain, &ok);
    // The C locale also refuses what underflows; that is a plain zero.
    if (!ok && value == 0)
        ok = true;
    return ok && std::isfinite(value);
}

} // namespace

TRxSpinEdit::TRxSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    SetValue(0);
}

void TRxSpinEdit::SetDecimal(int value)
{
    value = qMax(value, 0);
    if (FDecimal == value)
        return;
    FDecimal = value;
    // A number is shown again with the new digits; other text stays as the user left it.
    double number = 0;
    if (ParseNumber(Text(), DecimalSeparator(), number))
        SetValue(number);
}

double TRxSpinEdit::CheckValue(double value) const
{
    if (FMinValue == FMaxValue)
        return value;
    return qBound(FMinValue, value, FMaxValue);
}

double TRxSpinEdit::Value() const
{
    double number = 0;
    if (!ParseNumber(Text(), DecimalSeparator(), number))
        return FMinValue;
    return CheckValue(number);
}

void TRxSpinEdit::SetValue(double value)
{
    const QString text = FixedText(CheckValue(value), FDecimal, DecimalSeparator());
    if (text != Text())
        SetText(text);
}

QString TRxSpinEdit::Text() const
{
    return lineEdit()->text();
}

void TRxSpinEdit::SetText(const QString& text)
{
    lineEdit()->setText(text);
}

QString TRxSpinEdit::SelText() const
{
    return lineEdit()->selectedText();
}

void TRxSpinEdit::stepBy(int steps)
{
    SetValue(Value() + steps * FIncrement);
    selectAll();
}

QAbstractSpinBox::StepEnabled TRxSpinEdit::stepEnabled() const
{
    return isReadOnly() ? StepNone : (StepUpEnabled | StepDownEnabled);
}

// Whether typing `typed` over the selection leaves only the characters of a number: digits,
// signs, one decimal separator and one exponent letter.
bool TRxSpinEdit::AcceptsTyped(const QString& typed) const
{
    const QString separator = DecimalSeparator();
    for (const QChar c : typed) {
        if (!IsDigit(c) && c != u'+' && c != u'-' && c != u'e' && c != u'E' && separator != c)
            return false;
    }
    const QLineEdit* edit = lineEdit();
    QString result = edit->text();
    if (edit->hasSelectedText())
        result.remove(edit->selectionStart(), edit->selectedText().size());
    result += typed; // where it goes does not change what it holds
    return result.count(separator) <= 1
           && result.count(u'e', Qt::CaseInsensitive) <= 1;
}

void TRxSpinEdit::Refuse()
{
    QApplication::beep();
    emit InputRefused();
}

void TRxSpinEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    const bool typesText = !typed.isEmpty() && typed.front().isPrint()
                           && !(event->modifiers()
                                & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (typesText && !isReadOnly() && !AcceptsTyped(typed)) {
        Refuse();
        event->accept();
        return;
    }
    // Alt+letter is an accelerator of the form; one that nothing answers to does nothing,
    // whereas the line edit would type the letter.
    const Qt::KeyboardModifiers mods = event->modifiers();
    if ((mods & (Qt::AltModifier | Qt::MetaModifier)) && !(mods & Qt::ControlModifier)
        && !typed.isEmpty() && typed.front().isPrint()) {
        event->ignore();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

bool TRxSpinEdit::event(QEvent* event)
{
    // Text composed by an input method is typing as well.
    if (event->type() == QEvent::InputMethod && !isReadOnly()) {
        const QString typed = static_cast<QInputMethodEvent*>(event)->commitString();
        if (!typed.isEmpty() && !AcceptsTyped(typed)) {
            Refuse();
            event->accept();
            return true;
        }
    }
    return QAbstractSpinBox::event(event);
}

void TRxSpinEdit::focusInEvent(QFocusEvent* event)
{
    QAbstractSpinBox::focusInEvent(event);
    // Every entry into the field selects its text, except a click, which places the cursor,
    // and the return of the focus along with its window.
    const Qt::FocusReason reason = event->reason();
    const bool returning = MovesWithWindow(reason) && FLeftWithWindow;
    if (reason != Qt::MouseFocusReason && !returning)
        selectAll();
    FLeftWithWindow = false;
}

void TRxSpinEdit::focusOutEvent(QFocusEvent* event)
{
    FLeftWithWindow = MovesWithWindow(event->reason());
    QAbstractSpinBox::focusOutEvent(event);
}
