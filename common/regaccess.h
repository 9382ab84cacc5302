// Registry access rules used for every driver setting.
//
// Each operation opens its key with create semantics (a missing key is created) and closes it before it
// returns, also for reads. A DWORD read counts only a value of exactly 4 bytes (of any type) and leaves the
// caller's variable untouched otherwise, so every variable holds its default before it is read. String reads
// are bounded and always terminate the buffer. Thread-safe (the platform registry is).
//
// Switches: settings name their own rule. IsOne is "on only when the value equals 1", IsNonZero "on when
// present and non-zero"; a variable that was not read keeps its default (0 for a switch that defaults off).
//     DWORD dw = 0;
//     ReadRegistryDword(kHKLM, u"Drivers\\BuiltIn\\RIL", u"EnableFastDormancy", &dw);
//     g_fFastDormancy = IsOne(dw);
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/plat_registry.h"
#include "ril/types.h"

constexpr plat::RegRoot kHKLM = plat::RegRoot::LocalMachine;
constexpr plat::RegRoot kHKCU = plat::RegRoot::CurrentUser;

// Succeeds only when the value exists with exactly 4 bytes of data; only then *value is stored. A null value
// pointer fails.
bool ReadRegistryDword(plat::RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* value);

// Reads at most capacity * 2 bytes into buf and terminates it: behind the data read, and always in its last
// character. Fails when the value is missing or does not fit (buf then keeps its content, apart from the NUL in
// its last character). A null buf or a capacity of 0 fails.
bool ReadRegistryString(plat::RegRoot root, std::u16string_view path, std::u16string_view name, char16_t* buf,
                        size_t capacity);

// ReadRegistryDword, then *flag = 1 for a non-zero value and 0 for zero; untouched when the read fails.
bool ReadRegistryFlag(plat::RegRoot root, std::u16string_view path, std::u16string_view name, BYTE* flag);

// Stores a REG_DWORD of 4 bytes, creating the key when needed.
bool WriteRegistryDword(plat::RegRoot root, std::u16string_view path, std::u16string_view name, DWORD value);

// Stores a REG_SZ including its terminator, creating the key when needed. A null text fails.
bool WriteRegistryString(plat::RegRoot root, std::u16string_view path, std::u16string_view name,
                         const char16_t* text);

// Switch tests.
constexpr bool IsOne(DWORD value)
{
    return value == 1;
}
constexpr bool IsNonZero(DWORD value)
{
    return value != 0;
}

// Reads a switch that defaults off and applies the named rule.
bool ReadSwitchIsOne(plat::RegRoot root, std::u16string_view path, std::u16string_view name);
bool ReadSwitchIsNonZero(plat::RegRoot root, std::u16string_view path, std::u16string_view name);
