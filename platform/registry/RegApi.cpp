#include "RegApi.h"

#include "RegStore.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

struct TPendingWrite {
    std::string Name;
    DWORD Type = 0;
    std::string Data;
    uint64_t Order = 0;     // across all handles, to find the latest write of a value
};

struct TOpenKey {
    std::string File;       // the store as located when the key was opened
    std::string Path;       // under HKEY_CURRENT_USER, spelled as stored or asked; "" for the root
    REGSAM Access = 0;
    TRegHive Hive;          // the file as last read or written
    TRegFileStamp Stamp;    // the version of the file that Hive holds
    bool Complete = true;   // whether every line of that version could be read
    bool Create = false;    // the key is made when the handle is closed
    std::vector<TPendingWrite> Pending;  // in the order first written
    std::size_t PendingBytes = 0;
    std::string KeepWhy;    // see RegKeepFileBeforeWrite
};

// Every call holds this from start to end, so that threads may share the functions.
std::mutex ApiMutex;
std::unordered_map<uintptr_t, std::unique_ptr<TOpenKey>> OpenKeys;
uintptr_t NextHandle = 1;
uint64_t NextOrder = 1;
thread_local TRegFailure LastFailure;

LONG Failed(LONG error, const std::string& valueName, const std::string& file,
            const std::string& reason)
{
    LastFailure = TRegFailure{valueName, file, reason};
    return error;
}

HKEY Register(std::unique_ptr<TOpenKey> key)
{
    const uintptr_t handle = NextHandle++;
    OpenKeys.emplace(handle, std::move(key));
    return HKEY{handle};
}

// The key that a handle names; HKEY_CURRENT_USER is the root, seen afresh at each call.
TOpenKey* Find(HKEY hKey, TOpenKey& root)
{
    if (hKey == HKEY_CURRENT_USER) {
        root.File = RegStorePath();
        root.Access = KEY_ALL_ACCESS;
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

// Reads the file again when another writer has replaced it since it was last read.
void Refresh(TOpenKey& key)
{
    if (RegStoreStamp(key.File) == key.Stamp)
        return;
    key.Hive = TRegHive();
    key.Stamp = TRegFileStamp();
    RegReadStore(key.File, key.Hive, key.Stamp, &key.Complete);
}

// The spelling of a key that an open handle is to create, when path is it or one of its
// parents; nullopt when none is.
std::optional<std::string> PendingKey(const std::string& file, const std::string& path)
{
    const std::string folded = RegFold(path);
    for (const auto& [handle, key] : OpenKeys) {
        if (!key->Create || key->File != file)
            continue;
        const std::string pending = RegFold(key->Path);
        if (pending == folded)
            return key->Path;
        if (folded.empty() || (pending.size() > folded.size() && pending[folded.size()] == '\\'
                               && pending.compare(0, folded.size(), folded) == 0))
            return key->Path.substr(0, path.size());
    }
    return std::nullopt;
}

// The latest write, not yet in the file, of a value of a key by any handle of the process.
const TPendingWrite* PendingValue(const std::string& file, const std::string& path,
                                  const std::string& name)
{
    const std::string foldedPath = RegFold(path);
    const std::string foldedName = RegFold(name);
    const TPendingWrite* latest = nullptr;
    for (const auto& [handle, key] : OpenKeys) {
        if (key->Pending.empty() || key->File != file || RegFold(key->Path) != foldedPath)
            continue;
        for (const TPendingWrite& write : key->Pending)
            if ((!latest || write.Order > latest->Order) && RegFold(write.Name) == foldedName)
                latest = &write;
    }
    return latest;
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

// Both ways of opening a key; create decides whether a missing key is made (when the handle is
// closed, with the values written through it).
LONG OpenKey(HKEY hKey, LPCSTR subKey, REGSAM access, bool create, PHKEY result,
             LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = HKEY{};
    const std::lock_guard<std::mutex> guard(ApiMutex);
    TOpenKey root;
    const TOpenKey* base = Find(hKey, root);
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
    if (const LONG error =
            ReadError(RegReadStore(key->File, key->Hive, key->Stamp, &key->Complete)))
        return error;
    const auto found = key->Hive.FindKey(path);
    const auto pending = found ? std::nullopt : PendingKey(key->File, path);
    if (!found && !pending && !create)
        return ERROR_FILE_NOT_FOUND;
    if ((access & WriteRights || (!found && !pending)) && !RegStoreWritable(key->File)) {
        RegReportNotWritable(key->File);
        return ERROR_ACCESS_DENIED;
    }
    key->Path = found ? key->Hive.KeyPath(*found) : pending ? *pending : path;
    key->Create = !found && (create || (access & WriteRights));
    *result = Register(std::move(key));
    if (disposition)
        *disposition = found || pending ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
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
        for (std::size_t i = 0; stored && i < key.Pending.size(); ++i) {
            const TPendingWrite& write = key.Pending[i];
            stored = hive.SetValue(*found, write.Name, write.Type, write.Data);
        }
        if (stored)
            return TRegChange::Write;
        refusal = "the keys and values would take more than 1 GiB of memory";
        return TRegChange::Refused;
    };
    const TRegStoreResult written =
        RegUpdateStore(key.File, apply, key.Hive, key.Stamp, key.Complete, key.KeepWhy);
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
    TOpenKey* key = Find(hKey, root);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->Access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    Refresh(*key);
    const std::string name = lpValueName ? lpValueName : "";
    const TPendingWrite* pending = PendingValue(key->File, key->Path, name);
    DWORD type = 0;
    const std::string* data = nullptr;
    if (pending) {
        type = pending->Type;
        data = &pending->Data;
    } else {
        const auto found = key->Hive.FindKey(key->Path);
        if (!found)
            return key->Create || PendingKey(key->File, key->Path) ? ERROR_FILE_NOT_FOUND
                                                                    : ERROR_KEY_DELETED;
        const TRegValue* value = key->Hive.FindValue(*found, name);
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        type = value->Type;
        data = &value->Data;
    }
    if (lpType)
        *lpType = type;
    const auto size = DWORD(data->size());
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpData, data->data(), size);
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
    std::string data = cbData > 0 ? std::string(reinterpret_cast<const char*>(lpData), cbData)
                                  : std::string();
    const std::string folded = RegFold(name);
    const auto same = std::find_if(key->Pending.begin(), key->Pending.end(),
                                   [&folded](const TPendingWrite& w) {
                                       return RegFold(w.Name) == folded;
                                   });
    const std::size_t cost = RegValueCost + 2 * name.size() + data.size();
    const std::size_t freed = same == key->Pending.end()
        ? 0
        : RegValueCost + 2 * same->Name.size() + same->Data.size();
    if (key->PendingBytes - freed + cost > RegMaxHiveBytes - std::min(RegMaxHiveBytes, key->Hive.Bytes()))
        return Failed(ERROR_NOT_ENOUGH_MEMORY, name, key->File,
                      "the keys and values would take more than 1 GiB of memory");
    key->PendingBytes = key->PendingBytes - freed + cost;
    if (same != key->Pending.end()) {
        same->Type = dwType;
        same->Data = std::move(data);
        same->Order = NextOrder++;
    } else {
        key->Pending.push_back({name, dwType, std::move(data), NextOrder++});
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
