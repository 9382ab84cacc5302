// Request dispatch: RIL_IOControl answers the driver-level codes itself and routes every request code through
// one table of rows {code, API id, input rule, request function}.
//
// Request function contract: HRESULT fn(client, in, inLen). The dispatcher has already checked the row's input
// rule; the function must never read past inLen, validates the client first (ValidateClient, E_FAIL when
// refused), decodes its input record, queues its command and returns the command id, or an error HRESULT. The
// dispatcher writes the 32-bit result at the start of the output buffer and reports 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ril/ril.h"
#include "ril/types.h"

class CRilClientHandle;

using PFN_RILDRV_REQUEST = HRESULT (*)(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// Input rule of a row. Any: nothing checked (the buffer may be null). NonNull: the buffer must not be null (any
// length, 0 included). Equal / AtLeast: not null and the length equal to / at least the row's size.
enum class RilInputRule : uint8_t {
    Any = 0,
    NonNull = 1,
    Equal = 2,
    AtLeast = 3,
};

// API id of a row that queues no command of its own.
constexpr int RIL_APIID_NA = -2;

struct RilRequestRow {
    DWORD code;
    int apiId;            // API id the request function queues with; -1 internal commands; RIL_APIID_NA none
    RilInputRule rule;
    DWORD size;           // for Equal / AtLeast
    PFN_RILDRV_REQUEST fn;
    const char* name;
};

// The request table, sorted by code.
const RilRequestRow* RequestTable();
size_t RequestTableSize();
// The row of code, or null for a code that is not a request code.
const RilRequestRow* FindRequestRow(DWORD code);
// Whether in/inLen satisfy rule/size.
bool InputRuleMet(RilInputRule rule, DWORD size, const BYTE* in, DWORD inLen);

// Driver-level codes (answered by the dispatcher itself), sorted by code.
size_t DriverLevelCodeCount();
DWORD DriverLevelCode(size_t i);
bool IsDriverLevelCode(DWORD code);

// Rows that answer E_NOTIMPL by definition; the second validates the client first (E_FAIL when refused).
HRESULT RILDrv_NotImplemented(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_NotImplementedValidated(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// The driver information record answered by RIL_IOCTL_GETDRIVERINFO.
const RILDRIVERINFO& DriverInfoRecord();

// The data-port name of a port type: 1 "SMD1:", 2 "SMD2:", 3 "SMD3:", any other the "DataPort" setting
// (at most 5 characters) or "SMD1:". Writes at most bufChars characters including the terminator; returns the
// name's length in characters, 0 when it does not fit.
DWORD DataPortName(DWORD portType, WCHAR* buf, DWORD bufChars);

// Audio class of the mapped down-link level for the audio-set code: <50 0, 50 1, 100 2, 150 3, 200 4, 250 5,
// any other 3 (with valid false).
DWORD AudioSetClass(DWORD level, bool* valid);
