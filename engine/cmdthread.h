// The command thread: the only writer to the modem.
//
// CommandThread takes commands from the command queue one at a time in priority order, holds ordinary
// commands back until the ready event, answers some commands locally (workarounds that fake a modem answer),
// writes the others through the serial channel, waits for the answer that the response thread queues, probes
// a silent modem with "AT\r" (ESC CR in the second phase of a two-phase command), re-sends a bounded number of
// times, raises 0xA007 when the modem stays silent, runs the dial watcher while a dial or answer waits, applies
// the post-processing rows and hands every command to HandleRsp, which completes it.
//
// Thread contract
//   - CommandThread, SendRILCmdHandleRsp and InjectResponse run on the command thread only (asserted in debug
//     builds). Puts made on this thread never wait (engine/atcmd.h).
//   - Before each write the thread sets driver flag 0x10 and makes the command the driver's current command
//     (under the driver's current-command lock); the response thread reads both. The current command is
//     cleared, under that lock, before the command reaches HandleRsp, so no other thread ever sees a destroyed
//     command.
//   - The dial watcher (its own short-lived thread) only takes dial/answer commands off the head of the queue
//     (completing them with NO CARRIER) and sets the channel's abort flag; it writes nothing to the modem and
//     is joined before the command thread goes on.
//   - The values below are single words written on the command thread (the last error also by the response
//     thread) and read elsewhere without a lock (atomics).
//   - Every wait of this thread also ends on the driver's stop event.
#pragma once

#include <atomic>

#include "engine/atcmd.h"
#include "ril/types.h"

class CRilDriver;
class CSerialChannel;

// ---------------------------------------------------------------------------------------------------------
// Values of the command thread.

// Commands that timed out while the modem answered the probe; reset by every command answered in time.
extern std::atomic<DWORD> g_dwConsecutiveTimeouts;
// Last modem error: class in the high half (1 +EXT, 2 +CME, 3 +CMS, 4 time-out), code in the low half.
extern std::atomic<DWORD> g_dwLastError;
// The radio is switched off: commands fail with 0x81000D60 unless they carry option 0x2 or 0x1000.
extern std::atomic<BOOL> g_bRadioOff;
// A USSD request (API id 23) was sent; the mark expires 60000 ms later.
extern std::atomic<BOOL> g_fUssdMark;
extern std::atomic<DWORD> g_dwUssdMarkTick;
// Set while a barring-password change (API id 71) runs with the SBM features on: +CME ERROR 257 then maps
// to E_FAIL.
extern std::atomic<BOOL> g_fBarringPasswordMark;
// SIM file markers, armed when the matching command is written (read by the SIM file and forwarding code).
extern std::atomic<BOOL> g_fCffReadMarker;        // "AT+CRSM=176,28435,0,0"
extern std::atomic<BOOL> g_fCfisLine1ReadMarker;  // "AT+CRSM=178,28619,1,4,16"
extern std::atomic<BOOL> g_fCfisLine2ReadMarker;  // "AT+CRSM=178,28619,2,4,16"
extern std::atomic<BOOL> g_fUstReadMarker;        // "AT+CRSM=176,28472,0,0"
// Line-2 voice-mail number: the command on the wire reads it; a read of it failed before.
extern std::atomic<BOOL> g_fLine2VmnReadMarker;
extern std::atomic<BOOL> g_fLine2VmnReadFailed;
// Follow-up read of the line-2 CFIS record after the line-1 read (off; nothing turns it on).
extern std::atomic<BOOL> g_fCfisLine2FollowUp;

// Time limits of the command thread.
constexpr DWORD CMD_PROBE_WAIT_MS = 5000;          // answer to the "AT\r" probe
constexpr DWORD CMD_MAX_CONSECUTIVE_TIMEOUTS = 5;  // re-sends stop when this many stand
constexpr DWORD CMD_SIM_UNLOCK_HOLD_MS = 500;      // the next command waits this long after a SIM unlock
constexpr DWORD CMD_USSD_MARK_MS = 60000;
constexpr DWORD CMD_UNATTENDED_OWNER = 128;
constexpr DWORD CMD_UNATTENDED_MS = 1000;

// Error codes made by the command thread.
constexpr DWORD RIL_E_RADIOOFF = 0x81000D60u;      // the radio is switched off

// ---------------------------------------------------------------------------------------------------------
// The thread body (param is the CRilDriver*). Counts in at the start barrier and serves the command queue
// until the stop event is set; then destroys a command still held and posts event 0x400B. Returns 0.
DWORD CommandThread(void* param);

// Waits while the ready event is not set, letting initialisation commands (option 0x2) at the head of the
// queue through. FALSE when the stop event is set.
BOOL WaitForReadiness(CRilDriver* driver);

// Executes one command and post-processes its answer. On return the command and the response have been
// consumed by HandleRsp or destroyed (cmd is null). dataCallDropped and channelFailure are outputs.
BOOL SendRILCmdHandleRsp(CSerialChannel* channel, CRilDriver* driver, CAtCommand*& cmd, BOOL& dataCallDropped,
                         BOOL& channelFailure);

// Classifies text as if the modem had sent it and runs HandleRsp on it for cmd (locally answered commands).
BOOL InjectResponse(CRilDriver* driver, CAtCommand*& cmd, const char* text);

// ---------------------------------------------------------------------------------------------------------
// Voice-mail number records answered from the registry "VoiceMailNumber" (pure helpers).

// Builds the read answer from its template ("+CRSM: 144,0,<hex record>"): the last 28 hexadecimal characters
// become the length byte, the type of number ("91" for a leading '+', else "81"), ten BCD octets (digits
// swapped in pairs, padded with F) and "FFFF". Digits are '0'-'9', '*' and '#', with one leading '+'. Any
// other character, more than 20 digits or an empty number leaves the template unchanged (FALSE).
bool BuildVoiceMailRecord(const char* tmpl, const char16_t* number, char* out, size_t outSize);
// Reads the number from the record data of an UPDATE RECORD command text ("AT+CRSM=220,<file>,1,4,<len>,
// <hex>\r"). The data must be exactly recordBytes bytes of hexadecimal text; the number comes from its last
// 14 bytes. FALSE when the command carries no (or malformed) record data.
bool ParseVoiceMailRecord(const char* cmdText, DWORD recordBytes, char16_t* number, size_t numberChars);
