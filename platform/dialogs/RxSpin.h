#pragma once
// The numeric spin field: a one-line text field with an up/down button at its right end,
// holding a number written in fixed point with the locale's decimal separator.

#include <QAbstractSpinBox>

class TRxSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    Q_PROPERTY(TValueType ValueType READ ValueType WRITE SetValueType)
    Q_PROPERTY(int Decimal READ Decimal WRITE SetDecimal)
    Q_PROPERTY(double Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(double Value READ Value WRITE SetValue)
    Q_PROPERTY(QString Text READ Text WRITE SetText)

public:
    // Floating-point numbers are the only kind this program edits.
    enum TValueType { vtFloat };
    Q_ENUM(TValueType)

    explicit TRxSpinEdit(QWidget* parent = nullptr);

    TValueType ValueType() const { return vtFloat; }
    void SetValueType(TValueType) {}

    // Digits after the decimal separator when a value is written.
    int Decimal() const { return FDecimal; }
    void SetDecimal(int value);

    // What the up and down steps add and take away.
    double Increment() const { return FIncrement; }
    void SetIncrement(double value) { FIncrement = value; }

    // Bounds that clamp written and read values; equal bounds mean no bounds at all.
    double MinValue() const { return FMinValue; }
    void SetMinValue(double value) { FMinValue = value; }
    double MaxValue() const { return FMaxValue; }
    void SetMaxValue(double value) { FMaxValue = value; }

    // Reading parses the text; a text that is not a number reads as MinValue, silently.
    // Writing replaces the text with the value in fixed point.
    double Value() const;
    void SetValue(double value);

    QString Text() const;
    void SetText(const QString& text);
    QString SelText() const;

    void stepBy(int steps) override;

signals:
    // A typed character was refused, and the system's beep sounded.
    void InputRefused();

protected:
    StepEnabled stepEnabled() const override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double CheckValue(double value) const;
    bool AcceptsTyped(const QString& typed) const;
    void Refuse();

    int FDecimal = 2;
    double FIncrement = 1;
    double FMinValue = 0;
    double FMaxValue = 0;
    // The focus left along with the window (another window or a popup took over), so its
    // coming back is no new entry into the field.
    bool FLeftWithWindow = false;
};
