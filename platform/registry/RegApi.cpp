#include "RegApi.h"

#include "RegStore.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

struct TOpenKey {
    std::string File;       // the store as located when the key was opened
    std::string Path;       // under HKEY_CURRENT_USER, spelled as stored; "" for the root
    REGSAM Access = 0;
    TRegHive Hive;          // the file as last read or written
    TRegFileStamp Stamp;    // the version of the file that Hive holds
};

// Every call holds this from start to end, so that threads may share the functions.
std::mutex ApiMutex;
std::unordered_map<uintptr_t, std::unique_ptr<TOpenKey>> OpenKeys;
uintptr_t NextHandle = 1;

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
    RegReadStore(key.File, key.Hive, key.Stamp);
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

LONG WriteError(TRegStoreResult result)
{
    if (result == TRegStoreResult::Ok)
        return ERROR_SUCCESS;
    return result == TRegStoreResult::Denied ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
}

// Both ways of opening a key; create decides whether a missing key is made.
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
    if (const LONG error = ReadError(RegReadStore(key->File, key->Hive, key->Stamp)))
        return error;
    auto found = key->Hive.FindKey(path);
    DWORD how = REG_OPENED_EXISTING_KEY;
    if (!found && create) {
        const auto createKey = [&path](TRegHive& hive) {
            if (hive.FindKey(path))
                return TRegChange::Unchanged;
            return hive.CreateKey(path) ? TRegChange::Write : TRegChange::Refused;
        };
        if (const LONG error = WriteError(RegUpdateStore(key->File, createKey, key->Hive,
                                                         key->Stamp)))
            return error;
        found = key->Hive.FindKey(path);
        how = REG_CREATED_NEW_KEY;
    } else if (!found) {
        return ERROR_FILE_NOT_FOUND;
    } else if ((access & WriteRights) && !RegStoreWritable(key->File)) {
        return ERROR_ACCESS_DENIED;
    }
    key->Path = key->Hive.KeyPath(*found);
    *result = Register(std::move(key));
    if (disposition)
        *disposition = how;
    return ERROR_SUCCESS;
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
    const auto found = key->Hive.FindKey(key->Path);
    if (!found)
        return ERROR_KEY_DELETED;
    const TRegValue* value = key->Hive.FindValue(*found, lpValueName ? lpValueName : "");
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
        return ERROR_INVALID_PARAMETER;
    const std::lock_guard<std::mutex> guard(ApiMutex);
    TOpenKey root;
    TOpenKey* key = Find(hKey, root);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->Access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (key->File.empty())
        return ERROR_PATH_NOT_FOUND;
    const std::string data = cbData > 0 ? std::string(reinterpret_cast<const char*>(lpData), cbData)
                                        : std::string();
    // The key is made again should the file have lost it since it was opened (edited by hand):
    // the caller still holds it open and its value must not be lost.
    const auto setValue = [&](TRegHive& hive) {
        const auto found = hive.CreateKey(key->Path);
        return found && hive.SetValue(*found, name, dwType, data) ? TRegChange::Write
                                                                  : TRegChange::Refused;
    };
    return WriteError(RegUpdateStore(key->File, setValue, key->Hive, key->Stamp));
}

LONG RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    const std::lock_guard<std::mutex> guard(ApiMutex);
    return OpenKeys.erase(uintptr_t(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::size_t RegOpenKeyCount()
{
    const std::lock_guard<std::mutex> guard(ApiMutex);
    return OpenKeys.size();
}
