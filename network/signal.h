// Signal quality: the "AT+CSQ" request, the "%CSQ: " and "@VYKCSQ: " reports and the persistent signal record
// that the engine re-sends behind every registration notification.
//
// Threads: the report parsers run on the response thread, the request parse on the command thread; the
// persistent record is guarded by its own lock.
#pragma once

#include "ril/rilnet.h"
#include "ril/types.h"

#include <cstddef>

class CRilClientHandle;

// Fills rec from "<rssi>,<ber>" at cur (rssi below 100). FALSE when malformed; rest is behind the ber.
bool ParseSignalValues(const char* cur, RILSIGNALQUALITY& rec, const char*& rest);
// The strength in dBm of a +CSQ rssi value (-1 for 99) and the bit error rate of a ber value (-1 unknown).
int32_t SignalStrengthFromRssi(DWORD rssi);
int32_t BitErrorRateFromBer(DWORD ber);
// Bar count (0..4) of a +CSQ rssi value, and the rssi a bar count stands for.
DWORD SignalBarsFromRssi(DWORD rssi);
DWORD RssiFromSignalBars(DWORD bars);

// Request 0x0300019C: "AT+CSQ" answered with the 32-byte signal record.
HRESULT RILDrv_GetSignalQuality(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT ParseGetSignalQuality(const char* rsp, void*& blob, DWORD& size);

// The text of the last signal answer (at most 128 characters, terminated).
void LastSignalText(char* buf, size_t size);
// The persistent signal record once a report filled it.
bool CachedSignalRecord(void* rec, DWORD size);
// The rssi last derived from a maker signal report (99 unknown).
DWORD LastCsqRssi();
// The restart window of the maker's signal report is armed (radio restart).
void ArmSignalRestartWindow();
// Back to load values (driver start, tests).
void ResetSignalState();
