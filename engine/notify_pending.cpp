// Notification parsers of subsystems that are not built yet.
//
// Each returns FALSE, so its report is not recognised: while a command waits the line becomes part of that
// command's answer, otherwise the framer logs and drops it as a whole line. When a subsystem lands, it
// defines its parser with the same signature (engine/notify.h) and its entry here is removed.

#include "engine/notify.h"

// Calls
BOOL ParseCallProgressInformation(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseExtRing(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseServiceReport(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseRemotePartyInfo(CAtResponse*, const char*&, bool) { return FALSE; }
BOOL ParseCallWaitingInfo(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseUnsolicitedSSInfo(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseIntermediateSSInfo(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseCallMeter(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseHscsdReport(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseCallEndReport(CAtResponse*, const char*&) { return FALSE; }
// Supplementary services
BOOL ParseUSSDInfo(CAtResponse*, const char*&) { return FALSE; }
// Messages
BOOL ParseMessage(CAtResponse*, const char*&, DWORD) { return FALSE; }
BOOL ParseMessageIndex(CAtResponse*, const char*&, DWORD) { return FALSE; }
// Registration and signal
BOOL ParseRegistrationStatus(CAtResponse*, const char*&, DWORD) { return FALSE; }
BOOL ParseVykSignalReport(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseSignalReport(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseNetworkTypeReport(CAtResponse*, const char*&) { return FALSE; }
// Operator selection
BOOL ParseVYKError(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseCota(CAtResponse*, const char*&) { return FALSE; }
// Packet data
BOOL ParsePcscf(CAtResponse*, const char*&) { return FALSE; }
// Network time
BOOL ParseNetworkTimeZoneReport(CAtResponse*, const char*&) { return FALSE; }
// Maker reports and fax
BOOL ParseNetworkIdentityReport(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseFaxConnectInfo(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseFaxParameters(CAtResponse*, const char*&, DWORD) { return FALSE; }
BOOL ParseFaxPageEnd(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseFaxHangup(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseFaxPageStatus(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseFaxTransmitId(CAtResponse*, const char*&) { return FALSE; }
BOOL ParseFaxPollingId(CAtResponse*, const char*&) { return FALSE; }
// Cells
BOOL Parse2GNeighbourCells(CAtResponse*, const char*&) { return FALSE; }
BOOL Parse3GNeighbourCells(CAtResponse*, const char*&) { return FALSE; }
