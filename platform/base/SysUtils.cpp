/*
 * Formats numbers with the decimal separator of the locale that the environment names, looked up
 * afresh on each call.
 */
#include "SysUtils.h"

#include <QLocale>

#include <cstdlib>

namespace {

QString NumericLocaleName()
{
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset.
        if (value && *value)
            return QString::fromLocal8Bit(value);
    }
    return QStringLiteral("C");
}

} // namespace

QString DecimalSeparator()
{
    const QString name = NumericLocaleName();
    // "C", "POSIX" and their encodings name the C locale; QLocale would fall back to English.
    if (name == u"C" || name == u"POSIX" || name.startsWith(u"C."))
        return QStringLiteral(".");
    // Encoding and modifier are cut off first: "de_DE.UTF-8" leaves "de_DE", which gives a comma.
    return QLocale(name.section(u'.', 0, 0).section(u'@', 0, 0)).decimalPoint();
}

QString FloatToStr(double value)
{
    QString text = QString::number(value, 'g', 15);
    const QString separator = DecimalSeparator();
    if (separator != u".")
        text.replace(u'.', separator);
    return text;
}
