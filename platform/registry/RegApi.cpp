#include "RegApi.h"

#include "RegStore.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

struct TOpenKey {
    std::string File;       // the store as located when the key was opened
    std::string Path;       // under HKEY_CURRENT_USER, spelled as stored or asked; "" for the root
    REGSAM Access = 0;
    TRegHive Hive;          // the file as read at the open
    bool Create = false;    // the key is made when the handle is closed
    std::vector<TRegValue> Pending;  // written through the handle, in the order first written
    std::size_t PendingBytes = 0;
    std::string KeepWhy;    // see RegKeepFileBeforeWrite
};

// Every call holds this from start to end, so that threads may share the functions.
std::mutex ApiMutex;
std::unordered_map<uintptr_t, std::unique_ptr<TOpenKey>> OpenKeys;
uintptr_t NextHandle = 1;
thread_local TRegFailure LastFailure;

LONG Failed(LONG error, const std::string& valueName, const std::string& file,
            const std::string& reason)
{
    LastFailure = TRegFailure{valueName, file, reason};
    return error;
}

LONG ReadError(TRegStoreResult result)
{
    switch (result) {
    case TRegStoreResult::Ok:
    case TRegStoreResult::Missing:
        return ERROR_SUCCESS;
    case TRegStoreResult::Denied:
        return ERROR_ACCESS_DENIED;
    case TRegStoreResult::Failed:
        break;
    }
    return ERROR_CANTREAD;
}

// The key that a handle names; HKEY_CURRENT_USER is the root, read afresh at each call that
// uses its values. Opening a key below it reads the file itself: it takes only the root's file
// (readRoot false), and the file is then read once, not twice.
TOpenKey* Find(HKEY hKey, TOpenKey& root, bool readRoot = true)
{
    if (hKey == HKEY_CURRENT_USER) {
        root.File = RegStorePath();
        root.Access = KEY_ALL_ACCESS;
        if (readRoot && !root.File.empty())
            RegReadStore(root.File, root.Hive);
        return &root;
    }
    const auto it = OpenKeys.find(uintptr_t(hKey));
    return it == OpenKeys.end() ? nullptr : it->second.get();
}

std::string SubPath(const std::string& base, LPCSTR subKey)
{
    if (!subKey || !*subKey)
        return base;
    return base.empty() ? std::string(subKey) : base + '\\' + subKey;
}

std::size_t Cost(const TRegValue& value)
{
    return RegValueCost + 2 * value.Name.size() + value.Data.size();
}

// Both ways of opening a key; create decides whether a missing key is made (when the handle is
// closed, with the values written through it). The file is read here, once.
LONG OpenKey(HKEY hKey, LPCSTR subKey, REGSAM access, bool create, PHKEY result,
             LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = HKEY{};
    const std::lock_guard<std::mutex> guard(ApiMutex);
    TOpenKey root;
    const TOpenKey* base = Find(hKey, root, false);
    if (!base)
        return ERROR_INVALID_HANDLE;
    if (base->File.empty())
        return ERROR_PATH_NOT_FOUND;
    const std::string path = SubPath(base->Path, subKey);
    if (!RegValidKeyPath(path))
        return ERROR_INVALID_PARAMETER;

    auto key = std::make_unique<TOpenKey>();
    key->File = base->File;
    key->Access = access;
    if (const LONG error = ReadError(RegReadStore(key->File, key->Hive)))
        return error;
    const auto found = key->Hive.FindKey(path);
    if (!found && !create)
        return ERROR_FILE_NOT_FOUND;
    if ((access & WriteRights || !found) && !RegStoreWritable(key->File)) {
        RegReportNotWritable(key->File);
        return ERROR_ACCESS_DENIED;
    }
    key->Path = found ? key->Hive.KeyPath(*found) : path;
    key->Create = !found;
    const uintptr_t handle = NextHandle++;
    OpenKeys.emplace(handle, std::move(key));
    *result = HKEY{handle};
    if (disposition)
        *disposition = found ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

// Writes what the handle created and wrote to the file, in one replacement.
LONG Commit(TOpenKey& key)
{
    if (!key.Create && key.Pending.empty())
        return ERROR_SUCCESS;
    const std::string first = key.Pending.empty() ? std::string() : key.Pending.front().Name;
    // The key is made again should the file have lost it since it was opened (edited by hand):
    // the values written to it must not be lost.
    const auto apply = [&key](TRegHive& hive, std::string& refusal) {
        if (key.Pending.empty() && hive.FindKey(key.Path))
            return TRegChange::Unchanged;
        const auto found = hive.CreateKey(key.Path);
        bool stored = found.has_value();
        for (std::size_t i = 0; stored && i < key.Pending.size(); ++i)
            stored = hive.SetValue(*found, key.Pending[i].Name, key.Pending[i].Type,
                                   key.Pending[i].Data);
        if (stored)
            return TRegChange::Write;
        refusal = "the keys and values would take more than 1 GiB of memory";
        return TRegChange::Refused;
    };
    const TRegStoreResult written = RegUpdateStore(key.File, apply, key.KeepWhy);
    if (written == TRegStoreResult::Ok)
        return ERROR_SUCCESS;
    const TRegStoreError error = RegStoreLastError();
    return Failed(written == TRegStoreResult::Denied ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE,
                  first, error.File.empty() ? key.File : error.File, error.Reason);
}

} // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                   PHKEY phkResult)
{
    return OpenKey(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/,
                     DWORD /*dwOptions*/, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                     LPDWORD lpdwDisposition)
{
    return OpenKey(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    const std::lock_guard<std::mutex> guard(ApiMutex);
    TOpenKey root;
    const TOpenKey* key = Find(hKey, root);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->Access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    // What the handle wrote, else what the file held at the open.
    const std::string name = lpValueName ? lpValueName : "";
    const std::string folded = RegFold(name);
    const auto pending = std::find_if(key->Pending.begin(), key->Pending.end(),
                                      [&folded](const TRegValue& v) { return RegFold(v.Name) == folded; });
    const TRegValue* value = nullptr;
    if (pending != key->Pending.end())
        value = &*pending;
    else if (const auto found = key->Hive.FindKey(key->Path))
        value = key->Hive.FindValue(*found, name);
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (lpType)
        *lpType = value->Type;
    const auto size = DWORD(value->Data.size());
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpData, value->Data.data(), size);
    }
    if (lpcbData)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                    const BYTE* lpData, DWORD cbData)
{
    const std::string name = lpValueName ? lpValueName : "";
    if ((cbData > 0 && !lpData) || cbData > RegMaxDataBytes || !RegValidValueName(name))
        return Failed(ERROR_INVALID_PARAMETER, name, {},
                      "the name or the size of the data is not one the store can hold");
    const std::lock_guard<std::mutex> guard(ApiMutex);
    TOpenKey root;
    TOpenKey* key = Find(hKey, root);
    if (!key)
        return Failed(ERROR_INVALID_HANDLE, name, {}, "no key is open");
    if (!(key->Access & KEY_SET_VALUE))
        return Failed(ERROR_ACCESS_DENIED, name, key->File, "the key is open for reading only");
    TRegValue value{name, dwType,
                    cbData > 0 ? std::string(reinterpret_cast<const char*>(lpData), cbData)
                               : std::string()};
    const std::string folded = RegFold(name);
    const auto same = std::find_if(key->Pending.begin(), key->Pending.end(),
                                   [&folded](const TRegValue& v) { return RegFold(v.Name) == folded; });
    const std::size_t freed = same == key->Pending.end() ? 0 : Cost(*same);
    if (key->PendingBytes - freed + Cost(value)
        > RegMaxHiveBytes - std::min(RegMaxHiveBytes, key->Hive.Bytes()))
        return Failed(ERROR_NOT_ENOUGH_MEMORY, name, key->File,
                      "the keys and values would take more than 1 GiB of memory");
    key->PendingBytes = key->PendingBytes - freed + Cost(value);
    if (same != key->Pending.end()) {
        same->Type = dwType;
        same->Data = std::move(value.Data);
    } else {
        key->Pending.push_back(std::move(value));
    }
    // The root is never closed: its values are written at once.
    return key == &root ? Commit(root) : ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    const std::lock_guard<std::mutex> guard(ApiMutex);
    const auto it = OpenKeys.find(uintptr_t(hKey));
    if (it == OpenKeys.end())
        return ERROR_INVALID_HANDLE;
    // Released whatever the write gives, so that a failure leaves no handle behind.
    const std::unique_ptr<TOpenKey> key = std::move(it->second);
    OpenKeys.erase(it);
    return Commit(*key);
}

LONG RegWriteOutKey(HKEY hKey)
{
    if (hKey == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    const std::lock_guard<std::mutex> guard(ApiMutex);
    const auto it = OpenKeys.find(uintptr_t(hKey));
    if (it == OpenKeys.end())
        return ERROR_INVALID_HANDLE;
    TOpenKey& key = *it->second;
    if (const LONG error = Commit(key))
        return error;
    // What was written now belongs to what the handle read, as if the file had been read
    // afterwards; a value the handle's copy cannot take stays to be written again.
    const auto found = key.Hive.CreateKey(key.Path);
    std::vector<TRegValue> kept;
    for (TRegValue& value : key.Pending)
        if (!found || !key.Hive.SetValue(*found, value.Name, value.Type, value.Data))
            kept.push_back(std::move(value));
    key.Pending = std::move(kept);
    key.PendingBytes = 0;
    for (const TRegValue& value : key.Pending)
        key.PendingBytes += Cost(value);
    key.Create = false;
    key.KeepWhy.clear();
    return ERROR_SUCCESS;
}

std::size_t RegOpenKeyCount()
{
    const std::lock_guard<std::mutex> guard(ApiMutex);
    return OpenKeys.size();
}

TRegFailure RegLastFailure()
{
    return LastFailure;
}

LONG RegKeepFileBeforeWrite(HKEY hKey, const std::string& why)
{
    const std::lock_guard<std::mutex> guard(ApiMutex);
    const auto it = OpenKeys.find(uintptr_t(hKey));
    if (it == OpenKeys.end())
        return ERROR_INVALID_HANDLE;
    it->second->KeepWhy = why.empty() ? "kept on request" : why;
    return ERROR_SUCCESS;
}

void RegSetWriteLockWait(std::chrono::milliseconds wait)
{
    RegSetLockWait(wait);
}
