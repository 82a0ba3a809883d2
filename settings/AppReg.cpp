#include "AppReg.h"

#include <array>
#include <bit>

namespace {

const char* const SGetDataFailed = "Failed to get data for '%s'";
const char* const SInvalidDataType = "Invalid data type for '%s'";
const char* const SSetDataFailed = "Failed to set data for '%s'";

constexpr DWORD DWordBytes = 4;
constexpr DWORD FloatBytes = 8;

[[noreturn]] void RaiseFor(const char* message, const QString& name)
{
    throw ERegistryException(QString::asprintf(message, name.toUtf8().constData()));
}

// "Failed to set data" for the value named, with the store's account of why.
[[noreturn]] void RaiseSetFailure(const QString& name)
{
    const TRegFailure failure = RegLastFailure();
    throw ERegistryException(QString::asprintf(SSetDataFailed, name.toUtf8().constData()), name,
                             QString::fromStdString(failure.File),
                             QString::fromStdString(failure.Reason));
}

// The writes of a key that could not be stored together: "Failed to set data" for the first of
// them. A key made without values names none, and nothing is raised.
void RaiseWriteOutFailure()
{
    const TRegFailure failure = RegLastFailure();
    if (!failure.ValueName.empty())
        RaiseSetFailure(QString::fromUtf8(failure.ValueName));
}

template <std::size_t N>
std::array<BYTE, N> LittleEndian(uint64_t value)
{
    std::array<BYTE, N> bytes;
    for (BYTE& byte : bytes) {
        byte = BYTE(value & 0xff);
        value >>= 8;
    }
    return bytes;
}

uint64_t FromLittleEndian(const BYTE* bytes, std::size_t count)
{
    uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

TBaseRegistry::TBaseRegistry() : FRegistry(std::make_unique<TRegistry>()) {}

TBaseRegistry::~TBaseRegistry() = default;

bool TBaseRegistry::OpenKey(const QString& key, bool canCreate)
{
    WriteOut();
    return FRegistry->OpenKey(key, canCreate);
}

bool TBaseRegistry::OpenKeyReadOnly(const QString& key)
{
    WriteOut();
    return FRegistry->OpenKeyReadOnly(key);
}

bool TBaseRegistry::ReadBool(const QString& name, bool defaultValue)
{
    uint32_t value = 0;
    if (!ReadDWord(name, value))
        return defaultValue;
    return value != 0;
}

int32_t TBaseRegistry::ReadInteger(const QString& name, int32_t defaultValue)
{
    uint32_t value = 0;
    if (!ReadDWord(name, value))
        return defaultValue;
    return int32_t(value);
}

double TBaseRegistry::ReadFloat(const QString& name, double defaultValue)
{
    // 1. A missing value, or no key to ask, gives the default.
    if (!ValueExists(name))
        return defaultValue;
    // 2. Fetch the data into a buffer of the kind's size; longer data raises.
    BYTE buffer[FloatBytes];
    DWORD size = sizeof buffer;
    const DWORD type = GetData(name, buffer, size);
    // 3. Only a REG_BINARY of exactly 8 bytes is a float.
    if (type != REG_BINARY || size != FloatBytes)
        RaiseFor(SInvalidDataType, name);
    // 4. The bytes as a double, whatever they hold.
    return std::bit_cast<double>(FromLittleEndian(buffer, FloatBytes));
}

void TBaseRegistry::WriteBool(const QString& name, bool value)
{
    const auto bytes = LittleEndian<DWordBytes>(value ? 1 : 0);
    PutData(name, REG_DWORD, bytes.data(), DWordBytes);
}

void TBaseRegistry::WriteInteger(const QString& name, int32_t value)
{
    const auto bytes = LittleEndian<DWordBytes>(uint32_t(value));
    PutData(name, REG_DWORD, bytes.data(), DWordBytes);
}

void TBaseRegistry::WriteFloat(const QString& name, double value)
{
    const auto bytes = LittleEndian<FloatBytes>(std::bit_cast<uint64_t>(value));
    PutData(name, REG_BINARY, bytes.data(), FloatBytes);
}

// The writes reach the store together here. When they cannot, it is the first of them that is
// reported refused, and none of them is stored.
void TBaseRegistry::CloseKey()
{
    if (!FRegistry->CloseKey())
        RaiseWriteOutFailure();
}

// Before another key is opened, the writes of the open one reach the store, reported as at the
// close when they cannot.
void TBaseRegistry::WriteOut()
{
    if (!FRegistry->WriteOut())
        RaiseWriteOutFailure();
}

void TBaseRegistry::KeepStoredFileBeforeWrite(const QString& why)
{
    RegKeepFileBeforeWrite(FRegistry->CurrentKey(), why.toStdString());
}

bool TBaseRegistry::ValueExists(const QString& name) const
{
    DWORD size = 0;
    return RegQueryValueExA(FRegistry->CurrentKey(), name.toUtf8().constData(), nullptr, nullptr,
                            nullptr, &size)
        == ERROR_SUCCESS;
}

// The value's type; size goes in as the buffer's size and comes out as the bytes fetched.
DWORD TBaseRegistry::GetData(const QString& name, BYTE* buffer, DWORD& size) const
{
    DWORD type = REG_NONE;
    if (RegQueryValueExA(FRegistry->CurrentKey(), name.toUtf8().constData(), nullptr, &type,
                         buffer, &size)
        != ERROR_SUCCESS)
        RaiseFor(SGetDataFailed, name);
    return type;
}

// The steps of reading a boolean or an integer, up to the number stored; false when missing.
bool TBaseRegistry::ReadDWord(const QString& name, uint32_t& value) const
{
    // 1. A missing value, or no key to ask, gives the default.
    if (!ValueExists(name))
        return false;
    // 2. Fetch the data into a buffer of the kind's size; longer data raises.
    BYTE buffer[DWordBytes];
    DWORD size = sizeof buffer;
    const DWORD type = GetData(name, buffer, size);
    // 3. Only a REG_DWORD of 4 bytes.
    if (type != REG_DWORD || size != DWordBytes)
        RaiseFor(SInvalidDataType, name);
    value = uint32_t(FromLittleEndian(buffer, DWordBytes));
    return true;
}

void TBaseRegistry::PutData(const QString& name, DWORD type, const BYTE* data, DWORD size)
{
    if (RegSetValueExA(FRegistry->CurrentKey(), name.toUtf8().constData(), 0, type, data, size)
        != ERROR_SUCCESS)
        RaiseSetFailure(name);
}

TUserRegistry::TUserRegistry()
{
    FRegistry->SetRootKey(HKEY_CURRENT_USER);
}
