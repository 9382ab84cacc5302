// Response post-processing: the steps HandleRsp (engine/handlersp.h) runs at its three hook points, and the
// driver-wide state they keep.
//
//   Before the parse (hook A): event-log trace of commands without a parse function, the outcome of the
//     final initialisation command, an accepted PIN (SIM unlocked, SMS service, network registration after a
//     PUK entered in the dialer), parking of commands that failed on a locked SIM, the re-initialisation
//     after the radio came back, hang-up results, the voice-mail alpha identifier request.
//   After the parse (hook B): the internal IMSI read (test SIM, IMSI prefix, SIM-change check, home
//     network), the refused call swap while a call waits, the SIM-readiness commands (which end here, without
//     a completion).
//   Before the completion (hook C): SIM-error reports, the radio flag of the equipment-state query, registry
//     mirrors (LEDCount, MuteCount, LastCLIR, UDU/UD), per-operator and per-modem rewrites (voice-mail file
//     answers, line-2 message waiting byte, call barring), the forwarding-indicator record, card-reader
//     entry, the USSD-cancel broadcast.
//
// InstallPostProcessingHooks() puts the three steps into g_rspHooks and the state accessors this module owns
// into the command-thread, start-up and response-side hook tables. Call it once per driver start, before
// StartInit (it also resets the state below to its load-time values).
//
// Features that are wired in separately are reached through g_postHooks (listed in one place below); each
// default does the least that keeps a command moving.
//
// Threads: every step runs on the command thread, one command at a time, so the state needs no lock of its
// own. Values that other threads read are atomics; the IMSI prefix is a short text read under its own lock.
// Follow-up commands are queued with the QueueInternalCmd family, which never blocks on the command thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/atcmd.h"
#include "engine/hooks.h"
#include "platform/plat_base.h"
#include "ril/types.h"

class CRilDriver;
class CAtCommand;
class CAtResponse;

// ---- Driver-wide state owned here ------------------------------------------------------------------------

// A command with option 0x400 (the final initialisation command) completed at least once (read by the
// radio restart: a later modem banner then means the modem rebooted).
extern std::atomic<BOOL> g_fInitCompletedOnce;
// The SIM-change check ran in this driver lifetime; it found the stored IMSI prefix equal to the current one.
extern std::atomic<BOOL> g_fSimChangeDone;
extern std::atomic<BOOL> g_fSameSim;
// "HKSIMWorkaround" is on and the IMSI begins "45404800": operator selection reports 45403 for 45404.
extern std::atomic<BOOL> g_fImsiPrefixWorkaround;
// Last known state (TRUE enabled) of the barring facilities "AO", "OI", "OX", "AI", "IR".
extern std::atomic<BOOL> g_fCbAO, g_fCbOI, g_fCbOX, g_fCbAI, g_fCbIR;
// Unconditional-forwarding indicator mirrors shared with SIM file access and call forwarding: the CPHS
// forwarding flags byte (0x55 none, 0x5A line 1, 0xA5 line 2, 0xAA both) and the status bytes of the two
// forwarding indication records (bit 0 = forwarding active).
extern std::atomic<BYTE> g_bCFFBackup;
extern std::atomic<BYTE> g_bCFISBackup;
extern std::atomic<BYTE> g_bCFISLine2Backup;
// The command thread armed the forwarding-indicator record for the record-status command it is sending;
// the record step ran (from then on the command thread emulates the 2G forwarding indication file).
extern std::atomic<BOOL> g_fCfuQueryArmed;
extern std::atomic<BOOL> g_fCfuRecordDone;
// SIM access (card-reader) mode is on: set when the card-reader entry command succeeds, cleared by the
// "+CRREADY" report.
extern std::atomic<BOOL> g_fCardReaderMode;
// Voice-mail alpha identifier read requested for line 1 or 2 (the mailbox record read that follows an OK of
// API id 136 or 137).
extern std::atomic<DWORD> g_dwVmailAlphaLine;
extern std::atomic<BOOL> g_fVmailAlphaPending;
// The SIM of that generation has its mailbox number file (1 at load; cleared when its record-status query
// failed and a fixed answer was made up for it). Read by the command thread's voice-mail rule.
extern std::atomic<BOOL> g_fVmail2GFilePresent;
extern std::atomic<BOOL> g_fVmail3GFilePresent;

// The first 7 characters of the IMSI as last read (g_szImsiPrefix; empty before the first read).
constexpr size_t IMSI_PREFIX_CHARS = 7;
std::string ImsiPrefix();
bool ImsiPrefixBeginsWith(std::string_view prefix);
// Replaces the prefix with the first 7 characters of text.
void SetImsiPrefix(std::string_view text);

// The auto-reset event "NetworkAcailable" (set when the phone camps on a network), created the first time
// the forwarding-indicator record needs it; null before.
plat::Handle NetworkAvailableEvent();

// Card-reader mode ends ("+CRREADY").
void LeaveCardReaderMode();

// ---- Hooks into features wired in separately ---------------------------------------------------------------

// The network-selection state of the last registration request.
struct NetworkSelectionState {
    BOOL fManual = FALSE;          // +COPS mode 1
    int32_t nFormat = -1;          // 0 long, 1 short, 2 numeric, -1 no usable name
    int32_t nAct = -1;             // access technology, -1 none
    char szOperator[36] = {};      // operator text (terminated)
};

struct PostHooks {
    // Short messages: queue the outgoing-message service setting ("AT+CGSMS=<SMSService>"). The default
    // reads "SMSService" (or the load-time defaults) and queues it.
    void (*SelectSmsService)();
    // Operator selection: the network-selection state of the last registration request. Default: automatic.
    void (*GetNetworkSelection)(NetworkSelectionState* state);
    // Test-SIM detection: called with every IMSI read. Default: nothing.
    void (*CheckTestSim)(const char* imsi);
    // Operator names: home-network lookup of the IMSI in the operator table. Default: nothing.
    void (*CheckPLMNInTable)(const char* imsi);
    // Call notifications: a waiting call exists. Default: g_fWaitingCallPresent.
    BOOL (*WaitingCallPresent)();
    // Emergency numbers: the emergency-number file query ended with `error` (the no-SIM fallback lists for
    // a SIM failure). Default: nothing.
    void (*EccQueryFailed)(DWORD error);
    // SIM file access: parse of a record-status answer ("+CRSM: 144,0,<file description>") into the 20-byte
    // record-status record. Default: DecodeRecordStatusAnswer.
    PFN_CMD_PARSE ParseGetSimRecordStatus;
    // SIM file access: the SIM is a USIM. Default: SIM type 2 or 3.
    BOOL (*IsUsim)();
    // Maker notifications: the last SIM-lock state seen (g_bSimLockState). Default: 0.
    DWORD (*SimLockState)();
    // Call forwarding: start the thread that queries the unconditional-forwarding state. Default: FALSE
    // (nothing started).
    BOOL (*StartCfuStateQuery)();
};

extern PostHooks g_postHooks;
PostHooks DefaultPostHooks();

// ---- The steps ---------------------------------------------------------------------------------------------

// Hook A, B and C of HandleRsp (installed into g_rspHooks).
RspHookResult PostProcessBeforeParse(CRilDriver* driver, CAtCommand*& cmd, CAtResponse*& rsp, BOOL& hungUp,
                                     BOOL& radioOff);
RspHookResult PostProcessAfterParse(CRilDriver* driver, CAtCommand*& cmd, CAtResponse*& rsp, BOOL& hungUp,
                                    BOOL& radioOff);
void PostProcessBeforeComplete(CRilDriver* driver, CAtCommand* cmd, CAtResponse* rsp, BOOL& hungUp,
                               BOOL& radioOff);

// Installs the steps and the state accessors (g_rspHooks A/B/C; g_cmdHooks CfisEmulationOn, ArmCfuQuery,
// CfisLineState, CffByte, VmailFilePresent; g_lifeHooks CardReaderModeOn; g_rxHooks SetSapReady, chained to
// the hook installed before) and resets the state.
void InstallPostProcessingHooks();
// Every value above back to its load-time state.
void ResetPostProcessingState();

// ---- Pure helpers ------------------------------------------------------------------------------------------

// The IMSI of an "AT+CIMI" answer: an optional CR LF, then 6 to 15 decimal digits up to a CR.
//   "001010123456789\r\n0\r"
// FALSE (out untouched) for anything else; out must hold 16 characters.
bool ExtractImsi(const char* text, char* out, size_t size);

// The CPHS forwarding flags byte for a stored forwarding state 0..3 (0x55, 0x5A, 0xA5, 0xAA).
BYTE CffByteForState(DWORD state);

// Record-status answer of a GET RESPONSE: "+CRSM: <sw1>,<sw2>[,<hex file description>]" and a line end.
//   "+CRSM: 144,0,000000306F17040011F44401020118\r\n0\r"   (a linear fixed file of 2 records of 24 bytes)
// Gives the 20-byte record {20, mask, type, items, size}: for an elementary file byte 13 is the structure (0
// or 2 transparent, size = bytes 2-3; 1 linear fixed, 3 cyclic: items = file size / record length, size =
// byte 14), otherwise byte 6 is the kind (1 master file, 2 dedicated file). Status words that are an error
// give that error; a malformed answer E_FAIL; a record length of 0 success without a record.
HRESULT DecodeRecordStatusAnswer(const char* rsp, void*& blob, DWORD& size);

// The default of PostHooks::SelectSmsService.
void SelectSmsServiceDefault();
