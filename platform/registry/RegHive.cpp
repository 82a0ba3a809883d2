/*
 * Turns key paths into positions in one vector of keys. A path is split and checked first, then
 * walked from the root through the folded-name index of each key; a lookup gives up at the first
 * missing component, while creation adds the rest from there. Both methods that grow the hive
 * compare the cost with the room left before they touch the tree, and keep FBytes in step with it.
 */
#include "RegHive.h"

#include <vector>

namespace {

bool ValidKeyName(std::string_view name)
{
    return !name.empty() && name.size() <= RegMaxKeyNameBytes
        && name.find('\\') == std::string_view::npos && !RegHasLineBreakOrNul(name);
}

// False when a component is not a valid key name or the path is too deep.
bool SplitPath(std::string_view path, std::vector<std::string_view>& parts)
{
    // The parts are views into path, so its bytes must outlive them.
    parts.clear();
    if (path.empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        // For the last part end is npos, and substr cuts the oversized count to what is left. A
        // leading, doubled or trailing backslash gives an empty part, which is refused.
        const std::string_view part = path.substr(start, end - start);
        if (!ValidKeyName(part) || parts.size() == RegMaxKeyDepth)
            return false;
        parts.push_back(part);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

} // namespace

std::string RegFold(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        c = RegFoldChar(c);
    return folded;
}

bool RegValidKeyPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    return SplitPath(path, parts);
}

bool RegValidValueName(std::string_view name)
{
    // Unlike a key name, a value name may be empty.
    return name.size() <= RegMaxValueNameBytes && !RegHasLineBreakOrNul(name);
}

TRegHive::TRegHive()
{
    // The root takes index 0; its cost is what FBytes starts with.
    FKeys.emplace_back();
}

std::optional<uint32_t> TRegHive::Child(uint32_t key, std::string_view name) const
{
    const auto& index = FKeys[key].ChildIndex;
    const auto it = index.find(RegFold(name));
    if (it == index.end())
        return std::nullopt;
    return it->second;
}

std::optional<uint32_t> TRegHive::FindKey(std::string_view path) const
{
    std::vector<std::string_view> parts;
    if (!SplitPath(path, parts))
        return std::nullopt;
    uint32_t key = Root;
    for (std::string_view part : parts) {
        const auto child = Child(key, part);
        if (!child)
            return std::nullopt;
        key = *child;
    }
    return key;
}

std::optional<uint32_t> TRegHive::CreateKey(std::string_view path)
{
    std::vector<std::string_view> parts;
    if (!SplitPath(path, parts))
        return std::nullopt;
    uint32_t key = Root;
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
        const auto child = Child(key, parts[i]);
        if (!child)
            break;
        key = *child;
    }
    std::size_t cost = 0;
    // Names count twice, for the spelling and the folded index entry: "a\bc" in an empty hive
    // costs 514 + 516 = 1030.
    for (std::size_t j = i; j < parts.size(); ++j)
        cost += RegKeyCost + 2 * parts[j].size();
    if (cost > RegMaxHiveBytes - FBytes)
        return std::nullopt;
    FBytes += cost;
    for (; i < parts.size(); ++i) {
        const auto index = uint32_t(FKeys.size());
        TRegKey child;
        child.Name = std::string(parts[i]);
        child.Parent = key;
        // This may move the keys, so the parent is looked up by index again afterwards.
        FKeys.push_back(std::move(child));
        FKeys[key].Children.push_back(index);
        FKeys[key].ChildIndex.emplace(RegFold(parts[i]), index);
        key = index;
    }
    return key;
}

std::string TRegHive::KeyPath(uint32_t key) const
{
    std::vector<uint32_t> chain;
    for (; key != Root; key = FKeys[key].Parent)
        chain.push_back(key);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty())
            path.push_back('\\');
        path += FKeys[*it].Name;
    }
    return path;
}

const TRegValue* TRegHive::FindValue(uint32_t key, std::string_view name) const
{
    const TRegKey& k = FKeys[key];
    const auto it = k.ValueIndex.find(RegFold(name));
    // The pointer leads into Values, and adding another value to this key may move them.
    return it == k.ValueIndex.end() ? nullptr : &k.Values[it->second];
}

bool TRegHive::SetValue(uint32_t key, std::string_view name, uint32_t type, std::string data)
{
    TRegKey& k = FKeys[key];
    std::string folded = RegFold(name);
    const auto it = k.ValueIndex.find(folded);
    if (it != k.ValueIndex.end()) {
        TRegValue& value = k.Values[it->second];
        // Only growth is checked, since the unsigned difference would wrap for shorter data: going
        // from 10 bytes to 4 skips the test and lowers FBytes by 6.
        if (data.size() > value.Data.size()
            && data.size() - value.Data.size() > RegMaxHiveBytes - FBytes)
            return false;
        FBytes = FBytes - value.Data.size() + data.size();
        value.Type = type;
        value.Data = std::move(data);
        return true;
    }
    const std::size_t cost = RegValueCost + 2 * name.size() + data.size();
    if (cost > RegMaxHiveBytes - FBytes)
        return false;
    FBytes += cost;
    // The size before the push is the new value's position.
    k.ValueIndex.emplace(std::move(folded), uint32_t(k.Values.size()));
    k.Values.push_back(TRegValue{std::string(name), type, std::move(data)});
    return true;
}
