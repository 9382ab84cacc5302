// Network records that cross the client boundary: registration status values and notification codes, the
// location record and the signal-quality record. Little-endian, signed or unsigned 32-bit fields, fixed sizes
// checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ril/ril.h"
#include "ril/types.h"

// ---------------------------------------------------------------------------------------------------------------
// Notification codes of registration and signal quality.
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_NOTIFY_REGSTATUSCHANGED = 0x00040001u;      // DWORD registration status (circuit)
constexpr DWORD RIL_NOTIFY_GPRSREGSTATUSCHANGED = 0x00040004u;  // DWORD registration status (packet)
constexpr DWORD RIL_NOTIFY_SYSTEMTYPECHANGED = 0x00040005u;     // DWORD 0x100 or 0x200
constexpr DWORD RIL_NOTIFY_LOCATIONUPDATE = 0x00040008u;        // RILLOCATIONINFO
constexpr DWORD RIL_NOTIFY_SIGNALQUALITY = 0x00400005u;         // RILSIGNALQUALITY

// Registration status values.
constexpr DWORD RIL_REGSTAT_UNKNOWN = 0;
constexpr DWORD RIL_REGSTAT_UNREGISTERED = 1;
constexpr DWORD RIL_REGSTAT_HOME = 2;
constexpr DWORD RIL_REGSTAT_ATTEMPTING = 3;
constexpr DWORD RIL_REGSTAT_DENIED = 4;
constexpr DWORD RIL_REGSTAT_ROAMING = 5;

// System types of RIL_NOTIFY_SYSTEMTYPECHANGED.
constexpr DWORD RIL_SYSTEMTYPE_UMTS = 0x100;
constexpr DWORD RIL_SYSTEMTYPE_HSDPA = 0x200;

// ---------------------------------------------------------------------------------------------------------------
// Location record (12 bytes).
// ---------------------------------------------------------------------------------------------------------------

struct RILLOCATIONINFO {
    DWORD cbSize;        // 12
    DWORD dwLac;         // location area code
    DWORD dwCellId;      // cell identity
};
static_assert(sizeof(RILLOCATIONINFO) == 12);
static_assert(offsetof(RILLOCATIONINFO, dwCellId) == 8);

// ---------------------------------------------------------------------------------------------------------------
// Signal-quality record (32 bytes). Strengths in dBm; -1 means unknown.
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_PARAM_SQ_SIGNALSTRENGTH = 0x01u;
constexpr DWORD RIL_PARAM_SQ_MINSIGNALSTRENGTH = 0x02u;
constexpr DWORD RIL_PARAM_SQ_MAXSIGNALSTRENGTH = 0x04u;
constexpr DWORD RIL_PARAM_SQ_BITERRORRATE = 0x08u;
constexpr DWORD RIL_PARAM_SQ_LOWSIGNALSTRENGTH = 0x10u;
constexpr DWORD RIL_PARAM_SQ_HIGHSIGNALSTRENGTH = 0x20u;
constexpr DWORD RIL_PARAM_SQ_ALL = 0x3Fu;

struct RILSIGNALQUALITY {
    DWORD cbSize;                 // 32
    DWORD dwParams;               // RIL_PARAM_SQ_*
    int32_t nSignalStrength;      // dBm, -1 unknown
    int32_t nMinSignalStrength;   // -113
    int32_t nMaxSignalStrength;   // -51
    int32_t dwBitErrorRate;       // -1 unknown
    int32_t nLowSignalStrength;   // -110
    int32_t nHighSignalStrength;  // -60
};
static_assert(sizeof(RILSIGNALQUALITY) == 32);
static_assert(offsetof(RILSIGNALQUALITY, nSignalStrength) == 8);
static_assert(offsetof(RILSIGNALQUALITY, dwBitErrorRate) == 20);
static_assert(offsetof(RILSIGNALQUALITY, nHighSignalStrength) == 28);

// ---------------------------------------------------------------------------------------------------------------
// Operator records: the operator names record (80 bytes) and the operator info record (96 bytes) of the
// operator lists. Texts are narrow and NUL-terminated within their fields.
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_NOTIFY_ACCESSTECHNOLOGY = 0x80000014u;  // DWORD access technology of the operator answer
constexpr DWORD RIL_NOTIFY_3GSERVICE = 0x00040007u;         // DWORD 1 on a 3G access technology, else 0

constexpr DWORD RIL_PARAM_ON_LONGNAME = 0x01u;
constexpr DWORD RIL_PARAM_ON_SHORTNAME = 0x02u;
constexpr DWORD RIL_PARAM_ON_NUMNAME = 0x04u;
constexpr DWORD RIL_PARAM_ON_COUNTRY_CODE = 0x08u;
constexpr DWORD RIL_PARAM_ON_GSM = 0x10u;
constexpr DWORD RIL_PARAM_ON_GSMCOMPACT = 0x20u;
constexpr DWORD RIL_PARAM_ON_UMTS = 0x40u;
constexpr DWORD RIL_PARAM_ON_ACT_MASK = 0x70u;

struct RILOPERATORNAMES {
    DWORD cbSize;             // 80
    DWORD dwParams;           // RIL_PARAM_ON_*
    char szLongName[32];
    char szShortName[16];
    char szNumName[16];       // MCC and MNC as decimal digits
    char szCountryCode[8];    // two letters, "--" when unknown
};
static_assert(sizeof(RILOPERATORNAMES) == 80);
static_assert(offsetof(RILOPERATORNAMES, szLongName) == 8);
static_assert(offsetof(RILOPERATORNAMES, szShortName) == 40);
static_assert(offsetof(RILOPERATORNAMES, szNumName) == 56);
static_assert(offsetof(RILOPERATORNAMES, szCountryCode) == 72);

constexpr DWORD RIL_PARAM_OI_INDEX = 0x01u;
constexpr DWORD RIL_PARAM_OI_STATUS = 0x02u;
constexpr DWORD RIL_PARAM_OI_NAMES = 0x04u;

// Operator status values of RILOPERATORINFO.
constexpr DWORD RIL_OPSTATUS_UNKNOWN = 0;
constexpr DWORD RIL_OPSTATUS_AVAILABLE = 1;
constexpr DWORD RIL_OPSTATUS_CURRENT = 2;
constexpr DWORD RIL_OPSTATUS_FORBIDDEN = 3;

struct RILOPERATORINFO {
    DWORD cbSize;             // 96
    DWORD dwParams;           // RIL_PARAM_OI_*
    DWORD dwIndex;            // position in the preferred list
    DWORD dwStatus;           // RIL_OPSTATUS_*
    RILOPERATORNAMES ronNames;
};
static_assert(sizeof(RILOPERATORINFO) == 96);
static_assert(offsetof(RILOPERATORINFO, ronNames) == 16);

// Input of the add-preferred-operator and register-on-network requests (84 bytes).
struct RILOPERATORREQUEST {
    DWORD dwValue;            // index or registration mode
    RILOPERATORNAMES ronNames;
};
static_assert(sizeof(RILOPERATORREQUEST) == 84);
static_assert(offsetof(RILOPERATORREQUEST, ronNames) == 4);

// ---------------------------------------------------------------------------------------------------------------
// Subscriber record (1064 bytes): one of the subscriber's own numbers.
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_PARAM_SI_ADDRESS = 0x01u;
constexpr DWORD RIL_PARAM_SI_DESCRIPTION = 0x02u;
constexpr DWORD RIL_PARAM_SI_SPEED = 0x04u;
constexpr DWORD RIL_PARAM_SI_SERVICE = 0x08u;
constexpr DWORD RIL_PARAM_SI_ITC = 0x10u;
constexpr DWORD RIL_PARAM_SI_ADDRESSID = 0x20u;

struct RILSUBSCRIBERINFO {
    DWORD cbSize;                 // 1064
    DWORD dwParams;               // RIL_PARAM_SI_*
    BYTE raAddress[528];          // the address record (cbSize 528, params, type, plan, 256 wide characters)
    WCHAR wszDescription[256];    // alpha tag
    DWORD dwSpeed;                // position of the bearer speed in the speed table
    DWORD dwService;              // +CNUM service + 1, 0 when out of range
    DWORD dwITC;                  // 1 for +CNUM value 0, 2 for value 1
    DWORD dwAddressId;
};
static_assert(sizeof(RILSUBSCRIBERINFO) == 1064);
static_assert(offsetof(RILSUBSCRIBERINFO, wszDescription) == 536);
static_assert(offsetof(RILSUBSCRIBERINFO, dwSpeed) == 1048);
static_assert(offsetof(RILSUBSCRIBERINFO, dwAddressId) == 1060);
