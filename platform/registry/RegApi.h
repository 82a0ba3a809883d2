#pragma once
// The registry functions that the settings store is written against, with their names,
// constants and results. Only HKEY_CURRENT_USER exists; it is kept in the file that RegStore.h
// describes. Key and value names ignore the case of ASCII letters and keep their spelling.
//
// A key handle reads the file once, at its open, and answers from that and from the values
// written through it. Writes are lazy, as in a registry that does not flush: a key created and
// the values written through a handle reach the file together, in one replacement of it, when
// the handle is closed (a close reads the file again under its lock, so that what another
// process wrote meanwhile is kept). A kill at any moment leaves the file with all of them or
// none. RegFlushKey is not provided.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

using LONG = int32_t;
using DWORD = uint32_t;
using BYTE = uint8_t;
using REGSAM = DWORD;
using LPCSTR = const char*;
using LPSTR = char*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// A handle to an open key; HKEY{} is no key.
enum class HKEY : uintptr_t {};
using PHKEY = HKEY*;
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001};

// Results.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// RegCreateKeyExA's options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Opens an existing key. Fails when it does not exist, or when write rights are asked for and
// the store cannot be written.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);

// Opens a key, creating it and every missing parent first.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition);

// Without lpData: whether the value exists, with its type and size. With lpData: its type, data
// and size, or ERROR_MORE_DATA and the size needed when *lpcbData is smaller.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);

// Creates the value, or replaces its data and type, in memory until the key is closed. Data
// beyond 1 MiB is refused, and so is a write that would take the store beyond its memory bound.
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);

// Releases the key, and writes what was created and written through it to the file. The handle
// is released whatever happens; when the write fails, the file keeps what it held before and
// the result is ERROR_CANTWRITE (ERROR_ACCESS_DENIED when the store became read-only), with
// RegLastFailure() naming the first value that the write carried.
LONG RegCloseKey(HKEY hKey);

// This platform's own additions.

// Writes what was created and written through the key to the file now, as its close would, and
// keeps the key open: it then answers from what it wrote. On failure the writes stay with the
// key, to be written at its close, and the result and RegLastFailure() are as for RegCloseKey.
LONG RegWriteOutKey(HKEY hKey);

// How many handles this process holds open, to find a key that was never closed.
std::size_t RegOpenKeyCount();

// Why the last RegSetValueExA or RegCloseKey of this thread that failed did so.
struct TRegFailure {
    std::string ValueName;  // the value refused, or the first value a failed write carried
    std::string File;       // the file concerned; empty when there was none
    std::string Reason;     // the system's reason (strerror's text) or the store's own
};
TRegFailure RegLastFailure();

// At the close of this key, before its writes replace the file, the file as it is is kept
// beside itself as user.reg.bad (as an unreadable file is), and why is told on standard error.
// For a caller about to overwrite values that it never loaded.
LONG RegKeepFileBeforeWrite(HKEY hKey, const std::string& why);

// How long a write waits for another process's lock on the file before it fails (5 s unless
// set), for a program that must end within a bound.
void RegSetWriteLockWait(std::chrono::milliseconds wait);
