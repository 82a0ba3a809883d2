#pragma once
// The text form of the per-user registry: the registry editor's REGEDIT4 export format, so
// that a person can read and edit the file and a registry editor can import it.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Marrowby\Tollivane]
//   "Left"=dword:000001b5
//   "Name"="text with \\ and \" escaped, and a line break\nhere"
//   "SplitPct"=hex:9a,99,99,99,99,99,a9,3f
//   "Other"=hex(b):01,00,00,00,00,00,00,00   ; a comment
//
// Reading takes both formats that registry editors write:
// - REGEDIT4: 8-bit text, read as bytes (UTF-8 on this system; bytes that are not UTF-8 are kept
//   as they are), with or without a UTF-8 byte order mark.
// - "Windows Registry Editor Version 5.00": UTF-16LE with or without a byte order mark, or UTF-8.
//   Its text is turned into UTF-8, and so is the data of hex(1), hex(2) and hex(7) (REG_SZ,
//   REG_EXPAND_SZ, REG_MULTI_SZ), which such a file holds as UTF-16: the hive keeps the 8-bit
//   form throughout, and the next write (always REGEDIT4) means the same to a registry editor.
// In quoted text \\, \" and \n stand for a backslash, a quote and a line break; a backslash
// before anything else stands for itself, so that a path typed by hand reads as it looks. A ';'
// outside quotes starts a comment that runs to the end of the line. Deletion lines of an import
// file ("name"=- and [-KEY]) mean nothing in a stored file and are refused as such.
//
// Writing produces REGEDIT4 in UTF-8. Plain C++ with no toolkit dependency, so that the fuzz
// target can build it alone.

#include "RegHive.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TRegRefusedLine {
    std::size_t Line = 0;       // 1-based
    std::string Reason;

    bool operator==(const TRegRefusedLine&) const = default;
};

struct TRegParseResult {
    TRegHive Hive;
    bool Version5 = false;      // the header named "Windows Registry Editor Version 5.00"
    std::size_t BadLine = 0;    // the first line that could not be read, 1-based; 0 when none
    std::string BadReason;      // why that line could not be read
    std::size_t BadLines = 0;   // how many lines could not be read
    std::vector<TRegRefusedLine> Refused;  // the first RegMaxRefusedListed of them
    bool Complete() const { return BadLine == 0; }
};

inline constexpr std::size_t RegMaxRefusedListed = 100;

// Reads what can be read of any bytes, in time linear in their size. Bytes beyond maxBytes are
// not read and count as one unreadable line.
TRegParseResult RegParseText(std::string_view text, std::size_t maxBytes = RegMaxFileBytes);

// The text form of a hive, keys depth first in the order they were created; a key with no
// values is written only when it has no subkeys, since a subkey's line brings its parents back.
// nullopt when the text would be longer than maxBytes.
std::optional<std::string> RegFormatText(const TRegHive& hive,
                                         std::size_t maxBytes = RegMaxFileBytes);

// A size as the messages give it: "256 MiB", "200 bytes".
std::string RegSizeText(std::size_t bytes);
