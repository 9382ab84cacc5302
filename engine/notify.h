// Unsolicited result dispatch.
//
// ParseNotification is the first recogniser the framer (engine/response.h) applies to every piece of modem
// text, solicited or not. It looks for a known prefix at the cursor, hands the rest of the line to the row's
// handler (a feature parser or an inline rule), decides whether the device must be woken and reports how many
// bytes it consumed. It also recognises the numeric result codes and the +CME / +CMS / +EXT ERROR lines, which
// then answer the outstanding command. The broadcast of what it classified happens in HandleRxData.
//
// The dispatch table has one row per prefix: how the row matches, its literal, its handler, the notification
// code it passes, the default wake decision and what must follow the handled text. Prefix rows are tried
// first, in table order; the rows that match "anywhere" run only when no prefix row claims the line, so that
// a banner or an error line further on never swallows a report in front of it.
//
// A feature parser receives the response and the cursor just behind the prefix, parses the rest of its line
// (up to, not including, the line end unless stated), sets the response's kind (the notification code), its
// data and the unsolicited flag, may set the handled or the drop flag, and returns TRUE when the line was its
// own. It never sends a command and waits: it queues one without waiting. Parsers whose subsystem is not built
// yet are defined in engine/notify_pending.cpp and leave the line unhandled.
//
// Thread contract
//   - ParseNotification and every handler run on the response thread only (the command thread also runs the
//     classification on its locally made answers, whose texts never carry an unsolicited prefix).
//   - The wake flag and the held toolkit notifications are the response thread's. The PDP bookkeeping is
//     changed under g_csPdpOrder (driver/rilhand.h); the slot states are atomics that the command thread also
//     writes. The toolkit-ready mark is set by the request thread of control code 0x03000330.
#pragma once

#include "ril/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class CRilDriver;
class CAtResponse;
struct NotifyRow;

// ---------------------------------------------------------------------------------------------------------------
// The dispatcher

// How the framer asks, and what it learns besides the result.
struct NotifyScan {
    // in: rows that match "anywhere" look only at the first line (through its CR LF, or the whole text when
    // it has none). The framer asks so while no command waits: earlier lines are then nobody's answer.
    bool fFirstLineOnly = false;
    // out: a row matching at the cursor claimed the text (its handler may still have declined it).
    bool fClaimed = false;
};

// Classifies the text of rsp from its parse position (an optional leading CR LF is skipped first). TRUE when a
// row accepted it; consumed is then the number of bytes from the start of the text that belong to it.
BOOL ParseNotification(CAtResponse* rsp, DWORD& consumed, NotifyScan* scan = nullptr);

// One call of a row's handler.
struct NotifyCall {
    CAtResponse* rsp;
    const char* cur;         // in: just behind the prefix (or at the number / at the found text); out: the end
    const NotifyRow* row;
    bool fWake;              // starts as the row's default; a handler that must not wake clears it
    bool fSkipTextEvent;     // the handler posted its own event (USSD): no event 13
    bool fSkipEndTest;       // the handler consumed its own line end (or deliberately none)
};
using PFN_NOTIFY_HANDLER = BOOL (*)(NotifyCall& call);

enum class NotifyMatch : DWORD {
    Prefix = 0,     // the text at the cursor starts with the literal
    Anywhere = 1,   // the literal occurs at or after the cursor
    Number = 2,     // a decimal number at the cursor (the numeric result codes)
};
enum class NotifyEnd : DWORD {
    LineStart = 0,  // CR LF must follow the handled text (MatchLineStart), and is consumed
    Cr = 1,         // a CR must follow the handled text, and is consumed
    Handler = 2,    // the handler consumed its own end
};
struct NotifyRow {
    NotifyMatch match;
    const char* literal;     // null for Number
    PFN_NOTIFY_HANDLER handler;
    DWORD dwCode;            // the notification code handed to the parser (0 when none)
    bool fWakes;             // default wake decision
    NotifyEnd end;
    const char* name;        // short name for traces and tests
};
// The table in matching order; count receives its length.
const NotifyRow* NotificationTable(size_t& count);

// The wake flag of the last ParseNotification call (tests).
bool LastNotificationWoke();

// ---------------------------------------------------------------------------------------------------------------
// Held toolkit notifications (proactive commands that arrive before the toolkit client is ready).

constexpr DWORD NOTIFY_MAX_HELD_TOOLKIT = 3;
// The toolkit client is ready (control code 0x03000330); held notifications are released by the next
// HandleRxData call.
void SetToolkitClientReady(bool ready);
bool ToolkitClientReady();
DWORD HeldToolkitCount();
// Broadcasts every held notification (oldest first) and frees it. Response thread.
void ReleaseHeldToolkitNotifications(CRilDriver* driver);
// Frees every held notification (shutdown, tests).
void FreeHeldToolkitNotifications();

// ---------------------------------------------------------------------------------------------------------------
// Packet-data bookkeeping that the reports "+PCD: ", "+PDP_ACTIVATED", "+PDP_DEACTIVATED" and the PDP answer
// rules keep.

constexpr DWORD PDP_SLOTS = 4;               // slot table entries 0..3
constexpr DWORD PDP_COUNTED_CIDS = 3;        // contexts 1..3 are counted, masked and ordered
constexpr DWORD PDP_SLOT_IDLE = 0;
constexpr DWORD PDP_SLOT_ACTIVE = 3;
constexpr DWORD PDP_SLOT_COMMAND_SENT = 4;

DWORD PdpSlotState(DWORD slot);              // 0 for a slot outside the table
void SetPdpSlotState(DWORD slot, DWORD state);
DWORD PdpSlotTick(DWORD slot);
// A PDP command for slot is about to be written: store the tick; state 3 becomes 4.
void PdpSlotCommandSent(DWORD slot);
// Active contexts among cids 1..3, and the bit mask of active cids (bit cid - 1).
DWORD PdpActiveCount();
DWORD PdpActiveMask();
// Activation order counter of cid 1..3 (0: not active; 1: most recent).
DWORD PdpOrderCounter(DWORD cid);
// Arms a deactivation waiter: when the active count falls to target, event (a platform event handle) is set
// and the waiter disarmed.
void ArmPdpDeactivationWaiter(DWORD target, void* event);
void DisarmPdpDeactivationWaiter();
// The event set for ordered deactivation (when "DeactPDPwithOrder" is on); null for none.
void SetPdpOrderedDeactivationEvent(void* event);
// Everything back to idle (start-up, tests).
void ResetPdpBookkeeping();

// ---------------------------------------------------------------------------------------------------------------
// Other state of the dispatcher.

// The last "FATAL:" text of the modem (at most 259 characters and the terminator).
constexpr DWORD NOTIFY_FATAL_TEXT_CHARS = 260;
void LastFatalText(char* buf, size_t size);
// The first +CMT was seen (the wake exception of "EnableTavroWapPush").
bool FirstCmtSeen();
// +CME ERROR 30 completes the command with OK once (the fake-error workaround of the current-operator query).
void SetFakeCmeError30ToOk(bool pending);
bool FakeCmeError30ToOkPending();
// Tests: all dispatcher state back to its load value.
void ResetNotifyState();

// ---------------------------------------------------------------------------------------------------------------
// Feature notification parsers called by the table. Each gets the response and the cursor behind its prefix;
// on TRUE the cursor is behind the parsed text. Parsers of subsystems not built yet live in
// engine/notify_pending.cpp (they return FALSE).

// Calls
BOOL ParseCallProgressInformation(CAtResponse* rsp, const char*& cur);          // "%CPI: "
BOOL ParseExtRing(CAtResponse* rsp, const char*& cur);                          // "+CRING: "
BOOL ParseServiceReport(CAtResponse* rsp, const char*& cur);                    // "+CR: "
BOOL ParseRemotePartyInfo(CAtResponse* rsp, const char*& cur, bool connectedLine);  // "+CLIP: ", "+COLP: "
BOOL ParseCallWaitingInfo(CAtResponse* rsp, const char*& cur);                  // "+CCWA: "
BOOL ParseUnsolicitedSSInfo(CAtResponse* rsp, const char*& cur);                // "+CSSU: "
BOOL ParseIntermediateSSInfo(CAtResponse* rsp, const char*& cur);               // "+CSSI: "
BOOL ParseCallMeter(CAtResponse* rsp, const char*& cur);                        // "+CCCM: "
BOOL ParseHscsdReport(CAtResponse* rsp, const char*& cur);                      // "+CHSR: "
BOOL ParseCallEndReport(CAtResponse* rsp, const char*& cur);                    // "@VYKDIS: "
// Supplementary services
BOOL ParseUSSDInfo(CAtResponse* rsp, const char*& cur);                         // "+CUSD: "
// Messages (code: 0x00020001 +CMT, 0x00020002 +CBM, 0x00020003 +CDS; 0x00020007/8/9 the index reports)
BOOL ParseMessage(CAtResponse* rsp, const char*& cur, DWORD code);
BOOL ParseMessageIndex(CAtResponse* rsp, const char*& cur, DWORD code);
// TRUE once after a ParseMessage whose message must not switch the device on (a push-to-talk message).
bool SmsTakeNoWake();
// Registration and signal (code: 0x00040001 +CREG, 0x00040004 +CGREG; cur on the status number)
BOOL ParseRegistrationStatus(CAtResponse* rsp, const char*& cur, DWORD code);
BOOL ParseVykSignalReport(CAtResponse* rsp, const char*& cur);                  // "@VYKCSQ: "
BOOL ParseSignalReport(CAtResponse* rsp, const char*& cur);                     // "%CSQ: "
BOOL ParseNetworkTypeReport(CAtResponse* rsp, const char*& cur);                // "+PSRABHS: "
// Operator selection
BOOL ParseVYKError(CAtResponse* rsp, const char*& cur);                         // "+VYKerror: "
BOOL ParseCota(CAtResponse* rsp, const char*& cur);                             // "+COTA: "
// Packet data
BOOL ParsePcscf(CAtResponse* rsp, const char*& cur);                            // "+PCSCF: "
// Network time
BOOL ParseNetworkTimeZoneReport(CAtResponse* rsp, const char*& cur);            // "+VYKCTZV: "
// Maker reports
BOOL ParseNetworkIdentityReport(CAtResponse* rsp, const char*& cur);            // "+VYKCNIV: "
BOOL ParseFaxConnectInfo(CAtResponse* rsp, const char*& cur);                   // "+FCI:"
BOOL ParseFaxParameters(CAtResponse* rsp, const char*& cur, DWORD code);        // "+FIS:" / "+FCS:"
BOOL ParseFaxPageEnd(CAtResponse* rsp, const char*& cur);                       // "+FET:"
BOOL ParseFaxHangup(CAtResponse* rsp, const char*& cur);                        // "+FHS:"
BOOL ParseFaxPageStatus(CAtResponse* rsp, const char*& cur);                    // "+FPS:"
BOOL ParseFaxTransmitId(CAtResponse* rsp, const char*& cur);                    // "+FTI:"
BOOL ParseFaxPollingId(CAtResponse* rsp, const char*& cur);                     // "+FPI:"
// Cells
BOOL Parse2GNeighbourCells(CAtResponse* rsp, const char*& cur);                 // "+2GNCELL: "
BOOL Parse3GNeighbourCells(CAtResponse* rsp, const char*& cur);                 // "+3GNCELL: "
