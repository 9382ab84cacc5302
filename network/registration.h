// Circuit- and packet-switched registration: the unsolicited "+CREG: " / "+CGREG: " reports, the answers to
// "AT+CREG?", the registration request, the system-type report "+PSRABHS: " and the state the rest of the
// driver reads (current statuses, location, network type).
//
// Threads: the report parsers run on the response thread, the parse functions on the command thread. Every
// state word is a single atomic written by one of them and read by the others without a lock.
#pragma once

#include "ril/types.h"

#include <atomic>

class CAtResponse;
class CRilClientHandle;

// Current circuit and packet registration (platform values, taken from unsolicited reports and the broadcast
// refresh only; 0 at start).
extern std::atomic<DWORD> g_dwRegStatus;
extern std::atomic<DWORD> g_dwGPRSRegStatus;
// Location area code of the last report that carried one; the location pair of the last report, query answer
// or location refresh that carried one.
extern std::atomic<DWORD> g_dwLac;
extern std::atomic<DWORD> g_dwCellLac;
extern std::atomic<DWORD> g_dwCellId;
// Access technology of the serving network (written by the operator answer and by "+PSRABHS: ").
extern std::atomic<DWORD> g_dwNetworkType;
// The shell's network icon type (written by operator selection).
extern std::atomic<DWORD> g_dwSysIcon;
// The fake-error workaround of the current-operator query is armed (cleared on registration).
extern std::atomic<BOOL> g_bResponseCMEError;
// Location updates are delivered as 0x00040008 (set by a device-specific request).
extern std::atomic<BOOL> g_fLocationUpdates;

// Modem value of +CREG / +CGREG to the platform's registration status.
DWORD MapRegistrationStatus(DWORD modemValue);
// "Cellular System Available" bits of a registered network for a network type.
DWORD CellularSystemBits(DWORD networkType);

// Request 0x0300003C: "AT+CREG?" answered with the DWORD status.
HRESULT RILDrv_GetRegistrationStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT ParseGetRegistrationStatus(const char* rsp, void*& blob, DWORD& size);
// Internal "AT+CREG?" parses: the re-query after a malformed report (broadcasts the status), the broadcast
// refresh of the polling thread, and the location refresh after notifications are enabled again.
HRESULT ParseRegistrationRequery(const char* rsp, void*& blob, DWORD& size);
HRESULT ParseRegistrationBroadcastRefresh(const char* rsp, void*& blob, DWORD& size);
HRESULT ParseRegistrationLocationRefresh(const char* rsp, void*& blob, DWORD& size);

// Radio restart: from now on the first transient +CREG of each kind and every +CGREG are hidden until a
// report of another kind ends the restart; also arms the restart window of the maker's signal report.
void BeginRegistrationRestart();
bool RegistrationRestartInProgress();
// A +CGREG is being hidden while a packet context is up ("EnableSkipCGREG").
bool CgregSkipActive();

// The network LED event for the current circuit status (0x80001 registered, 0x80000 otherwise), sent to "LED1:".
void UpdateNetworkLed();

// The statuses last handed to clients (circuit, packet).
DWORD LastReportedRegStatus(bool packet);

// Installs the registration and signal hooks of the engine. Driver start.
void InstallNetworkHooks();
// Everything back to its load value (driver start, tests).
void ResetNetworkState();

// Query bookkeeping words (tests): query pending, unsolicited report seen.
bool RegistrationQueryPending();
bool RegistrationReportSeen();
