#pragma once
// The class library's registry class: one current key at a time under a root key, and the
// exception class for registry errors.

#include "RegApi.h"
#include "SysUtils.h"

#include <QString>

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// Key paths that begin with a backslash start at the root key; others start at the current key
// when one is open, otherwise at the root. Names reach the registry as UTF-8.
class TRegistry {
public:
    TRegistry() = default;
    explicit TRegistry(REGSAM access) : FAccess(access) {}
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;
    ~TRegistry();

    HKEY RootKey() const { return FRootKey; }
    void SetRootKey(HKEY value);
    // The rights OpenKey asks for.
    REGSAM Access() const { return FAccess; }
    void SetAccess(REGSAM value) { FAccess = value; }
    // Kept for the class library's sake: every write is on the disk when it returns, so closing
    // a key has nothing to flush either way.
    bool LazyWrite() const { return FLazyWrite; }
    void SetLazyWrite(bool value) { FLazyWrite = value; }
    HKEY CurrentKey() const { return FCurrentKey; }
    QString CurrentPath() const { return FCurrentPath; }

    // False, keeping the current key, when the key cannot be opened (or created).
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();

private:
    void ChangeKey(HKEY key, const QString& path);

    HKEY FRootKey = HKEY_CURRENT_USER;
    REGSAM FAccess = KEY_ALL_ACCESS;
    bool FLazyWrite = true;
    HKEY FCurrentKey{};
    QString FCurrentPath;
};
