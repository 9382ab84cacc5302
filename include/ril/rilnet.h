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
