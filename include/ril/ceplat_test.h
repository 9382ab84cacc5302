// Test and host API of the platform layer (libceplat.so), with C linkage.
//
// Keys are written "HKLM\Software\Microsoft\RIL" (roots HKLM, HKCU, or spelled out as HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER); texts are UTF-8; results are 1 for success or found, 0 otherwise. Writes made through
// this API act like another platform component: they fire registry change notifications but are not
// journalled as the driver's own writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CEPLAT_TEST_API __attribute__((visibility("default")))

CEPLAT_TEST_API int CePlat_RegSetDword(const char* key, const char* name, uint32_t value);
// Only an exactly 4-byte value is read.
CEPLAT_TEST_API int CePlat_RegGetDword(const char* key, const char* name, uint32_t* value);
CEPLAT_TEST_API int CePlat_RegSetString(const char* key, const char* name, const char* utf8);
CEPLAT_TEST_API int CePlat_RegGetString(const char* key, const char* name, char* utf8, size_t size);
CEPLAT_TEST_API int CePlat_RegSetBinary(const char* key, const char* name, const void* data, size_t size);
CEPLAT_TEST_API int CePlat_RegGetBinary(const char* key, const char* name, void* data, size_t size, size_t* got);
CEPLAT_TEST_API int CePlat_RegDeleteValue(const char* key, const char* name);
// Merges the file into the current registry (values in the file replace values of the same name).
CEPLAT_TEST_API int CePlat_RegLoadFile(const char* path);
CEPLAT_TEST_API int CePlat_RegSaveFile(const char* path);
CEPLAT_TEST_API int CePlat_MapDevice(const char* ceName, const char* hostPath);
// Oldest complete lines that fit (each ended by '\n'), removed from the journal; returns the bytes written
// (a terminating NUL is added when there is room).
CEPLAT_TEST_API size_t CePlat_JournalTake(char* buf, size_t size);
CEPLAT_TEST_API void CePlat_SetTimeScale(uint32_t factor);
// As another platform component would.
CEPLAT_TEST_API int CePlat_SetNamedEvent(const char* name);
// 1 set, 0 reset, -1 no such event.
CEPLAT_TEST_API int CePlat_NamedEventState(const char* name);
// The 4096-byte block.
CEPLAT_TEST_API void* CePlat_SharedPage(void);
// Virtual clock.
CEPLAT_TEST_API int CePlat_SetUtcTime(int year, int month, int day, int hour, int minute, int second);
// Moves the virtual wall clock (not the tick) forward.
CEPLAT_TEST_API int CePlat_AdvanceClock(uint32_t ms);
// year, month, day, hour, minute, second
CEPLAT_TEST_API int CePlat_GetUtcTime(int* fields6);
CEPLAT_TEST_API int CePlat_SetTimeZone(int32_t bias, int32_t standardBias, int32_t daylightBias,
                                       int daylightInEffect);
// As the power manager.
CEPLAT_TEST_API int CePlat_PostPowerNotification(uint32_t kind, uint32_t flags, const char* stateName);

#ifdef __cplusplus
}
#endif
