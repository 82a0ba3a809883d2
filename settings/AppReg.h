#pragma once
// Unit AppReg: a small store over the per-user registry. It opens one key, reads typed values
// with a default that the caller gives for a missing value, writes typed values and closes the
// key. Failures raise ERegistryException; a failed open is only the result false.
//
// Writes are kept in memory and reach the store together when the key is closed (CloseKey, or
// the destruction of the store after an exception). A write the store refuses at once raises
// "Failed to set data for '%s'"; the writes before it still reach the store when the key is
// released. When the store cannot take the writes at the close, none of them is stored and
// CloseKey raises the same message for the first of them. Opening a key while one is open
// writes out the open key's values first, and raises the same way when they cannot be stored:
// the open key then stays open with its writes, and nothing else is opened. The exception's
// ValueName, FileName and Reason tell the value, the file and the system's reason.
//
// How each kind is stored, and what a read accepts:
//   boolean  REG_DWORD, 4 bytes, 0 or 1      a REG_DWORD of 4 bytes; any non-zero is true
//   integer  REG_DWORD, 4 bytes, signed      a REG_DWORD of 4 bytes
//   float    REG_BINARY, 8 bytes, IEEE double a REG_BINARY of exactly 8 bytes
// All little-endian. A REG_DWORD of fewer than 4 bytes, which only editing the file by hand can
// make, is not accepted: reading it raises "Invalid data type for '%s'", like any other data
// that does not fit its kind, rather than making up the missing bytes.

#include "Registry.h"

#include <QString>

#include <cstdint>
#include <memory>

class TBaseRegistry {
public:
    TBaseRegistry();
    // Destroying FRegistry releases the key that it still holds.
    virtual ~TBaseRegistry();
    TBaseRegistry(const TBaseRegistry&) = delete;
    TBaseRegistry& operator=(const TBaseRegistry&) = delete;

    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    bool ReadBool(const QString& name, bool defaultValue);
    int32_t ReadInteger(const QString& name, int32_t defaultValue);
    double ReadFloat(const QString& name, double defaultValue);
    void WriteBool(const QString& name, bool value);
    void WriteInteger(const QString& name, int32_t value);
    void WriteFloat(const QString& name, double value);
    void CloseKey();
    // Before the writes of the open key replace the stored file, keep the file as it is beside
    // itself (user.reg.bad), telling why on standard error: for a caller that is about to
    // overwrite values it could not load.
    void KeepStoredFileBeforeWrite(const QString& why);

protected:
    std::unique_ptr<TRegistry> FRegistry;

private:
    void WriteOut();
    bool ValueExists(const QString& name) const;
    DWORD GetData(const QString& name, BYTE* buffer, DWORD& size) const;
    bool ReadDWord(const QString& name, uint32_t& value) const;
    void PutData(const QString& name, DWORD type, const BYTE* data, DWORD size);
};

// The store of the current user's part of the registry; the only one the program creates.
class TUserRegistry : public TBaseRegistry {
public:
    TUserRegistry();
};
