#pragma once
// Exceptions and number formatting shared by the whole program.

#include <QByteArray>
#include <QString>
#include <exception>

// The base class of every error the program raises on purpose. It carries only its message.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : Message(std::move(message)), FUtf8(Message.toUtf8()) {}
    const char* what() const noexcept override { return FUtf8.constData(); }

    QString Message;

private:
    QByteArray FUtf8;
};

// The decimal separator of the user's locale, read from LC_ALL, LC_NUMERIC or LANG, in that
// order, at each call (so that a test can change it).
QString DecimalSeparator();

// General format with 15 significant digits and the locale's decimal separator: 0.3 -> "0.3".
QString FloatToStr(double value);
