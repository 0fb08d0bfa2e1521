#pragma once
// The registry stand-in: two hive files (machine and user) of our own text format,
// read under the platform's names and statuses. Key names compare without regard to
// ASCII case; a leading backslash means from the root. A missing or malformed hive
// reads as absent keys.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "WabApiDefs.h"

struct RegKeyHandle;
using HKEY = RegKeyHandle *;
using LSTATUS = LONG;
using REGSAM = DWORD;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr REGSAM KEY_READ = 0x20019;

LSTATUS RegOpenKeyExA(HKEY hKey, const char *lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY *phkResult);
// lpValueName null or empty names the key's default value. String values are returned
// with their terminating zero, counted in *lpcbData.
LSTATUS RegQueryValueExA(HKEY hKey, const char *lpValueName, DWORD *lpReserved, DWORD *lpType, BYTE *lpData,
                         DWORD *lpcbData);
LSTATUS RegCloseKey(HKEY hKey);

namespace platform {

enum class Hive { Machine, User };

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data; // strings without their terminating zero

    static RegValue String(const std::string &text, DWORD type = REG_SZ);
    static RegValue Dword(DWORD value);
    static RegValue Binary(std::vector<BYTE> bytes);
};

// Where each hive is read from and written to.
std::filesystem::path HivePath(Hive hive);

// Tests and tools point both hives into one folder ("machine.hive", "user.hive");
// an empty path goes back to the usual places.
void RedirectHives(const std::filesystem::path &folder);

// Writes one value (an empty name is the key's default value), creating the key.
// The hive file is replaced atomically. Returns false with a reason when it cannot.
bool WriteRegistryValue(Hive hive, const std::string &keyPath, const std::string &valueName,
                        const RegValue &value, std::string *error = nullptr);

// Like WriteRegistryValue, but a value that is already there is left as it is; *written
// (when given) tells whether this call wrote. The check and the write happen under one
// lock, so two set-ups racing for the same value cannot both write.
bool WriteRegistryValueIfAbsent(Hive hive, const std::string &keyPath, const std::string &valueName,
                                const RegValue &value, bool *written = nullptr, std::string *error = nullptr);

// Reads one value; nothing when the key or the value is absent.
std::optional<RegValue> ReadRegistryValue(Hive hive, const std::string &keyPath, const std::string &valueName);

} // namespace platform
