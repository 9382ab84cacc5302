// Notification parsers of subsystems that are not built yet.
//
// Each returns FALSE, so its report is not recognised: while a command waits the line becomes part of that
// command's answer, otherwise the framer logs and drops it as a whole line. The definitions are weak: a
// subsystem that defines its parser with the same signature (engine/notify.h) replaces the one here, and its
// entry here is then removed.

#include "engine/notify.h"

#define RIL_PENDING_PARSER __attribute__((weak))

// Supplementary services
RIL_PENDING_PARSER BOOL ParseUSSDInfo(CAtResponse*, const char*&) { return FALSE; }
// Messages
RIL_PENDING_PARSER BOOL ParseMessage(CAtResponse*, const char*&, DWORD) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseMessageIndex(CAtResponse*, const char*&, DWORD) { return FALSE; }
// Registration and signal
RIL_PENDING_PARSER BOOL ParseRegistrationStatus(CAtResponse*, const char*&, DWORD) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseVykSignalReport(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseSignalReport(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseNetworkTypeReport(CAtResponse*, const char*&) { return FALSE; }
// Operator selection
RIL_PENDING_PARSER BOOL ParseVYKError(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseCota(CAtResponse*, const char*&) { return FALSE; }
// Packet data
RIL_PENDING_PARSER BOOL ParsePcscf(CAtResponse*, const char*&) { return FALSE; }
// Network time
RIL_PENDING_PARSER BOOL ParseNetworkTimeZoneReport(CAtResponse*, const char*&) { return FALSE; }
// Maker reports and fax
RIL_PENDING_PARSER BOOL ParseNetworkIdentityReport(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseFaxConnectInfo(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseFaxParameters(CAtResponse*, const char*&, DWORD) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseFaxPageEnd(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseFaxHangup(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseFaxPageStatus(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseFaxTransmitId(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL ParseFaxPollingId(CAtResponse*, const char*&) { return FALSE; }
// Cells
RIL_PENDING_PARSER BOOL Parse2GNeighbourCells(CAtResponse*, const char*&) { return FALSE; }
RIL_PENDING_PARSER BOOL Parse3GNeighbourCells(CAtResponse*, const char*&) { return FALSE; }
