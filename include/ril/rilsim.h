// SIM security records that cross the client boundary: the inputs of the PIN, facility-lock and call-barring
// requests and the values of their results. Little-endian, 32-bit fields, narrow NUL-terminated texts of
// 256 bytes, fixed sizes checked below.
//
// Results: the IMSI request answers a bare 256-byte text (zero-filled behind the digits); the PIN-state
// request a DWORD locked state (RIL_LOCKEDSTATE_*); the facility-lock and barring queries a DWORD lock status
// (RIL_LOCKSTATUS_*). The other requests answer no data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ril/types.h"

// Length of every text field, NUL included.
constexpr size_t RIL_MAX_PASSWORD_FIELD = 256;
constexpr size_t RIL_IMSI_RESULT_SIZE = 256;

// Lock facilities (facility-lock requests and the PIN change).
constexpr DWORD RIL_LOCKFACILITY_NONE = 0;      // empty facility text
constexpr DWORD RIL_LOCKFACILITY_CNTRL = 1;     // "CS"
constexpr DWORD RIL_LOCKFACILITY_PH_SIM = 2;    // "PS"
constexpr DWORD RIL_LOCKFACILITY_PH_FSIM = 3;   // "PF"
constexpr DWORD RIL_LOCKFACILITY_SIM = 4;       // "SC", the SIM PIN
constexpr DWORD RIL_LOCKFACILITY_SIM_PIN2 = 5;  // "P2"
constexpr DWORD RIL_LOCKFACILITY_SIM_FIXEDIALING = 6;  // "FD"
constexpr DWORD RIL_LOCKFACILITY_NETWORKPERS = 7;      // "PN"
constexpr DWORD RIL_LOCKFACILITY_NETWORKSUBPERS = 8;   // "PU"
constexpr DWORD RIL_LOCKFACILITY_SERVICEPROVPERS = 9;  // "PP"
constexpr DWORD RIL_LOCKFACILITY_CORPPERS = 10;        // "PC"
constexpr DWORD RIL_LOCKFACILITY_MAX = 10;

// Barring types (call-barring requests).
constexpr DWORD RIL_BARRTYPE_NONE = 0;                  // empty facility text
constexpr DWORD RIL_BARRTYPE_ALLOUTGOING = 1;           // "AO"
constexpr DWORD RIL_BARRTYPE_OUTGOINGINT = 2;           // "OI"
constexpr DWORD RIL_BARRTYPE_OUTGOINGINTEXTOHOME = 3;   // "OX"
constexpr DWORD RIL_BARRTYPE_ALLINCOMING = 4;           // "AI"
constexpr DWORD RIL_BARRTYPE_INCOMINGROAMING = 5;       // "IR"
constexpr DWORD RIL_BARRTYPE_INCOMINGNOTTOPHONEBOOK = 6;  // "NS"
constexpr DWORD RIL_BARRTYPE_ALLBARRING = 7;            // "AB"
constexpr DWORD RIL_BARRTYPE_ALLOUTGOINGBARRING = 8;    // "AG"
constexpr DWORD RIL_BARRTYPE_ALLINCOMINGBARRING = 9;    // "AC"
constexpr DWORD RIL_BARRTYPE_MAX = 9;

// Locked states of the PIN-state result (0: a state the driver does not know).
constexpr DWORD RIL_LOCKEDSTATE_UNKNOWN = 0;
constexpr DWORD RIL_LOCKEDSTATE_READY = 1;
constexpr DWORD RIL_LOCKEDSTATE_SIM_PIN = 2;
constexpr DWORD RIL_LOCKEDSTATE_SIM_PUK = 3;
constexpr DWORD RIL_LOCKEDSTATE_PH_SIM_PIN = 4;
constexpr DWORD RIL_LOCKEDSTATE_PH_FSIM_PIN = 5;
constexpr DWORD RIL_LOCKEDSTATE_PH_FSIM_PUK = 6;
constexpr DWORD RIL_LOCKEDSTATE_SIM_PIN2 = 7;
constexpr DWORD RIL_LOCKEDSTATE_SIM_PUK2 = 8;
constexpr DWORD RIL_LOCKEDSTATE_PH_NET_PIN = 9;
constexpr DWORD RIL_LOCKEDSTATE_PH_NET_PUK = 10;
constexpr DWORD RIL_LOCKEDSTATE_PH_NETSUB_PIN = 11;
constexpr DWORD RIL_LOCKEDSTATE_PH_NETSUB_PUK = 12;
constexpr DWORD RIL_LOCKEDSTATE_PH_SP_PIN = 13;
constexpr DWORD RIL_LOCKEDSTATE_PH_SP_PUK = 14;
constexpr DWORD RIL_LOCKEDSTATE_PH_CORP_PIN = 15;
constexpr DWORD RIL_LOCKEDSTATE_PH_CORP_PUK = 16;

// Lock status (facility-lock and barring results and the status field of the set requests).
constexpr DWORD RIL_LOCKSTATUS_DISABLED = 1;
constexpr DWORD RIL_LOCKSTATUS_ENABLED = 2;

// Kind of the old text of the PIN change.
constexpr DWORD RIL_PASSWORDTYPE_PASSWORD = 1;   // the current password or PIN
constexpr DWORD RIL_PASSWORDTYPE_PUK = 2;        // an unblocking key

// Information classes of the barring requests.
constexpr DWORD RIL_INFOCLASS_VOICE = 0x01;
constexpr DWORD RIL_INFOCLASS_DATA = 0x02;
constexpr DWORD RIL_INFOCLASS_FAX = 0x04;
constexpr DWORD RIL_INFOCLASS_SMS = 0x08;
constexpr DWORD RIL_INFOCLASS_DATACIRCUITSYNC = 0x10;
constexpr DWORD RIL_INFOCLASS_DATACIRCUITASYNC = 0x20;
constexpr DWORD RIL_INFOCLASS_PACKETACCESS = 0x40;
constexpr DWORD RIL_INFOCLASS_PADACCESS = 0x80;
constexpr DWORD RIL_INFOCLASS_ALL = 0x00;

#pragma pack(push, 4)

// 0x03000130: the PIN or unblocking key; fNewPin non-zero when a new PIN follows (after an unblocking key).
struct RILENTERPININPUT {
    char szPin[RIL_MAX_PASSWORD_FIELD];
    DWORD fNewPin;
    char szNewPin[RIL_MAX_PASSWORD_FIELD];
};
static_assert(sizeof(RILENTERPININPUT) == 516);
static_assert(offsetof(RILENTERPININPUT, fNewPin) == 256 && offsetof(RILENTERPININPUT, szNewPin) == 260);

// 0x03000134: a facility's lock state; the password counts only when fPassword is non-zero.
struct RILGETFACILITYLOCKINPUT {
    DWORD dwFacility;
    DWORD fPassword;
    char szPassword[RIL_MAX_PASSWORD_FIELD];
};
static_assert(sizeof(RILGETFACILITYLOCKINPUT) == 264);
static_assert(offsetof(RILGETFACILITYLOCKINPUT, szPassword) == 8);

// 0x03000138: enable (RIL_LOCKSTATUS_ENABLED) or disable (RIL_LOCKSTATUS_DISABLED) a facility lock.
struct RILSETFACILITYLOCKINPUT {
    DWORD dwFacility;
    DWORD fPassword;
    char szPassword[RIL_MAX_PASSWORD_FIELD];
    DWORD dwStatus;
};
static_assert(sizeof(RILSETFACILITYLOCKINPUT) == 268);
static_assert(offsetof(RILSETFACILITYLOCKINPUT, dwStatus) == 264);

// 0x0300013C: change a PIN or password; the old text is a password or an unblocking key
// (RIL_PASSWORDTYPE_*). Both texts must be non-empty.
struct RILCHANGEPININPUT {
    DWORD dwFacility;
    DWORD dwOldPasswordType;
    char szOldPassword[RIL_MAX_PASSWORD_FIELD];
    char szNewPassword[RIL_MAX_PASSWORD_FIELD];
};
static_assert(sizeof(RILCHANGEPININPUT) == 520);
static_assert(offsetof(RILCHANGEPININPUT, szOldPassword) == 8 && offsetof(RILCHANGEPININPUT, szNewPassword) == 264);

// 0x03000140: a barring's state for the information classes (RIL_INFOCLASS_*).
struct RILGETCALLBARRINGINPUT {
    DWORD dwType;
    DWORD dwInfoClass;
    DWORD fPassword;
    char szPassword[RIL_MAX_PASSWORD_FIELD];
};
static_assert(sizeof(RILGETCALLBARRINGINPUT) == 268);
static_assert(offsetof(RILGETCALLBARRINGINPUT, szPassword) == 12);

// 0x03000144: activate (RIL_LOCKSTATUS_ENABLED) or lift (RIL_LOCKSTATUS_DISABLED) a barring.
struct RILSETCALLBARRINGINPUT {
    DWORD dwType;
    DWORD dwInfoClass;
    DWORD fPassword;
    char szPassword[RIL_MAX_PASSWORD_FIELD];
    DWORD dwStatus;
};
static_assert(sizeof(RILSETCALLBARRINGINPUT) == 272);
static_assert(offsetof(RILSETCALLBARRINGINPUT, dwStatus) == 268);

// 0x03000148: change the barring password.
struct RILCHANGEBARRINGPASSWORDINPUT {
    DWORD dwType;
    char szOldPassword[RIL_MAX_PASSWORD_FIELD];
    char szNewPassword[RIL_MAX_PASSWORD_FIELD];
};
static_assert(sizeof(RILCHANGEBARRINGPASSWORDINPUT) == 516);
static_assert(offsetof(RILCHANGEBARRINGPASSWORDINPUT, szNewPassword) == 260);

#pragma pack(pop)
