#pragma once
// The per-user registry in memory: a tree of keys holding typed values. Key and value names
// compare without regard to the case of ASCII letters, as in the registry, and keep the spelling
// they were created with. Names and data are bytes. Plain C++ with no toolkit dependency.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Bounds on what the store reads and writes, set by the memory they may take rather than by
// counts: a registry export of a whole user's keys (a few hundred thousand values, tens of MiB)
// fits easily. A file beyond them is read up to the bound.
inline constexpr std::size_t RegMaxFileBytes = 256 * 1024 * 1024;
inline constexpr std::size_t RegMaxHiveBytes = 1024 * 1024 * 1024;  // the hive in memory
inline constexpr std::size_t RegMaxDataBytes = 1024 * 1024;
inline constexpr std::size_t RegMaxKeyNameBytes = 255;
inline constexpr std::size_t RegMaxValueNameBytes = 16383;
inline constexpr std::size_t RegMaxKeyDepth = 512;
// What a key and a value cost in memory beside their names and data, counted against
// RegMaxHiveBytes: the containers and index entries that hold them.
inline constexpr std::size_t RegKeyCost = 512;
inline constexpr std::size_t RegValueCost = 160;

struct TRegValue {
    std::string Name;
    uint32_t Type = 0;
    std::string Data;

    bool operator==(const TRegValue&) const = default;
};

struct TRegKey {
    std::string Name;          // one path component; empty for the root
    uint32_t Parent = 0;       // the root is its own parent
    std::vector<uint32_t> Children;
    std::vector<TRegValue> Values;
    std::unordered_map<std::string, uint32_t> ChildIndex;  // folded name -> key index
    std::unordered_map<std::string, uint32_t> ValueIndex;  // folded name -> position in Values
};

// A tree of keys under HKEY_CURRENT_USER. Key index 0 is the root. Keys are never removed, so
// an index stays valid for the life of the hive.
class TRegHive {
public:
    static constexpr uint32_t Root = 0;

    TRegHive();

    // A path is key names separated by backslashes, relative to the root; "" is the root itself.
    std::optional<uint32_t> FindKey(std::string_view path) const;
    // Creates the key and every missing parent; nullopt when the path is not a valid key path
    // or the new keys would take the hive beyond RegMaxHiveBytes.
    std::optional<uint32_t> CreateKey(std::string_view path);
    std::string KeyPath(uint32_t key) const;

    const TRegValue* FindValue(uint32_t key, std::string_view name) const;
    // Creates the value, or replaces its type and data (keeping the spelling of its name).
    // False, changing nothing, when the hive would grow beyond RegMaxHiveBytes.
    bool SetValue(uint32_t key, std::string_view name, uint32_t type, std::string data);

    const std::vector<TRegKey>& Keys() const { return FKeys; }
    // The memory counted against RegMaxHiveBytes.
    std::size_t Bytes() const { return FBytes; }

private:
    std::optional<uint32_t> Child(uint32_t key, std::string_view name) const;

    std::vector<TRegKey> FKeys;
    std::size_t FBytes = RegKeyCost;
};

// The names and sizes that the text form can hold; the registry functions refuse others.
bool RegValidKeyPath(std::string_view path);
bool RegValidValueName(std::string_view name);

// ASCII case folding, the comparison that key and value names use.
std::string RegFold(std::string_view name);

inline char RegFoldChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Whether the bytes hold a line break or a NUL, which no name may hold.
inline bool RegHasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
