// SIM identity and security requests: the IMSI, the PIN state, PIN and unblocking-key entry, facility locks
// and PIN / password changes; plus the SIM state words other parts of the driver read.
//
// Every request validates the client, builds one command and queues it under its API id; it answers E_FAIL
// for a refused client or a failed queueing, E_INVALIDARG for a bad input before anything is queued, and the
// command id otherwise. Every command that may carry a PIN or password has the sensitive option, so its text
// never reaches a trace, the event log or the AT-trace client. PIN and password texts are read bounded to
// their 256-byte field and must consist of digits only (see ValidateSecret); anything else is refused.
//
// Threads: requests run on the client's thread, parse functions on the command thread. The state words are
// single atomics written without a further lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include "engine/atcmd.h"
#include "engine/pinprotect.h"
#include "ril/rilsim.h"
#include "ril/types.h"

class CRilClientHandle;

// ---- State ----------------------------------------------------------------------------------------------------

// The locked state of the last PIN-state answer (RIL_LOCKEDSTATE_*), also set from +CME ERROR 12 (3) and
// 18 (8). 0 at load.
extern std::atomic<DWORD> g_dwLastPinState;
// The PUK reset state of the radio recovery: 1 while the recovery waits for the SIM to ask for its PUK; a
// "SIM PUK" answer moves it to 2. 0 at load.
extern std::atomic<DWORD> g_dwPukResetState;
// The SIM-lock state last reported by the modem ("@SIMLOCK: "). 0 at load.
extern std::atomic<DWORD> g_dwSimLockState;
// The locked state the modem itself last reported (as g_dwLastPinState, but never replaced by the cold-boot
// READY): decides whether a PIN entry answers the SIM PIN. 0 at load and for an unknown text.
extern std::atomic<DWORD> g_dwModemPinState;

// Installs the state accessors into the response-side hooks (last PIN state, SIM-lock state) and the PIN-state
// parse of the SIM readiness query, and resets the state words. Once per driver start, before StartInit.
void InstallSimLockHooks();
void ResetSimLockState();

// ---- Requests (control codes 0x03000128 to 0x0300013C) --------------------------------------------------------

// "AT+CIMI\r", API 63; the IMSI text (256 bytes).
HRESULT RILDrv_GetImsi(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// "AT+CPIN?\r", API 64, not sensitive; the locked state (DWORD).
HRESULT RILDrv_GetPinState(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// RILENTERPININPUT: "AT+CPIN=\"<pin>\"[,\"<new pin>\"]\r", API 65.
HRESULT RILDrv_EnterPin(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// RILGETFACILITYLOCKINPUT: "AT+CLCK=\"<fac>\",2[,\"<password>\"]\r", API 66; the lock status (DWORD).
HRESULT RILDrv_GetFacilityLock(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// RILSETFACILITYLOCKINPUT: "AT+CLCK=\"<fac>\",<mode>[,\"<password>\"]\r", API 67.
HRESULT RILDrv_SetFacilityLock(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// RILCHANGEPININPUT: "AT+CPWD=..." or, with an unblocking key, "AT+CPIN=\"<puk>\",\"<new>\"[,0|1]\r", API 68.
HRESULT RILDrv_ChangePin(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// ---- Parse functions ------------------------------------------------------------------------------------------

// "[CR LF]<imsi>\r\n...": the text up to the CR (at most 255 characters) in a zeroed 256-byte block.
HRESULT ParseGetImsi(const char* rsp, void*& blob, DWORD& size);
// "[CR LF]+CPIN: <text>\r\n...": the locked state; writes "SIMState", g_dwLastPinState and reports the SIM
// state (see the source for the cold-boot rule). Also the parse of the SIM readiness query.
HRESULT ParseGetPinState(const char* rsp, void*& blob, DWORD& size);
// "[CR LF]+CLCK: <0|1>\r\n...": lock status 1 (0) or 2 (1); a class behind the status fails.
HRESULT ParseGetFacilityLock(const char* rsp, void*& blob, DWORD& size);

// ---- Helpers shared with the barring requests -----------------------------------------------------------------

// The +CLCK / +CPWD facility text of a lock facility (0: ""); null outside 0..10.
const char* LockFacilityText(DWORD facility);
// The facility text of a barring type (0: ""); null outside 0..9.
const char* BarringFacilityText(DWORD type);
// The locked state of a +CPIN text (1..16), 0 when the text is not known.
DWORD LockedStateOfText(const char* text);

// A PIN or password of an input record: the field must hold a NUL within its size bytes, and the text must
// be minLen to maxLen decimal digits. Nothing else can reach the command line inside the quotes (no quote,
// separator, line end or control character).
constexpr size_t kSecretMinLen = 4;
constexpr size_t kPinMaxLen = 8;       // SIM PIN and PIN2
constexpr size_t kCodeMaxLen = 16;     // unblocking keys and phone-lock codes
bool ValidateSecret(const char* field, size_t size, size_t maxLen);

// Whether the SIM PIN or its unblocking key is being answered (the modem last reported "SIM PIN" or "SIM
// PUK"): only then does a PIN entry replace the stored PIN, and only then does its failure clear it. A PIN2,
// PUK2 or phone-lock entry, or one while the state is not known, leaves the stored PIN alone.
bool SimPinBeingAnswered();

// Builds the command of an EnterPin input (shared with tests): text, options and whether the stored PIN is
// replaced (storePin then points into in). E_INVALIDARG for a bad text.
struct PinCommand {
    char szText[600];
    DWORD dwOptions;
    const char* storePin;
};
HRESULT ComposeEnterPin(const RILENTERPININPUT& in, PinCommand& out);
HRESULT ComposeSetFacilityLock(const RILSETFACILITYLOCKINPUT& in, PinCommand& out);
// E_FAIL for a missing text, E_INVALIDARG for a bad facility, type or text.
HRESULT ComposeChangePin(const RILCHANGEPININPUT& in, PinCommand& out);

// A copy of a request's input record (the dispatcher has checked its size; ok is false for a short or missing
// one), wiped when it goes out of scope.
template <class T>
struct SecretInput {
    T v;
    bool ok;
    SecretInput(const BYTE* in, DWORD inLen) : v{}, ok(in != nullptr && inLen >= sizeof(T))
    {
        if (ok) {
            std::memcpy(&v, in, sizeof(T));
        }
    }
    ~SecretInput() { SecureZero(&v, sizeof(v)); }
    SecretInput(const SecretInput&) = delete;
    SecretInput& operator=(const SecretInput&) = delete;
};

// Wipes a command buffer.
void WipePinCommand(PinCommand& cmd);
// Stores cmd.storePin (when set) as the PIN to enter again, queues the command for the client, wipes cmd.
// The command id, or E_FAIL (the stored PIN is then cleared when this command had replaced it).
HRESULT QueuePinCommand(CRilClientHandle* client, PinCommand& cmd, int apiId, PFN_CMD_PARSE parse);
