#pragma once
// The text form of the per-user registry: the registry editor's REGEDIT4 export format, so
// that a person can read and edit the file and a registry editor can import it.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Marrowby\Tollivane]
//   "Left"=dword:000001b5
//   "Name"="text with \\ and \" escaped"
//   "SplitPct"=hex:9a,99,99,99,99,99,a9,3f
//   "Other"=hex(b):01,00,00,00,00,00,00,00
//
// Names and data are bytes; nothing is decoded. Plain C++ with no toolkit dependency, so that
// the fuzz target can build it alone.

#include "RegHive.h"

#include <optional>
#include <string>
#include <string_view>

struct TRegParseResult {
    TRegHive Hive;
    std::size_t BadLine = 0;    // the first line that could not be read, 1-based; 0 when none
    std::string BadReason;      // why that line could not be read
    std::size_t BadLines = 0;   // how many lines could not be read
    bool Complete() const { return BadLine == 0; }
};

// Reads what can be read of any bytes, in time linear in their size. Bytes beyond
// RegMaxFileBytes are not read and count as one unreadable line.
TRegParseResult RegParseText(std::string_view text);

// The text form of a hive, keys depth first in the order they were created; a key with no
// values is written only when it has no subkeys, since a subkey's line brings its parents back.
// nullopt when the text would be longer than maxBytes.
std::optional<std::string> RegFormatText(const TRegHive& hive,
                                         std::size_t maxBytes = RegMaxFileBytes);

