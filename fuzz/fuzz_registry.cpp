// Any bytes read as a registry file, written back and read again must give the same keys and
// values, and writing those again must give the same text.

#include "RegText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using TListing = std::vector<std::pair<std::string, std::vector<TRegValue>>>;

// Every key, depth first, with its full path and its values.
void AppendListing(const TRegHive& hive, uint32_t key, TListing& listing)
{
    listing.emplace_back(hive.KeyPath(key), hive.Keys()[key].Values);
    for (uint32_t child : hive.Keys()[key].Children)
        AppendListing(hive, child, listing);
}

TListing Listing(const TRegHive& hive)
{
    TListing listing;
    AppendListing(hive, TRegHive::Root, listing);
    return listing;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TRegParseResult first = RegParseText({reinterpret_cast<const char*>(data), size});
    const auto text = RegFormatText(first.Hive);
    if (!text)
        return 0;  // larger than the store would write; it refuses such a write
    const TRegParseResult second = RegParseText(*text);
    if (!second.Complete())
        std::abort();
    if (Listing(first.Hive) != Listing(second.Hive))
        std::abort();
    if (RegFormatText(second.Hive) != text)
        std::abort();
    return 0;
}
