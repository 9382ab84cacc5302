// Call records that cross the client boundary: request inputs of the call requests, the call record of the
// call list and the call-progress report, and the records of the call notifications. Little-endian, 32-bit
// fields, 16-bit wide characters, fixed sizes checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ril/rilmsg.h"
#include "ril/types.h"

// ---------------------------------------------------------------------------------------------------------------
// Notification codes raised by the call features (the ones not listed in ril/ril.h).
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_NOTIFY_DATASVCNEGOTIATED = 0x00010004u;   // RILSERIALPORTINFO
constexpr DWORD RIL_NOTIFY_CALLSTATECHANGED = 0x00010005u;    // no data
constexpr DWORD RIL_NOTIFY_OWNERHANGUP = 0x00010008u;         // hang-up by the exclusive-mode owner, no data
constexpr DWORD RIL_NOTIFY_HSCSDPARAMSNEGOTIATED = 0x00010009u;  // RILHSCSDINFO
constexpr DWORD RIL_NOTIFY_CALLPROGRESSINFO = 0x0001000Bu;    // RILCALLINFO with the progress status
constexpr DWORD RIL_NOTIFY_CURRENTLINECHANGED = 0x0001000Cu;  // DWORD line
constexpr DWORD RIL_NOTIFY_CALLERID = 0x00080001u;            // RILREMOTEPARTYINFO, or no data
constexpr DWORD RIL_NOTIFY_DIALEDID = 0x00080002u;            // RILREMOTEPARTYINFO
constexpr DWORD RIL_NOTIFY_INTERMEDIATESS = 0x00080005u;      // RILINTERMEDIATESSINFO
constexpr DWORD RIL_NOTIFY_UNSOLICITEDSS = 0x00080006u;       // RILUNSOLICITEDSSINFO
constexpr DWORD RIL_NOTIFY_INCOMINGVIDEOCALL = 0x80000020u;   // no data
constexpr DWORD RIL_NOTIFY_CALLENDVALUE = 0x8000002Au;        // DWORD second value of the call-end report
constexpr DWORD RIL_NOTIFY_CALLENDCAUSE = 0x80000035u;        // DWORD cause
constexpr DWORD RIL_NOTIFY_RINGTONE_TERMINATE = 0x80000053u;  // DWORD second value of the call-end report

// Disconnect causes of RIL_NOTIFY_DISCONNECT.
constexpr DWORD RIL_DISCINIT_LOCAL = 1;
constexpr DWORD RIL_DISCINIT_REMOTE = 2;

// ---------------------------------------------------------------------------------------------------------------
// Call record (1072 bytes): the call list and the call-progress report.
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_PARAM_CI_ID = 0x001u;
constexpr DWORD RIL_PARAM_CI_DIRECTION = 0x002u;
constexpr DWORD RIL_PARAM_CI_STATUS = 0x004u;
constexpr DWORD RIL_PARAM_CI_TYPE = 0x008u;
constexpr DWORD RIL_PARAM_CI_MULTIPARTY = 0x010u;
constexpr DWORD RIL_PARAM_CI_ADDRESS = 0x020u;
constexpr DWORD RIL_PARAM_CI_DESCRIPTION = 0x040u;
constexpr DWORD RIL_PARAM_CI_CPISTATUS = 0x080u;
constexpr DWORD RIL_PARAM_CI_DISCONNECTCODE = 0x100u;

constexpr DWORD RIL_CALLDIR_INCOMING = 1;
constexpr DWORD RIL_CALLDIR_OUTGOING = 2;

// Status in the call list (valid bit RIL_PARAM_CI_STATUS).
constexpr DWORD RIL_CALLSTAT_ACTIVE = 1;
constexpr DWORD RIL_CALLSTAT_ONHOLD = 2;
constexpr DWORD RIL_CALLSTAT_DIALING = 3;
constexpr DWORD RIL_CALLSTAT_ALERTING = 4;
constexpr DWORD RIL_CALLSTAT_INCOMING = 5;
constexpr DWORD RIL_CALLSTAT_WAITING = 6;

// Status in the call-progress report (valid bit RIL_PARAM_CI_CPISTATUS).
constexpr DWORD RIL_CPISTAT_UNKNOWN = 0;
constexpr DWORD RIL_CPISTAT_NEW_OUTGOING = 1;
constexpr DWORD RIL_CPISTAT_NEW_INCOMING = 2;
constexpr DWORD RIL_CPISTAT_CONNECTED = 3;
constexpr DWORD RIL_CPISTAT_DISCONNECTED = 4;

// Disconnect code of the call-progress report.
constexpr DWORD RIL_RESULT_CODE_NOCARRIER = 2;
constexpr DWORD RIL_RESULT_CODE_BUSY = 5;
constexpr DWORD RIL_RESULT_CODE_ABORTED = 7;

constexpr DWORD RIL_CALLTYPE_UNKNOWN = 0;
constexpr DWORD RIL_CALLTYPE_VOICE = 1;
constexpr DWORD RIL_CALLTYPE_DATA = 2;   // a video call on this handset
constexpr DWORD RIL_CALLTYPE_FAX = 3;
constexpr DWORD RIL_CALLTYPE_MAX = 6;    // the highest type the call-type plug-in may answer

constexpr DWORD RIL_DESCRIPTION_CHARS = 256;

struct RILCALLINFO {
    DWORD cbSize;        // 1072
    DWORD dwParams;      // RIL_PARAM_CI_*
    DWORD dwID;
    DWORD dwDirection;   // RIL_CALLDIR_*
    DWORD dwStatus;      // RIL_CALLSTAT_* or RIL_CPISTAT_*
    DWORD dwType;        // RIL_CALLTYPE_*
    DWORD dwMultiparty;
    AddressRecord raAddress;
    WCHAR wszDescription[RIL_DESCRIPTION_CHARS];
    DWORD dwDisconnectCode;
};
static_assert(sizeof(RILCALLINFO) == 1072);
static_assert(offsetof(RILCALLINFO, raAddress) == 28);
static_assert(offsetof(RILCALLINFO, wszDescription) == 556);
static_assert(offsetof(RILCALLINFO, dwDisconnectCode) == 1068);

// Connect record (16 bytes) of RIL_NOTIFY_CONNECT.
constexpr DWORD RIL_PARAM_CNI_CALLTYPE = 0x1u;
struct RILCONNECTINFO {
    DWORD cbSize;  // 16
    DWORD dwParams;
    DWORD dwCallType;
    DWORD dwBaudRate;
};
static_assert(sizeof(RILCONNECTINFO) == 16);

// ---------------------------------------------------------------------------------------------------------------
// Request inputs
// ---------------------------------------------------------------------------------------------------------------

// Dial (0x03000084, 264 bytes): the address as 256 narrow bytes (up to its NUL or the 256th byte), the call
// type and the dial options.
constexpr DWORD RIL_DIALOPT_RESTRICTID = 0x1u;
constexpr DWORD RIL_DIALOPT_PRESENTID = 0x2u;
constexpr DWORD RIL_DIALOPT_CLOSEDGROUP = 0x4u;
struct RILDIALINPUT {
    char szAddress[256];
    DWORD dwCallType;
    DWORD dwOptions;
};
static_assert(sizeof(RILDIALINPUT) == 264);
static_assert(offsetof(RILDIALINPUT, dwCallType) == 256);

// Call management (0x030000A4, 8 bytes).
constexpr DWORD RIL_CALLCMD_RELEASEHELD = 1;
constexpr DWORD RIL_CALLCMD_RELEASEACTIVE_ACCEPTHELD = 2;
constexpr DWORD RIL_CALLCMD_RELEASECALL = 3;
constexpr DWORD RIL_CALLCMD_HOLDACTIVE_ACCEPTHELD = 4;
constexpr DWORD RIL_CALLCMD_HOLDALLBUTONE = 5;
constexpr DWORD RIL_CALLCMD_ADDHELDTOCONF = 6;
constexpr DWORD RIL_CALLCMD_EXPLICITTRANSFER = 7;
constexpr DWORD RIL_CALLCMD_CCBS = 8;
struct RILMANAGECALLSINPUT {
    DWORD dwCommand;
    DWORD dwID;
};
static_assert(sizeof(RILMANAGECALLSINPUT) == 8);

// Subaddress record (524 bytes), the same layout as the engine's subaddress record.
constexpr DWORD RIL_PARAM_SUBADDR_TYPE = 0x1u;
constexpr DWORD RIL_PARAM_SUBADDR_TEXT = 0x2u;
struct RILSUBADDRESS {
    DWORD cbSize;  // 524
    DWORD dwParams;
    DWORD dwType;
    WCHAR wszSubAddress[256];
};
static_assert(sizeof(RILSUBADDRESS) == 524);

// Explicit transfer (0x030000A8, 1056 bytes): address, subaddress, 4 bytes that are ignored.
struct RILTRANSFERINPUT {
    AddressRecord raAddress;
    RILSUBADDRESS rsaSubAddress;
    DWORD dwReserved;
};
static_assert(sizeof(RILTRANSFERINPUT) == 1056);
static_assert(offsetof(RILTRANSFERINPUT, rsaSubAddress) == 528);

// Advice of charge: the cost record (536 bytes). The price per unit is unsigned 16.16 fixed point.
constexpr DWORD RIL_PARAM_CCI_CCM = 0x01u;
constexpr DWORD RIL_PARAM_CCI_ACM = 0x02u;
constexpr DWORD RIL_PARAM_CCI_MAXACM = 0x04u;
constexpr DWORD RIL_PARAM_CCI_PPU = 0x08u;
constexpr DWORD RIL_PARAM_CCI_CURRENCY = 0x10u;
constexpr DWORD RIL_PARAM_CCI_ALL = 0x1Fu;
struct RILCOSTINFO {
    DWORD cbSize;  // 536
    DWORD dwParams;
    DWORD dwCCM;
    DWORD dwACM;
    DWORD dwMaxACM;
    DWORD dwCostPerUnit;
    WCHAR wszCurrency[256];
};
static_assert(sizeof(RILCOSTINFO) == 536);

// Set advice of charge (0x03000198, 796 bytes): the cost record and the password (260 narrow bytes,
// NUL-terminated; empty: no password).
struct RILSETCOSTINPUT {
    RILCOSTINFO rciCost;
    char szPassword[260];
};
static_assert(sizeof(RILSETCOSTINPUT) == 796);

// ---------------------------------------------------------------------------------------------------------------
// Notification records
// ---------------------------------------------------------------------------------------------------------------

// Data-call sub-record (16 bytes), also the record of RIL_NOTIFY_DATASVCNEGOTIATED.
constexpr DWORD RIL_PARAM_SPI_SYNC = 0x1u;
constexpr DWORD RIL_PARAM_SPI_TRANSPARENT = 0x2u;
struct RILSERIALPORTINFO {
    DWORD cbSize;  // 16
    DWORD dwParams;
    DWORD dwSynchronous;   // 1 synchronous, 0 asynchronous
    DWORD dwTransparent;   // 1 transparent, 0 non-transparent
};
static_assert(sizeof(RILSERIALPORTINFO) == 16);

// Ring record (32 bytes) of RIL_NOTIFY_RING.
constexpr DWORD RIL_PARAM_RI_CALLTYPE = 0x1u;
constexpr DWORD RIL_PARAM_RI_SERIALPORTINFO = 0x2u;
constexpr DWORD RIL_PARAM_RI_ADDRESSID = 0x4u;
struct RILRINGINFO {
    DWORD cbSize;  // 32
    DWORD dwParams;
    DWORD dwCallType;
    DWORD dwAddressId;
    RILSERIALPORTINFO rspiSerialPortInfo;
};
static_assert(sizeof(RILRINGINFO) == 32);

// Remote-party record (1576 bytes): caller and connected-line identity, the call-type plug-in's argument.
constexpr DWORD RIL_PARAM_RPI_ADDRESS = 0x1u;
constexpr DWORD RIL_PARAM_RPI_SUBADDRESS = 0x2u;
constexpr DWORD RIL_PARAM_RPI_DESCRIPTION = 0x4u;
constexpr DWORD RIL_PARAM_RPI_VALIDITY = 0x8u;
constexpr DWORD RIL_REMOTEPARTYINFO_VALID = 1;
constexpr DWORD RIL_REMOTEPARTYINFO_WITHHELD = 2;
constexpr DWORD RIL_REMOTEPARTYINFO_UNAVAILABLE = 3;
struct RILREMOTEPARTYINFO {
    DWORD cbSize;  // 1576
    DWORD dwParams;
    AddressRecord raAddress;
    RILSUBADDRESS rsaSubAddress;
    WCHAR wszDescription[RIL_DESCRIPTION_CHARS];
    DWORD dwValidity;
};
static_assert(sizeof(RILREMOTEPARTYINFO) == 1576);
static_assert(offsetof(RILREMOTEPARTYINFO, rsaSubAddress) == 536);
static_assert(offsetof(RILREMOTEPARTYINFO, wszDescription) == 1060);

// Call-waiting record (1592 bytes).
constexpr DWORD RIL_PARAM_CWI_CALLTYPE = 0x1u;
constexpr DWORD RIL_PARAM_CWI_CALLERINFO = 0x2u;
struct RILCALLWAITINGINFO {
    DWORD cbSize;  // 1592
    DWORD dwParams;
    DWORD dwCallType;
    DWORD dwAddressId;   // the line; it has no valid bit
    RILREMOTEPARTYINFO rrpiCallerInfo;
};
static_assert(sizeof(RILCALLWAITINGINFO) == 1592);

// Unsolicited supplementary-service record (1068 bytes, "+CSSU").
constexpr DWORD RIL_PARAM_UNSSS_CODE = 0x1u;
constexpr DWORD RIL_PARAM_UNSSS_INDEX = 0x2u;
constexpr DWORD RIL_PARAM_UNSSS_ADDRESS = 0x4u;
constexpr DWORD RIL_PARAM_UNSSS_SUBADDR = 0x8u;
struct RILUNSOLICITEDSSINFO {
    DWORD cbSize;  // 1068
    DWORD dwParams;
    DWORD dwCode;
    DWORD dwCUGIndex;
    AddressRecord raAddress;
    RILSUBADDRESS rsaSubAddress;
};
static_assert(sizeof(RILUNSOLICITEDSSINFO) == 1068);

// Intermediate supplementary-service record (16 bytes, "+CSSI").
constexpr DWORD RIL_PARAM_INTSS_CODE = 0x1u;
constexpr DWORD RIL_PARAM_INTSS_INDEX = 0x2u;
struct RILINTERMEDIATESSINFO {
    DWORD cbSize;  // 16
    DWORD dwParams;
    DWORD dwCode;
    DWORD dwCUGIndex;
};
static_assert(sizeof(RILINTERMEDIATESSINFO) == 16);

// HSCSD record (24 bytes, "+CHSR").
constexpr DWORD RIL_PARAM_HSCSDI_ALL = 0xFu;
struct RILHSCSDINFO {
    DWORD cbSize;  // 24
    DWORD dwParams;
    DWORD dwRxTimeslots;
    DWORD dwTxTimeslots;
    DWORD dwAirInterfaceUserRate;
    DWORD dwChannelCoding;
};
static_assert(sizeof(RILHSCSDINFO) == 24);
