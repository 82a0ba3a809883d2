/*
 * Turns the text of a registry file into a TRegHive and a hive back into text. Reading goes
 * through TParser: Decode settles the encoding and the size limit, the first non-blank line
 * settles the version, then each line opens a key or adds a value to the key opened last. A line
 * that cannot be read is recorded with its number and reading goes on, so one fault does not cost
 * the rest of the file. Writing walks the key tree and puts out REGEDIT4 text, in forms the parser
 * reads back, or nothing when the text would pass the size limit.
 */
#include "RegText.h"

#include <algorithm>

namespace {

constexpr std::string_view Header = "REGEDIT4";
constexpr std::string_view Header5 = "Windows Registry Editor Version 5.00";
// Only serves to word the refusal: it is compared after Header5 has failed to match, so what it
// finds is an export of another version.
constexpr std::string_view AnyVersionHeader = "Windows Registry Editor Version ";
constexpr std::string_view RootName = "HKEY_CURRENT_USER";
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LeBom = "\xFF\xFE";
constexpr std::string_view Utf16BeBom = "\xFE\xFF";
// The length is given because the bytes hold NULs: without it the view would end at the first one,
// leaving two bytes here and none in the big-endian mark below.
constexpr std::string_view Utf32LeBom = std::string_view("\xFF\xFE\0\0", 4);
constexpr std::string_view Utf32BeBom = std::string_view("\0\0\xFE\xFF", 4);
constexpr uint32_t RegSz = 1;
constexpr uint32_t RegExpandSz = 2;
constexpr uint32_t RegBinary = 3;
constexpr uint32_t RegDword = 4;
constexpr uint32_t RegMultiSz = 7;
// Shared by both forms of deletion: a key line whose path begins with '-' and a value whose data
// is a bare '-'.
constexpr const char* DeletionLine =
    "a deletion line of an import file, which means nothing in a stored file";
// Long hex lists are wrapped before 80 columns, as the registry editor does.
constexpr std::size_t HexLineWidth = 76;
constexpr char HexDigits[] = "0123456789abcdef";

// The sizes are compared first because std::equal is given no end for b and would otherwise read
// past a shorter one.
bool EqualsFolded(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return RegFoldChar(x) == RegFoldChar(y); });
}

bool StartsFolded(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsFolded(text.substr(0, prefix.size()), prefix);
}

// Blanks include the carriage return, since NextLine cuts at the line feed only and a CRLF line
// still ends in one. The result is a view into s, empty when s holds nothing but blanks.
std::string_view Trim(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = RegFoldChar(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One to eight hex digits, nothing else.
std::optional<uint32_t> ParseHexNumber(std::string_view s)
{
    // Eight digits of four bits fill the 32 bits exactly, so the shift below cannot lose any. "1f"
    // gives 1, then 1 << 4 | 15 = 31.
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : s) {
        const int digit = HexValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | uint32_t(digit);
    }
    return value;
}

// "01,ab,2" with blanks allowed around each byte and one trailing comma; at most maxBytes.
bool ParseHexList(std::string_view s, std::string& data, std::size_t maxBytes)
{
    s = Trim(s);
    // An empty list is accepted and gives no data, which is how a value without data reads back.
    // After a trailing comma s is empty and the loop ends, while "01,,02" fails on its empty
    // token.
    while (!s.empty()) {
        const std::size_t comma = s.find(',');
        const std::string_view token = Trim(s.substr(0, comma));
        // The limit is tested before the byte is added, so a list of exactly maxBytes passes and
        // one more byte fails. On failure data keeps the bytes read so far.
        if (token.empty() || token.size() > 2 || data.size() == maxBytes)
            return false;
        const auto byte = ParseHexNumber(token);
        if (!byte)
            return false;
        data.push_back(char(*byte));
        if (comma == std::string_view::npos)
            break;
        s = Trim(s.substr(comma + 1));
    }
    return true;
}

// A quoted name or text starting at s[pos]. \\, \" and \n are escapes; any other backslash
// stands for itself, so that a path typed by hand reads as it looks.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out)
{
    // Steps over the opening quote unseen: the caller must have found it at s[pos]. On success pos
    // is just past the closing quote, so the caller can judge what follows; on false out holds the
    // unfinished text.
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '\\' && pos + 1 < s.size()
            && (s[pos + 1] == '\\' || s[pos + 1] == '"' || s[pos + 1] == 'n')) {
            out.push_back(s[pos + 1] == 'n' ? '\n' : s[pos + 1]);
            pos += 2;
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out.push_back(c);
            ++pos;
        }
    }
    return false;
}

void AppendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
}

// Data that the quoted form holds exactly: one terminating NUL, and neither a carriage return
// (which the quoted form has no escape for) nor another NUL before it.
bool IsPlainText(std::string_view data)
{
    // ParseData adds one NUL to quoted text, so data without a final NUL would come back a byte
    // longer; it is written as a hex list instead, as is empty data. The search set needs its
    // length given, or its NUL would be left out.
    return !data.empty() && data.back() == '\0'
        && data.substr(0, data.size() - 1).find_first_of(std::string_view("\r\0", 2))
        == std::string_view::npos;
}

// The text before a comment: a ';' outside quotes starts one. Quotes open and close as
// ParseQuoted reads them.
std::string_view BeforeComment(std::string_view line)
{
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // An escaped quote must not end the quoted part, nor may the second of two backslashes
        // escape the quote after it. The escape \n needs no step here, as n has no effect on the
        // quotes.
        if (quoted && c == '\\' && i + 1 < line.size()
            && (line[i + 1] == '\\' || line[i + 1] == '"'))
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return Trim(line.substr(0, i));
    }
    // Without a comment the line is returned as it came; both callers pass text that is already
    // trimmed.
    return line;
}

// code must be no surrogate and at most 0x10FFFF; Utf16ToUtf8 sorts out lone surrogates before it
// calls. U+00E9 takes two bytes: 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | code >> 6));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | code >> 12));
        out.push_back(char(0x80 | (code >> 6 & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | code >> 18));
        out.push_back(char(0x80 | (code >> 12 & 0x3F)));
        out.push_back(char(0x80 | (code >> 6 & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

// UTF-16LE to UTF-8. A unit that is not UTF-16 (a lone surrogate, an odd last byte) becomes
// U+FFFD; badLines, when given, collects the 1-based numbers of the lines that held one, in
// ascending order. True when there was none.
bool Utf16ToUtf8(std::string_view utf16, std::string& out,
                 std::vector<std::size_t>* badLines = nullptr)
{
    bool valid = true;
    std::size_t line = 1;
    const auto bad = [&] {
        out += "\xEF\xBF\xBD";
        valid = false;
        // Several faults on one line are recorded once. As line only grows, the list comes out
        // ascending, which LineDecoded relies on.
        if (badLines && (badLines->empty() || badLines->back() != line))
            badLines->push_back(line);
    };
    const std::size_t units = utf16.size() / 2;
    // Each char goes through uint8_t first, because a negative char would otherwise fill the upper
    // bits with ones.
    const auto unit = [&utf16](std::size_t i) {
        return uint32_t(uint8_t(utf16[2 * i])) | uint32_t(uint8_t(utf16[2 * i + 1])) << 8;
    };
    for (std::size_t i = 0; i < units; ++i) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00
            && unit(i + 1) < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is
            // then skipped, or it would be reported as a lone surrogate.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            // Only this unit is replaced: what follows a lone high surrogate is decoded on its own
            // in the next round.
            bad();
        } else {
            AppendUtf8(out, u);
            line += u == '\n';
        }
    }
    if (utf16.size() % 2 != 0)
        bad();
    return valid;
}

// Whether the bytes begin like UTF-16 text of the given byte order: an ASCII character, then
// its NUL high byte (little-endian) or the other way round.
bool LooksUtf16(std::string_view text, bool littleEndian)
{
    if (text.size() < 2)
        return false;
    const char low = littleEndian ? text[0] : text[1];
    const char high = littleEndian ? text[1] : text[0];
    return high == '\0' && low != '\0' && uint8_t(low) < 0x80;
}

void AppendHexNumber(std::string& out, uint32_t value, int minDigits)
{
    char digits[8];
    int count = 0;
    do {
        // Digits come out lowest first and are then copied in reverse. Eight places hold any
        // 32-bit value, so minDigits must not exceed 8; the loop runs once even for zero, which
        // gives "0".
        digits[count++] = HexDigits[value & 0xf];
        value >>= 4;
    } while (value != 0 || count < minDigits);
    while (count > 0)
        out.push_back(digits[--count]);
}

// Picks the most readable form that still holds the data exactly. A dword whose data is not four
// bytes long, or text that is not plain, falls through to the hex form with its type, so nothing
// is lost.
void AppendValueLine(std::string& out, const TRegValue& value)
{
    std::size_t lineStart = out.size();
    if (value.Name.empty()) {
        out.push_back('@');
    } else {
        out.push_back('"');
        AppendEscaped(out, value.Name);
        out.push_back('"');
    }
    out.push_back('=');
    const std::string_view data = value.Data;
    if (value.Type == RegDword && data.size() == 4) {
        // The data is little-endian: the bytes 10 00 00 00 are written dword:00000010.
        const uint32_t number = uint32_t(uint8_t(data[0])) | uint32_t(uint8_t(data[1])) << 8
            | uint32_t(uint8_t(data[2])) << 16 | uint32_t(uint8_t(data[3])) << 24;
        out += "dword:";
        AppendHexNumber(out, number, 8);
    } else if (value.Type == RegSz && IsPlainText(data)) {
        out.push_back('"');
        AppendEscaped(out, data.substr(0, data.size() - 1));
        out.push_back('"');
    } else {
        if (value.Type == RegBinary) {
            out += "hex:";
        } else {
            out += "hex(";
            // The type is written in hex, as ParseData reads it: type 10 becomes hex(a).
            AppendHexNumber(out, value.Type, 1);
            out += "):";
        }
        for (std::size_t i = 0; i < data.size(); ++i) {
            AppendHexNumber(out, uint8_t(data[i]), 2);
            if (i + 1 == data.size())
                break;
            out.push_back(',');
            // Tested after a comma, so a line breaks only between bytes and the first line holds
            // at least one byte however long the name is. lineStart counts the two blanks of the
            // indent: a full continuation line has 2 + 25 * 3 = 77 characters before its
            // backslash.
            if (out.size() - lineStart > HexLineWidth) {
                out += "\\\n  ";
                lineStart = out.size() - 2;
            }
        }
    }
    out.push_back('\n');
}

// Reads one text, once: Run moves the result out. After Decode FText may point into FDecoded, so a
// parser must not be copied or moved between the two, and the caller's text must outlive it.
class TParser {
public:
    TParser(std::string_view text, std::size_t maxBytes) : FText(text), FMaxBytes(maxBytes) {}

    TRegParseResult Run()
    {
        if (!Decode())
            return std::move(FResult);

        bool headerSeen = false;
        while (NextLine()) {
            const std::string_view line = Trim(FLine);
            if (line.empty())
                continue;
            if (!headerSeen) {
                // Set whether or not the line is a header, so only the first non-blank line is
                // tried as one. It must come before any value, because it decides how the hex
                // lists of text values are decoded.
                headerSeen = true;
                // A first line that is not a header is read as content only when it looks like
                // content, so that one fault is told once.
                if (ReadHeader(line) || std::string_view("[\"@;").find(line.front())
                        == std::string_view::npos)
                    continue;
            }
            if (!LineDecoded())
                Bad("it is not UTF-16 text (a lone surrogate or an odd byte)");
            else if (FLine.find('\0') != std::string_view::npos)
                Bad("it holds a NUL byte");
            else
                ReadLine(line);
        }
        // Decode has dropped the line that the limit cut through, so the number after the last
        // line read is that of the first line left out.
        if (FCut) {
            ++FLineNo;
            Bad("the file is larger than " + RegSizeText(FMaxBytes) + "; the rest was not read");
        }
        return std::move(FResult);
    }

private:
    // Finds the file's encoding and leaves FText holding its lines as 8-bit text. False when
    // the encoding is one that no registry editor writes: nothing is read then.
    bool Decode()
    {
        std::string_view text = FText;
        if (text.size() > FMaxBytes) {
            text = text.substr(0, FMaxBytes);
            FCut = true;
        }
        const auto unreadable = [this](const char* reason) {
            FLineNo = 1;
            Bad(reason);
            return false;
        };
        // The UTF-32LE mark begins with the two bytes of the UTF-16LE mark, so this test must come
        // before that one.
        if (text.substr(0, 4) == Utf32LeBom || text.substr(0, 4) == Utf32BeBom)
            return unreadable("the file is UTF-32 text; registry editors write UTF-16LE or UTF-8");
        if (text.substr(0, 2) == Utf16BeBom || LooksUtf16(text, false))
            return unreadable("the file is UTF-16 big-endian text; registry editors write "
                              "UTF-16LE or UTF-8");
        const bool bom = text.substr(0, 2) == Utf16LeBom;
        if (bom || LooksUtf16(text, true)) {
            FUtf16 = true;
            if (bom)
                text.remove_prefix(2);
            // The cut may have split a two-byte unit: 7 bytes become 6, so that the cut is not
            // taken for a fault of the text. An odd byte in a file that was not cut stays and is
            // reported.
            if (FCut)
                text = text.substr(0, text.size() & ~std::size_t(1));
            FDecoded.reserve(text.size() / 2);
            Utf16ToUtf8(text, FDecoded, &FBadDecodeLines);
            text = FDecoded;
        } else if (text.substr(0, Utf8Bom.size()) == Utf8Bom) {
            FUtf8Bom = true;
            text.remove_prefix(Utf8Bom.size());
        }
        // The unfinished last line is dropped, and with it any surrogate pair the cut has split.
        // This waits for the decoding, because in UTF-16 the byte of a line feed can also be half
        // of another character. With no line break at all, nothing is left to read.
        if (FCut) {
            const std::size_t lastBreak = text.rfind('\n');
            text = text.substr(0, lastBreak == std::string_view::npos ? 0 : lastBreak + 1);
        }
        FText = text;
        return true;
    }

    // True when the first line is a header, or is refused whole; otherwise says what the file
    // seems to be.
    bool ReadHeader(std::string_view line)
    {
        // REGEDIT4 is 8-bit text by definition: a UTF-16 file is a version 5 export whatever
        // its first line says.
        FResult.Version5 = FUtf16;
        if (EqualsFolded(line, Header))
            return true;
        if (EqualsFolded(line, Header5)) {
            FResult.Version5 = true;
            return true;
        }
        // Tested first, since a NUL byte says more about the file than the wording of its line
        // does.
        if (FLine.find('\0') != std::string_view::npos)
            Bad("the first line holds a NUL byte: the file is not text");
        else if (StartsFolded(line, AnyVersionHeader))
            Bad("the file is a registry export of another version than 5.00; only REGEDIT4 and "
                "version 5.00 are read");
        else if (FUtf16)
            Bad("the file is UTF-16 text but does not begin with the line REGEDIT4 or "
                "Windows Registry Editor Version 5.00");
        else if (FUtf8Bom)
            Bad("the file begins with a UTF-8 byte order mark but not with the line REGEDIT4 "
                "or Windows Registry Editor Version 5.00");
        else
            Bad("the file does not begin with the line REGEDIT4 or "
                "Windows Registry Editor Version 5.00");
        // A line with a NUL is reported as handled, so that Run does not read it as content and
        // count a second fault for it.
        return FLine.find('\0') != std::string_view::npos;
    }

    bool NextLine()
    {
        if (FPos >= FText.size())
            return false;
        const std::size_t end = FText.find('\n', FPos);
        const std::size_t stop = end == std::string_view::npos ? FText.size() : end;
        FLine = FText.substr(FPos, stop - FPos);
        // After a last line without a line feed this is one past the end, hence the >= above. A
        // line feed at the very end does not give a further empty line.
        FPos = stop + 1;
        ++FLineNo;
        return true;
    }

    // Whether the current line came through the UTF-16 decoding whole.
    bool LineDecoded()
    {
        // Both the bad lines and the line numbers ascend, so one index moving forward is enough.
        // An entry for the current line is kept, because a line that NextContinuation gave back is
        // asked about again by Run.
        while (FNextBadDecode < FBadDecodeLines.size()
               && FBadDecodeLines[FNextBadDecode] < FLineNo)
            ++FNextBadDecode;
        return FNextBadDecode == FBadDecodeLines.size()
            || FBadDecodeLines[FNextBadDecode] != FLineNo;
    }

    // The next line, without its comment and trimmed, when it carries on a hex list; the
    // position is not moved otherwise.
    bool NextContinuation(std::string_view& line)
    {
        const std::size_t savedPos = FPos;
        const std::size_t savedNo = FLineNo;
        if (NextLine()) {
            line = BeforeComment(Trim(FLine));
            // A continuation starts with a hex digit, which tells it from a key, a value, a
            // comment or a blank line. A line refused here is given back, so that Run reads it, or
            // reports it, on its own.
            if (!line.empty() && HexValue(line.front()) >= 0
                && FLine.find('\0') == std::string_view::npos && LineDecoded())
                return true;
        }
        FPos = savedPos;
        FLineNo = savedNo;
        return false;
    }

    // Counts every fault but keeps only the first as the headline, and lists no more than
    // RegMaxRefusedListed, so BadLines may exceed the size of Refused. For a hex list over several
    // lines the number is that of the last line taken in.
    void Bad(const std::string& reason)
    {
        if (FResult.BadLines++ == 0) {
            FResult.BadLine = FLineNo;
            FResult.BadReason = reason;
        }
        if (FResult.Refused.size() < RegMaxRefusedListed)
            FResult.Refused.push_back({FLineNo, reason});
    }

    void ReadLine(std::string_view line)
    {
        switch (line.front()) {
        case ';':
            return;
        case '[':
            ReadKeyLine(line);
            return;
        case '"':
        case '@':
            ReadValueLine(line);
            return;
        default:
            Bad("it is neither a key, a value nor a comment");
        }
    }

    void ReadKeyLine(std::string_view line)
    {
        // The previous key is given up before this line is judged: after a refusal below, the
        // values that follow are refused too instead of landing in the wrong key.
        FKey.reset();
        // A key name may hold ';' and ']': only what follows the last ']' can be a comment.
        if (line.back() != ']') {
            const std::size_t close = line.rfind(']');
            // front() has a character to look at: the line is trimmed and does not end in ']', so
            // something other than blanks follows the last one.
            if (close != std::string_view::npos && Trim(line.substr(close + 1)).front() == ';')
                line = line.substr(0, close + 1);
        }
        if (line.back() != ']' || line.size() < 2) {
            Bad("a key line must end with ]");
            return;
        }
        const std::string_view path = line.substr(1, line.size() - 2);
        if (!path.empty() && path.front() == '-') {
            Bad(DeletionLine);
            return;
        }
        if (!StartsFolded(path, RootName)) {
            Bad("only keys under HKEY_CURRENT_USER are kept");
            return;
        }
        std::string_view rest = path.substr(RootName.size());
        if (!rest.empty()) {
            // The next character must be a backslash, or a longer name such as HKEY_CURRENT_USERS
            // would pass for the root. From HKEY_CURRENT_USER\Software\A the rest is Software\A;
            // for the bare root it is empty.
            if (rest.front() != '\\') {
                Bad("only keys under HKEY_CURRENT_USER are kept");
                return;
            }
            rest.remove_prefix(1);
            if (rest.empty()) {
                Bad("the key name is empty");
                return;
            }
        }
        FKey = FResult.Hive.CreateKey(rest);
        // CreateKey gives no reason for failing, so the path is checked again to tell a bad name
        // from a lack of room.
        if (!FKey)
            Bad(RegValidKeyPath(rest) ? "the keys and values would take more than 1 GiB of memory"
                                      : "the key name is too long or empty");
    }

    void ReadValueLine(std::string_view line)
    {
        std::string name;  // @ names the key's default value, whose name is empty
        std::size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, name)) {
            Bad("the value name has no closing quote");
            return;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos == line.size() || line[pos] != '=') {
            Bad("the value name is not followed by =");
            return;
        }
        std::string_view data = Trim(line.substr(pos + 1));
        // Quoted text keeps its semicolons, and ParseData deals with a comment after the closing
        // quote. Other data holds no quotes to protect one, so the comment goes here, before the
        // tests for '-' and for a final backslash.
        if (data.empty() || data.front() != '"')
            data = BeforeComment(data);
        if (data == "-") {
            Bad(DeletionLine);
            return;
        }

        // A hex list may go on over the next lines, each line but the last ending in a backslash.
        std::string joined;
        if (StartsFolded(data, "hex") && !data.empty() && data.back() == '\\') {
            joined.assign(data.substr(0, data.size() - 1));
            for (;;) {
                std::string_view next;
                if (!NextContinuation(next)) {
                    Bad("a hex list ends with a backslash but does not go on");
                    return;
                }
                const bool more = next.back() == '\\';
                joined += more ? next.substr(0, next.size() - 1) : next;
                // Three characters, as in "ab,", for each of up to 2 * RegMaxDataBytes bytes, the
                // bound for version 5 text. This keeps joined from growing without end before
                // ParseHexList counts the bytes.
                if (joined.size() > 6 * RegMaxDataBytes + 3) {
                    Bad("the value's data is larger than 1 MiB");
                    return;
                }
                if (!more)
                    break;
            }
            // data is now a view of joined, which is declared outside the branch so that it lasts
            // until ParseData is done.
            data = joined;
        }

        // Tested only after the whole hex list has been taken in; otherwise each of its further
        // lines would be reported as a fault of its own.
        if (!FKey) {
            Bad("a value outside any key");
            return;
        }
        if (!RegValidValueName(name)) {
            Bad("the value name is too long or holds a line break");
            return;
        }
        uint32_t type = 0;
        std::string bytes;
        // ParseData has already told the reason, so a second Bad here would count the line twice.
        if (!ParseData(data, type, bytes))
            return;
        if (!FResult.Hive.SetValue(*FKey, name, type, std::move(bytes)))
            Bad("the keys and values would take more than 1 GiB of memory");
    }

    bool ParseData(std::string_view data, uint32_t& type, std::string& bytes)
    {
        if (!data.empty() && data.front() == '"') {
            std::size_t pos = 0;
            if (!ParseQuoted(data, pos, bytes)
                || !(pos == data.size() || Trim(data.substr(pos)).front() == ';')) {
                Bad("the text has no closing quote, or something follows it");
                return false;
            }
            // The >= leaves room for the NUL added next, so that text and NUL together stay within
            // the limit.
            if (bytes.size() >= RegMaxDataBytes) {
                Bad("the value's data is larger than 1 MiB");
                return false;
            }
            bytes.push_back('\0');
            type = RegSz;
            return true;
        }
        if (StartsFolded(data, "dword:")) {
            const auto number = ParseHexNumber(Trim(data.substr(6)));
            if (!number) {
                Bad("dword: must be followed by one to eight hex digits");
                return false;
            }
            // Lowest byte first, whatever the machine's own order: dword:10 gives the bytes 10 00
            // 00 00.
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(char(*number >> shift & 0xff));
            type = RegDword;
            return true;
        }
        std::string_view list;
        if (StartsFolded(data, "hex:")) {
            type = RegBinary;
            list = data.substr(4);
        } else if (StartsFolded(data, "hex(")) {
            // The prefix takes up the first four characters, so close is at least 4 and the length
            // below cannot wrap. In hex(7):61,00 it is 5, the type is 7 and the list starts at
            // position 7.
            const std::size_t close = data.find("):");
            const auto number = close == std::string_view::npos
                ? std::nullopt
                : ParseHexNumber(data.substr(4, close - 4));
            if (!number) {
                Bad("hex( must be followed by a type of one to eight hex digits and ):");
                return false;
            }
            type = *number;
            list = data.substr(close + 2);
        } else {
            Bad("the data is neither \"text\", dword:, hex: nor hex(type):");
            return false;
        }
        // A version 5 file holds text as UTF-16; the hex list may be twice the data's bound.
        const bool utf16 =
            FResult.Version5 && (type == RegSz || type == RegExpandSz || type == RegMultiSz);
        if (!ParseHexList(list, bytes, utf16 ? 2 * RegMaxDataBytes : RegMaxDataBytes)) {
            Bad("the hex list must be bytes of one or two hex digits separated by commas, "
                "at most 1 MiB");
            return false;
        }
        // Text is kept as UTF-8 in the hive: the bytes 41 00 00 00 become "A" and its NUL. A lone
        // surrogate refuses the value here; it is not stored with a replacement character.
        if (utf16) {
            std::string text;
            if (!Utf16ToUtf8(bytes, text)) {
                Bad("the text of a version 5 file must be UTF-16, and this is not");
                return false;
            }
            // The limit has to be tested again, because UTF-8 can be longer than the UTF-16 it
            // came from: U+20AC takes two bytes there and three here.
            if (text.size() > RegMaxDataBytes) {
                Bad("the value's data is larger than 1 MiB");
                return false;
            }
            bytes = std::move(text);
        }
        return true;
    }

    // The caller's text at first; after Decode the part still to be read, without its byte order
    // mark, or a view of FDecoded.
    std::string_view FText;
    std::size_t FMaxBytes;
    std::string FDecoded;                     // the text of a UTF-16 file as UTF-8
    std::vector<std::size_t> FBadDecodeLines; // its lines that were not UTF-16, ascending
    std::size_t FNextBadDecode = 0;
    bool FUtf16 = false;
    bool FUtf8Bom = false;
    bool FCut = false;
    std::size_t FPos = 0;
    // 1-based number of the line in FLine, 0 before the first. Bad reports it, so it is set by
    // hand where no line has been read.
    std::size_t FLineNo = 0;
    std::string_view FLine;
    // The key that values go to; empty before the first key line and after one that ReadKeyLine
    // refused.
    std::optional<uint32_t> FKey;
    TRegParseResult FResult;
};

} // namespace

TRegParseResult RegParseText(std::string_view text, std::size_t maxBytes)
{
    return TParser(text, maxBytes).Run();
}

std::string RegSizeText(std::size_t bytes)
{
    constexpr std::size_t MiB = 1024 * 1024;
    // 1048576 gives "1 MiB" and 1500 gives "1500 bytes".
    return bytes % MiB == 0 ? std::to_string(bytes / MiB) + " MiB" : std::to_string(bytes) + " bytes";
}

// The header is REGEDIT4 even for a hive read from a version 5 file, so the hex lists hold the
// stored bytes as they are. A text of exactly maxBytes is still returned, as the parser reads one
// of that size whole.
std::optional<std::string> RegFormatText(const TRegHive& hive, std::size_t maxBytes)
{
    std::string out(Header);
    out.push_back('\n');
    std::string path(RootName);

    // Depth first without recursion: a frame is a key, the next child to visit and the length
    // of the path before the key's own name was appended.
    struct TFrame {
        uint32_t Key;
        std::size_t NextChild;
        std::size_t PathLength;
    };
    std::vector<TFrame> stack{{TRegHive::Root, 0, path.size()}};
    const auto& keys = hive.Keys();
    // True while the top frame is new. It is false on coming back from a child, so that a key is
    // not written again for each child it has.
    bool entered = true;
    while (!stack.empty()) {
        // This reference ends with the push_back below, which may move the frames; NextChild is
        // therefore advanced before it and frame is not used after it.
        TFrame& frame = stack.back();
        const TRegKey& key = keys[frame.Key];
        if (entered) {
            const bool isRoot = frame.Key == TRegHive::Root;
            // A key with children but no values gets no line, since its name stands in the paths
            // of the keys beneath it. An empty key without children would vanish, so it is
            // written, except for the root.
            if (!key.Values.empty() || (key.Children.empty() && !isRoot)) {
                out += "\n[";
                out += path;
                out += "]\n";
                if (out.size() > maxBytes)
                    return std::nullopt;
                for (const TRegValue& value : key.Values) {
                    AppendValueLine(out, value);
                    // Tested after each value, so that a hive far over the limit stops early
                    // instead of being formatted whole.
                    if (out.size() > maxBytes)
                        return std::nullopt;
                }
            }
            entered = false;
        }
        if (frame.NextChild == key.Children.size()) {
            // Back to the parent's path: the root name has 17 characters, a child A makes it 19,
            // and leaving the child cuts it to 17 again.
            path.resize(frame.PathLength);
            stack.pop_back();
            continue;
        }
        const uint32_t child = key.Children[frame.NextChild++];
        const std::size_t length = path.size();
        path.push_back('\\');
        path += keys[child].Name;
        stack.push_back({child, 0, length});
        entered = true;
    }
    out.push_back('\n');
    if (out.size() > maxBytes)
        return std::nullopt;
    return out;
}
