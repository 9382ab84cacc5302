// Operator selection and the current operator: the +COPS / +CPOL requests, the parses of their answers, the
// network-selection state of the last registration request and the current-operator state.
//
// Threads: request functions run on the client's thread, parse functions on the command thread. The single
// words are atomics read without a lock; the selected operator text and the saved registration command are
// guarded by a small lock of this module.
#pragma once

#include "ril/rilnet.h"
#include "ril/types.h"

#include <atomic>
#include <cstddef>

class CRilClientHandle;

// ---- Network-selection state (written by RILDrv_RegisterOnNetwork once its command is queued).
extern std::atomic<BOOL> g_fManualSelection;     // last registration used +COPS mode 1
extern std::atomic<int32_t> g_dwSelectedFormat;  // 0 long, 1 short, 2 numeric, -1 no usable name
extern std::atomic<DWORD> g_dwSelectedPlmn;      // numeric name of the last request in numeric format
extern std::atomic<int32_t> g_dwSelectedAct;     // 0 GSM, 1 GSM compact, 2 UTRAN, -1 none
// The operator text of the last non-automatic request with a name (terminated, size >= 36).
void SelectedOperator(char* buf, size_t size);
// The last registration command queued ("AT+COPS=...\r"); FALSE (buf empty) when none was.
BOOL SavedRegistrationCommand(char* buf, size_t size);

// ---- Current-operator state (written by ParseGetCurrentOperator).
extern std::atomic<DWORD> g_dwCurrentPlmn;
// The long name of the last answer whose long name was not empty (terminated, size >= 32).
void CurrentOperatorName(char* buf, size_t size);

// ---- Operator-name composition and the other features the operator answer leans on. Defaults: no lookup,
// operator-name data not ready, nothing for the context policy, manual selection allowed.
struct OperatorHooks {
    // Fills the names of a record from its numeric name (list entries).
    void (*LookupOperatorName)(RILOPERATORNAMES* names);
    // The operator-name data of the SIM is loaded and free (the long name can be composed).
    BOOL (*OperatorNameDataReady)();
    // Composes the long name of the current operator for the location area code.
    void (*ComposeLongOperatorName)(RILOPERATORNAMES* names, DWORD lac);
    // The multi-context policy for the access technology and numeric code of the current operator.
    void (*ApplyContextPolicy)(DWORD act, DWORD plmn);
    // The SIM's service profile forbids manual network selection.
    BOOL (*ManualSelectionForbidden)();
    // The own number read from the SIM (the subscriber-number answer).
    void (*SaveOwnerNumber)(const char* number);
};
extern OperatorHooks g_operatorHooks;
OperatorHooks DefaultOperatorHooks();

// ---- Requests (in: the request's input record as the request table checked it).
HRESULT RILDrv_GetSubscriberNumbers(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_GetOperatorList(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_GetPreferredOperatorList(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_AddPreferredOperator(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_RemovePreferredOperator(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_GetCurrentOperator(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_RegisterOnNetwork(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_UnregisterFromNetwork(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// ---- Parses.
// "+CNUM: "alpha","number",type[,speed,service[,itc]]\r\n..." into an array of RILSUBSCRIBERINFO.
HRESULT ParseGetSubscriberNumbers(const char* rsp, void*& blob, DWORD& size);
// "+COPS: (1,"Long","Short","20201",2),...,,(0-4),(0-2)\r\n" into an array of RILOPERATORINFO.
HRESULT ParseGetOperatorList(const char* rsp, void*& blob, DWORD& size);
// "+CPOL: 1,2,"20201",1,0,1\r\n..." into an array of RILOPERATORINFO.
HRESULT ParseGetPreferredOperatorList(const char* rsp, void*& blob, DWORD& size);
// "+COPS: 0,2,"20201",2\r\n" into one RILOPERATORNAMES; also the current-operator state, the icon values
// and their broadcasts. 0x8100065A when the modem has no operator.
HRESULT ParseGetCurrentOperator(const char* rsp, void*& blob, DWORD& size);

// An operator text that a client may place inside the quotes of an AT command: terminated within width,
// no control characters (below 0x20, 0x7F), '"', ';' or '\'; numeric=true requires 1 to 15 decimal digits.
bool OperatorTextAllowed(const char* field, size_t width, bool numeric);

constexpr HRESULT RIL_E_NOOPERATOR = static_cast<HRESULT>(0x8100065Au);

// Resets the state and installs the hooks of the engine, the post-processing and the driver frame. Driver
// start.
void InstallOperatorHooks();
// Every value above back to its load value (driver start, tests).
void ResetOperatorState();
