#pragma once
// The class library's registry class: one current key at a time under a root key, and the
// exception class for registry errors.

#include "RegApi.h"
#include "SysUtils.h"

#include <QString>

class ERegistryException : public Exception {
public:
    using Exception::Exception;
    // A write that failed, with what the store knows of why beside the message, for a caller
    // that must say more than the message (each may be empty): the value, the file and the
    // system's reason.
    ERegistryException(QString message, QString valueName, QString fileName, QString reason)
        : Exception(std::move(message)), ValueName(std::move(valueName)),
          FileName(std::move(fileName)), Reason(std::move(reason))
    {
    }

    QString ValueName;
    QString FileName;
    QString Reason;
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
    // Kept for the class library's sake: the writes through a key always reach the disk
    // together when it is closed, and nothing forces them there sooner.
    bool LazyWrite() const { return FLazyWrite; }
    void SetLazyWrite(bool value) { FLazyWrite = value; }
    HKEY CurrentKey() const { return FCurrentKey; }
    QString CurrentPath() const { return FCurrentPath; }

    // What was written through the current key is written out first, then the key is opened,
    // as in a registry that stores each write at once: a key opened next, the same one or
    // another, reads those writes. False, keeping the current key, when the key cannot be
    // opened (or created), or when that write fails: then nothing is opened, the writes stay
    // with the current key, and WriteOut() on its own fails the same way.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    // Writes out what was written through the current key, which stays open. False when that
    // write failed (RegLastFailure() says why).
    bool WriteOut();
    // Releases the current key, which writes what was written through it. False when that
    // write failed (RegLastFailure() says why); the key is released either way.
    bool CloseKey();

private:
    void ChangeKey(HKEY key, const QString& path);

    HKEY FRootKey = HKEY_CURRENT_USER;
    REGSAM FAccess = KEY_ALL_ACCESS;
    bool FLazyWrite = true;
    HKEY FCurrentKey{};
    QString FCurrentPath;
};
