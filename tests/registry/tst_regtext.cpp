// The registry text on its own: what each line of a file gives (values, or the line refused and
// why), both formats that registry editors write, and what the writer makes of the hive.

#include "RegText.h"

#include <QTest>

namespace {

// "Key\Path|name|type|bytes" for every value of the hive, keys depth first.
void AppendValues(const TRegHive& hive, uint32_t key, QStringList& out)
{
    // Keys are addressed by index into one flat list, and Children holds further indices into it,
    // so the recursion passes numbers and not pointers.
    const TRegKey& k = hive.Keys()[key];
    // A key's own values come before those of its children, and the expected lists of the tests
    // depend on this order as well as on the order of the values within a key.
    for (const TRegValue& value : k.Values)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(QString::fromStdString(hive.KeyPath(key)),
                        QString::fromUtf8(value.Name.data(), qsizetype(value.Name.size())))
                   .arg(value.Type)
                   .arg(QString::fromLatin1(
                       QByteArray(value.Data.data(), qsizetype(value.Data.size())).toHex(' ')));
    for (uint32_t child : k.Children)
        AppendValues(hive, child, out);
}

// Flattens the whole hive from the root, so a single list comparison also catches a value too many
// or one under the wrong key.
QStringList Values(const TRegHive& hive)
{
    QStringList out;
    AppendValues(hive, TRegHive::Root, out);
    return out;
}

// Gives each refusal as "line: reason", for example "4: it holds a NUL byte", so that a test pins
// the line number together with the wording.
QStringList Refused(const TRegParseResult& parsed)
{
    QStringList out;
    for (const TRegRefusedLine& line : parsed.Refused)
        out << QStringLiteral("%1: %2").arg(line.Line).arg(QString::fromStdString(line.Reason));
    return out;
}

// The size is passed along because several rows hold NUL bytes, at which a view made from the bare
// pointer would end. The view only borrows the bytes, so they must live until the parser returns.
TRegParseResult Parse(const QByteArray& text)
{
    return RegParseText(std::string_view(text.constData(), std::size_t(text.size())));
}

// The text as UTF-16LE, as a registry editor writes a version 5 export.
QByteArray Utf16(const QString& text, bool bom = true)
{
    QByteArray bytes = bom ? QByteArray("\xff\xfe", 2) : QByteArray();
    // A QChar is one UTF-16 code unit, not a whole character. Units are copied unchecked, so a
    // lone surrogate put into the text reaches the parser as it is, which one of the rows below
    // needs.
    for (QChar c : text) {
        // Low byte first: the euro sign, U+20AC, becomes ac 20.
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// The hex list of the text's UTF-16LE bytes, as a version 5 export writes string data.
QByteArray Utf16Hex(const QString& text)
{
    // No byte order mark here, since the result is value data and not a file. The terminating NUL
    // is not added either; callers append QChar(0) where the data should have one.
    return Utf16(text, false).toHex(',');
}

const QByteArray V4 = "REGEDIT4\n\n[HKEY_CURRENT_USER\\T]\n";
const QByteArray V5 = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n";

const QString Deletion = "a deletion line of an import file, which means nothing in a stored file";
const QString NoHeader =
    "the file does not begin with the line REGEDIT4 or Windows Registry Editor Version 5.00";

} // namespace

class TestRegText : public QObject {
    Q_OBJECT

private slots:
    // Each row holds the raw bytes of a file, the values expected in the form of AppendValues, and
    // the refusals expected in the form of Refused.
    void linesGiveValuesOrAreRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("refused");

        // A dword is hexadecimal and stored low byte first, so 1b5 gives b5 01 00 00. Quoted text
        // gains a terminating NUL, so "x" is 78 00 and empty text is 00. The @ line is the value
        // with the empty name, hex without a type is type 3, and the b of hex(b) is hexadecimal
        // for 11.
        QTest::newRow("each kind of data")
            << V4 + "\"d\"=dword:1b5\n\"s\"=\"x\"\n@=\"\"\n\"b\"=hex:01,02\n\"q\"=hex(b):01\n"
            << QStringList{"T|d|4|b5 01 00 00", "T|s|1|78 00", "T||1|00", "T|b|3|01 02",
                           "T|q|11|01"}
            << QStringList();

        // Escapes.
        QTest::newRow("\\n is a line break")
            << V4 + "\"s\"=\"a\\nb\"\n" << QStringList{"T|s|1|61 0a 62 00"} << QStringList();
        // The escaped backslash has to be consumed as a pair: the n after it is then a plain
        // letter, 5c 6e, and not a line break, 0a.
        QTest::newRow("\\\\ and \\\" as before")
            << V4 + "\"s\"=\"\\\\n \\\"q\\\"\"\n" << QStringList{"T|s|1|5c 6e 20 22 71 22 00"}
            << QStringList();
        // \d and \t are no escapes here, so both characters stay: \t gives 5c 74 and not a tab,
        // 09.
        QTest::newRow("another backslash stands for itself")
            << V4 + "\"s\"=\"C:\\dir\\t\"\n" << QStringList{"T|s|1|43 3a 5c 64 69 72 5c 74 00"}
            << QStringList();
        // The escape is decoded in names too, and the line break it yields is what gets the line
        // refused.
        QTest::newRow("\\n in a value name")
            << V4 + "\"a\\nb\"=dword:1\n" << QStringList()
            << QStringList{"4: the value name is too long or holds a line break"};

        // Comments after a complete line.
        QTest::newRow("comment after a number")
            << V4 + "\"Left\"=dword:00000064 ; note\n" << QStringList{"T|Left|4|64 00 00 00"}
            << QStringList();
        // A semicolon starts a comment only outside the quotes, in the name as well as in the
        // text, and needs no space before it.
        QTest::newRow("comment after text, ; inside it kept")
            << V4 + "\"s\"=\"a;b\";c\n\"n;m\"=\"\" ;\n"
            << QStringList{"T|s|1|61 3b 62 00", "T|n;m|1|00"} << QStringList();
        // The escaped quote does not close the text. If it did, the ;b after it would pass for a
        // comment and the value would be cut short.
        QTest::newRow("comment after a quote inside text")
            << V4 + "\"s\"=\"a\\\";b\" ; c\n" << QStringList{"T|s|1|61 22 3b 62 00"}
            << QStringList();
        // The backslash that continues the list is followed by a comment and so is not the last
        // character of its line; the list must still go on to 02.
        QTest::newRow("comments in a wrapped hex list")
            << V4 + "\"b\"=hex:01,\\ ; first\n  02 ; last\n" << QStringList{"T|b|3|01 02"}
            << QStringList();
        // The key c]d shows that the first closing bracket need not be the one that ends the key.
        QTest::newRow("comment after a key, ; and ] inside it kept")
            << QByteArray("REGEDIT4\n[HKEY_CURRENT_USER\\a;b] ; c\n\"v\"=dword:1\n"
                          "[HKEY_CURRENT_USER\\c]d] ;\n\"w\"=dword:2\n")
            << QStringList{"a;b|v|4|01 00 00 00", "c]d|w|4|02 00 00 00"} << QStringList();
        // The whole line is refused; the text read up to the closing quote is not kept.
        QTest::newRow("something else after text")
            << V4 + "\"s\"=\"a\" b\n" << QStringList()
            << QStringList{"4: the text has no closing quote, or something follows it"};

        // Deletion lines of an import file.
        QTest::newRow("deletion lines")
            << V4 + "\"gone\"=-\n@= - ;\n[-HKEY_CURRENT_USER\\T]\n\"after\"=dword:1\n"
            << QStringList()
            << QStringList{"4: " + Deletion, "5: " + Deletion, "6: " + Deletion,
                           "7: a value outside any key"};

        // Version 5: its string data is UTF-16 and is kept as UTF-8.
        QTest::newRow("version 5 in UTF-8, string data converted")
            << V5 + "\"e\"=hex(2):" + Utf16Hex(QString("%HOME%") + QChar(0)) + "\r\n"
                   + "\"m\"=hex(7):" + Utf16Hex(QString("a") + QChar(0) + "b" + QChar(0) + QChar(0))
                   + "\r\n\"z\"=hex(1):" + Utf16Hex(QString("é€") + QChar(0)) + "\r\n"
                   + "\"s\"=\"é\"\r\n\"b\"=hex:ff,fe\r\n\"l\"=hex(6):41,00\r\n"
            << QStringList{"T|e|2|25 48 4f 4d 45 25 00", "T|m|7|61 00 62 00 00",
                           "T|z|1|c3 a9 e2 82 ac 00", "T|s|1|c3 a9 00", "T|b|3|ff fe",
                           "T|l|6|41 00"}
            << QStringList();
        // Three bytes cannot be divided into two-byte units.
        QTest::newRow("version 5 string data of an odd size")
            << V5 + "\"e\"=hex(2):41,00,42\r\n" << QStringList()
            << QStringList{"4: the text of a version 5 file must be UTF-16, and this is not"};
        // The bytes 00,d8 are the unit D800, a high surrogate, and the unit after it is 0041 and
        // not the low surrogate it needs.
        QTest::newRow("version 5 string data with a lone surrogate")
            << V5 + "\"e\"=hex(1):00,d8,41,00\r\n" << QStringList()
            << QStringList{"4: the text of a version 5 file must be UTF-16, and this is not"};
        // Under the REGEDIT4 header the same kind of list is taken byte for byte: no conversion,
        // and no terminating NUL added.
        QTest::newRow("REGEDIT4 string data stays 8-bit")
            << V4 + "\"e\"=hex(2):41,00,42,00\n" << QStringList{"T|e|2|41 00 42 00"}
            << QStringList();
        // The U+FFFD in the expected name comes from AppendValues, which decodes names as UTF-8
        // for display; it does not show that the hive itself holds a replacement character.
        QTest::newRow("REGEDIT4 bytes that are not UTF-8 kept")
            << V4 + "\"s\"=\"\xe9\"\n\"\xff\"=dword:1\n"
            << QStringList{"T|s|1|e9 00", QString("T|") + QChar(0xfffd) + "|4|01 00 00 00"}
            << QStringList();
        // Two layers are decoded here: the file is UTF-16, and the hex digits in it spell UTF-16
        // bytes again, ac,20,00,00, which end up as e2 82 ac 00.
        QTest::newRow("version 5 in UTF-16LE with a BOM")
            << Utf16(QString(V5) + "\"s\"=\"é\"\r\n\"z\"=hex(1):"
                     + QString::fromLatin1(Utf16Hex(QString("€") + QChar(0))) + "\r\n")
            << QStringList{"T|s|1|c3 a9 00", "T|z|1|e2 82 ac 00"} << QStringList();
        QTest::newRow("version 5 in UTF-16LE without a BOM")
            << Utf16(QString(V5) + "\"Left\"=dword:64\r\n", false)
            << QStringList{"T|Left|4|64 00 00 00"} << QStringList();
        QTest::newRow("UTF-16LE with a lone surrogate in one line")
            << Utf16(QString(V5) + "\"a\"=dword:1\r\n\"" + QChar(0xdc00) + "\"=dword:2\r\n"
                     + "\"c\"=dword:3\r\n")
            << QStringList{"T|a|4|01 00 00 00", "T|c|4|03 00 00 00"}
            << QStringList{"5: it is not UTF-16 text (a lone surrogate or an odd byte)"};

        // First lines that are not a header, told for what they are.
        QTest::newRow("no header")
            << QByteArray("[HKEY_CURRENT_USER\\T]\n\"v\"=dword:1\n")
            << QStringList{"T|v|4|01 00 00 00"} << QStringList{"1: " + NoHeader};
        // The line is neither a header nor a key or value, yet it may be reported only once.
        QTest::newRow("plain text, told once")
            << QByteArray("hello\n") << QStringList() << QStringList{"1: " + NoHeader};
        QTest::newRow("another version")
            << QByteArray("Windows Registry Editor Version 6.00\n") << QStringList()
            << QStringList{"1: the file is a registry export of another version than 5.00; only "
                           "REGEDIT4 and version 5.00 are read"};
        QTest::newRow("UTF-8 BOM before something else")
            << QByteArray("\xef\xbb\xbfREGEDIT5\n") << QStringList()
            << QStringList{"1: the file begins with a UTF-8 byte order mark but not with the "
                           "line REGEDIT4 or Windows Registry Editor Version 5.00"};
        QTest::newRow("UTF-8 BOM before REGEDIT4")
            << QByteArray("\xef\xbb\xbf") + V4 + "\"v\"=dword:1\n"
            << QStringList{"T|v|4|01 00 00 00"} << QStringList();
        QTest::newRow("UTF-16LE, not a registry file")
            << Utf16("hello\r\n") << QStringList()
            << QStringList{"1: the file is UTF-16 text but does not begin with the line "
                           "REGEDIT4 or Windows Registry Editor Version 5.00"};
        // The length is given because the literal holds NUL bytes, at which the constructor would
        // otherwise stop; the rows below do the same.
        QTest::newRow("UTF-16 big-endian")
            << QByteArray("\xfe\xff\0W\0i", 6) << QStringList()
            << QStringList{"1: the file is UTF-16 big-endian text; registry editors write "
                           "UTF-16LE or UTF-8"};
        // With no mark to go by, the NUL before each ASCII letter is what tells the byte order.
        QTest::newRow("UTF-16 big-endian without a BOM")
            << QByteArray("\0W\0i", 4) << QStringList()
            << QStringList{"1: the file is UTF-16 big-endian text; registry editors write "
                           "UTF-16LE or UTF-8"};
        // The UTF-32 mark ff fe 00 00 begins with the UTF-16LE mark ff fe, so it has to be
        // recognised before UTF-16LE is assumed.
        QTest::newRow("UTF-32")
            << QByteArray("\xff\xfe\0\0W\0\0\0", 8) << QStringList()
            << QStringList{"1: the file is UTF-32 text; registry editors write UTF-16LE or UTF-8"};
        // The literal is split after \x7f because the E of ELF is a hexadecimal digit and would be
        // taken into the escape.
        QTest::newRow("binary")
            << QByteArray("\x7f" "ELF\x02\x01\0\0\n", 9) << QStringList()
            << QStringList{"1: the first line holds a NUL byte: the file is not text"};

        // Reasons kept from before, one row each for those a hand edit makes.
        QTest::newRow("another root key")
            << V4 + "[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:1\n" << QStringList()
            << QStringList{"4: only keys under HKEY_CURRENT_USER are kept",
                           "5: a value outside any key"};
        // The file ends right after the continuation, so the list has no next line to take its
        // bytes from. The part already read is dropped.
        QTest::newRow("hex list cut short")
            << V4 + "\"b\"=hex:01,\\\n" << QStringList()
            << QStringList{"4: a hex list ends with a backslash but does not go on"};
        // The 13 bytes include the NUL and the line feed after it. A bare literal would end at the
        // NUL and run into the "w" line, which must be read on its own.
        QTest::newRow("NUL byte in a line")
            << V4 + QByteArray("\"v\"=dword:1\0\n", 13) + "\"w\"=dword:2\n"
            << QStringList{"T|w|4|02 00 00 00"} << QStringList{"4: it holds a NUL byte"};
    }

    void linesGiveValuesOrAreRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, values);
        QFETCH(QStringList, refused);

        const TRegParseResult parsed = Parse(text);
        QCOMPARE(Values(parsed.Hive), values);
        QCOMPARE(Refused(parsed), refused);
        // BadLines is a number of its own beside the list of refusals, so the two are held
        // together here, and Complete() must be true exactly when nothing was refused.
        QCOMPARE(parsed.BadLines, std::size_t(refused.size()));
        QCOMPARE(parsed.Complete(), refused.isEmpty());
    }

    // A registry editor's default export: UTF-16LE with a BOM, CRLF, long lists wrapped.
    void registryEditorExportIsReadWhole()
    {
        // Forty letters and the NUL are 41 units, so 82 bytes to wrap.
        const QList<QByteArray> bytes = Utf16Hex(QString(40, 'x') + QChar(0)).split(',');
        QByteArray longList;
        // No separator stands before the first byte. Before bytes 20, 40, 60 and 80 the list
        // breaks with a comma, a backslash and an indented new line, which makes five lines.
        for (int i = 0; i < bytes.size(); ++i)
            longList += (i == 0 ? "" : i % 20 == 0 ? ",\\\r\n  " : ",") + bytes[i];
        const QString text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Marrowby\\Tollivane]\r\n"
                             "\"ShowCaption\"=dword:00000001\r\n"
                             "\"SplitPct\"=hex:9a,99,99,99,99,99,a9,3f\r\n"
                             "\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                             "@=\"Brezhoneg: ñ\"\r\n"
                             "\"Long\"=hex(2):" + QString::fromLatin1(longList) + "\r\n\r\n";
        const TRegParseResult parsed = Parse(Utf16(text));
        QCOMPARE(Refused(parsed), QStringList());
        QVERIFY(parsed.Version5);
        // The long value comes back as 41 bytes, half of the 82 in the file, because its string
        // data is converted to UTF-8. The parentheses around the list keep the macro from
        // splitting it at its commas.
        QCOMPARE(Values(parsed.Hive),
                 (QStringList{"Software\\Marrowby\\Tollivane|ShowCaption|4|01 00 00 00",
                              "Software\\Marrowby\\Tollivane|SplitPct|3|9a 99 99 99 99 99 a9 3f",
                              "Software\\Other||1|" + QString::fromLatin1(
                                  QByteArray("Brezhoneg: \xc3\xb1\0", 14).toHex(' ')),
                              "Software\\Other|Long|2|" + QString::fromLatin1(
                                  (QByteArray(40, 'x') + '\0').toHex(' '))}));
    }

    // What the writer makes of data: always REGEDIT4, text quoted when the quoted form holds
    // it exactly, and read back as it was.
    void writerKeepsEveryValue_data()
    {
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("line");

        // The lengths in these rows count the terminating NUL, which the quoted form leaves out
        // and the parser adds again.
        QTest::newRow("line break as \\n") << 1u << QByteArray("a\nb\0", 4)
                                           << QByteArray("\"v\"=\"a\\nb\"\n");
        // Written with a single backslash, this text would be read back with a line break in place
        // of the backslash and the n.
        QTest::newRow("backslash before n") << 1u << QByteArray("a\\nb\0", 5)
                                            << QByteArray("\"v\"=\"a\\\\nb\"\n");
        // A carriage return is not given a quoted form, so the data falls back to the hex list
        // with its type and its NUL written out.
        QTest::newRow("carriage return") << 1u << QByteArray("a\rb\0", 4)
                                         << QByteArray("\"v\"=hex(1):61,0d,62,00\n");
        QTest::newRow("semicolon") << 1u << QByteArray("a;b\0", 4)
                                   << QByteArray("\"v\"=\"a;b\"\n");
        QTest::newRow("UTF-8") << 1u << QByteArray("\xc3\xb1\0", 3)
                               << QByteArray("\"v\"=\"\xc3\xb1\"\n");
    }

    // Checks the written line first and then the round trip: the text is parsed again and must
    // give the same values as the hive it came from, with no line refused.
    void writerKeepsEveryValue()
    {
        QFETCH(uint, type);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, line);

        TRegHive hive;
        const auto key = hive.CreateKey("T");
        QVERIFY(key);
        QVERIFY(hive.SetValue(*key, "v", type, data.toStdString()));
        const auto text = RegFormatText(hive);
        QVERIFY(text);
        const QByteArray written = QByteArray::fromStdString(*text);
        QVERIFY(written.startsWith("REGEDIT4\n"));
        // On a failure the whole written text is printed, which shows what the writer chose
        // instead.
        QVERIFY2(written.contains(line), written.constData());
        const TRegParseResult again = Parse(written);
        QCOMPARE(Refused(again), QStringList());
        QCOMPARE(Values(again.Hive), Values(hive));
    }
};

// The tests need no window or display, so the main function creates no GUI application.
QTEST_GUILESS_MAIN(TestRegText)
#include "tst_regtext.moc"
