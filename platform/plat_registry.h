// The registry: roots HKLM and HKCU, key paths and value names compared without regard to case, typed values
// that keep their exact bytes. Opening a key creates it. Loaded from the file named by RIL_REGISTRY before
// first use and written back to it (docs/platform.md: format and persistence).
//
// Key paths use '\' between components ("Software\Microsoft\RIL"); leading and trailing '\' are ignored.
// The functions returning DWORD give kErrorSuccess (0) or an error code.
#pragma once

#include "platform/plat_base.h"

#include <vector>

#pragma GCC visibility push(default)

namespace plat {

enum class RegRoot : uint32_t { LocalMachine = 0, CurrentUser = 1 };

// Value types.
constexpr DWORD kRegNone = 0;
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegExpandSz = 2;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegMultiSz = 7;

// Opens a key under the root, creating it (and its parents) when missing; *created tells which.
DWORD RegCreateKey(RegRoot root, std::u16string_view path, Handle* key, bool* created = nullptr);
// The same relative to an open key.
DWORD RegCreateKey(Handle parent, std::u16string_view subPath, Handle* key, bool* created = nullptr);
DWORD RegCloseKey(Handle key);
bool RegKeyExists(RegRoot root, std::u16string_view path);

// Reads a value. `data` may be nullptr to ask the size. *size holds the buffer size on input and the value's
// size on output; a buffer that is too small gives kErrorMoreData (nothing copied). kErrorFileNotFound when
// the value is missing, kErrorKeyDeleted when the key was deleted while open.
DWORD RegQueryValue(Handle key, std::u16string_view name, DWORD* type, void* data, DWORD* size);
// Writes a value with exactly these bytes (journal "registry-write: ..."). Fault point "regwrite:<name>".
DWORD RegSetValue(Handle key, std::u16string_view name, DWORD type, const void* data, DWORD size);
DWORD RegDeleteValue(Handle key, std::u16string_view name);
// Deletes a sub-key with everything below it. An empty subPath deletes the key itself.
DWORD RegDeleteKey(Handle key, std::u16string_view subPath);
DWORD RegDeleteKey(RegRoot root, std::u16string_view path);
// Enumeration in creation order; kErrorNoMoreItems past the end.
DWORD RegEnumKey(Handle key, DWORD index, std::u16string* name);
DWORD RegEnumValue(Handle key, DWORD index, std::u16string* name, DWORD* type, std::vector<uint8_t>* data);
// Writes the registry file now (when one is bound); journals "registry-write: <key> flush".
DWORD RegFlushKey(Handle key);

// Change notification: a waitable handle signalled (auto-reset) by any write or delete of a value of the key,
// or also below it with `watchSubtree`, by anyone. Fault point "regnotify". Close with CloseHandle.
constexpr DWORD kRegNotifyChangeName = 0x1;
constexpr DWORD kRegNotifyChangeLastSet = 0x4;
Handle RegFindFirstChange(Handle key, bool watchSubtree, DWORD filter);
// Re-arms the notification (the signal is already consumed by the wait that saw it). Fault point "regnotify".
bool RegFindNextChange(Handle notification);

// --- Convenience on root + path (each opens the key with create semantics) ---------------------------------
// A DWORD read succeeds only for a value of exactly 4 bytes; *value is untouched otherwise.
bool RegGetDword(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* value);
bool RegSetDword(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD value);
// A string value (REG_SZ / REG_EXPAND_SZ) without its terminator; FALSE for another type.
bool RegGetString(RegRoot root, std::u16string_view path, std::u16string_view name, std::u16string* value);
bool RegSetString(RegRoot root, std::u16string_view path, std::u16string_view name, std::u16string_view value);
// Items of a REG_MULTI_SZ value.
bool RegGetMultiString(RegRoot root, std::u16string_view path, std::u16string_view name,
                       std::vector<std::u16string>* items);
bool RegSetMultiString(RegRoot root, std::u16string_view path, std::u16string_view name,
                       const std::vector<std::u16string>& items);
// Raw bytes and type of any value.
bool RegGetValue(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* type,
                 std::vector<uint8_t>* data);
bool RegSetValue(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD type,
                 const void* data, DWORD size);
bool RegDeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name);

// --- The registry file ---------------------------------------------------------------------------------------
// Merges a file into the registry (values in the file replace values of the same name). A malformed file is
// refused whole; *error (if given) then reads "<file>:<line>: <reason>". When no file is bound yet, the
// loaded file becomes the write-back file unless `bind` is false.
bool RegLoadFile(const std::string& path, std::string* error = nullptr, bool bind = true);
// Writes the whole registry to a file by atomic replace (temporary file, then rename).
bool RegSaveFile(const std::string& path);
// Makes `path` the write-back file (empty: none). Changes reach it within one second and at flush/unload.
void RegBindFile(const std::string& path);
std::string RegBoundFile();
// Writes any pending change to the bound file now.
bool RegFlushAll();

}  // namespace plat

#pragma GCC visibility pop
