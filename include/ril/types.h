// Basic types of the driver's public interface. Every record that crosses the client boundary is built from
// these fixed-width types: little-endian, no pointers, no size_t, no wchar_t.
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using BYTE = uint8_t;
using WCHAR = char16_t;
using DWORD_PTR = uintptr_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define RIL_EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(DWORD) == 4 && sizeof(BOOL) == 4 && sizeof(HRESULT) == 4 && sizeof(WCHAR) == 2);
