// Hooks of the start-up and initialisation code into subsystems that are wired in separately: emergency
// numbers, SIM PIN state, SIM type, operator-name data, cell broadcast, phonebook, audio volumes and
// card-reader mode. Each hook is a function pointer in one table; the defaults do nothing (or the least that
// keeps the sequence moving) and are listed here in one place. A subsystem installs its function at start,
// tests install fakes and restore the defaults afterwards.
//
// Threads: the table is written before the engine threads start (or by a test while nothing runs) and read
// without a lock.
#pragma once

#include "engine/atcmd.h"
#include "ril/types.h"

struct LifeHooks {
    // Emergency numbers: empty the SIM emergency-number buffer (start of every SIM-readiness run).
    void (*ResetSimEmergencyNumbers)();
    // Emergency numbers: load the lists and send them to the platform.
    void (*LoadAndSendEmergencyNumbers)();
    // Emergency numbers: parse function of "AT+CRSM=192,28599" (file description of EF 0x6FB7).
    PFN_CMD_PARSE ParseEccFileInfo;
    // Emergency numbers: read the records of EF 0x6FB7 once its description was read.
    void (*ReadEccFileRecords)();

    // PIN state: parse function of the readiness "AT+CPIN?".
    PFN_CMD_PARSE ParseSimPinState;
    // SIM type: parse function of "AT+SIMTYPE" (sets g_dwSimType).
    PFN_CMD_PARSE ParseSimType;

    // Operator-name data from the SIM: read it (blocks until read; broadcasts 0x00400011).
    void (*LoadOperatorNameData)();

    // Cell broadcast: read one of the settings of HKCU "ControlPanel\CellBroadcast" ("Enable", "CH0",
    // "TotalItems"); FALSE when absent. The default reads the DWORD value.
    BOOL (*ReadCellBroadcastSetting)(const char16_t* name, DWORD* value);
    // Cell broadcast: configure from the SIM's channel list.
    void (*ConfigureCellBroadcastFromSim)();
    // Cell broadcast: configure from the settings of "ControlPanel\CellBroadcast".
    void (*ConfigureCellBroadcastFromSettings)();

    // Phonebook: whether the USIM phonebook reference file was read already.
    BOOL (*UsimPhonebookReferenceRead)();
    // Phonebook: transfer the USIM phonebook (SIM type 2, "EnableTransferToPHSM" = 1).
    void (*TransferUsimPhonebook)();
    // Phonebook: decode "+CPBS: " into the 20-byte storage record {size, mask, storage, used, total}
    // (queues "AT+CSCA?\r" after a successful parse). Null: the poll yields no record.
    PFN_CMD_PARSE ParsePhonebookStorage;

    // Audio: set the speech volume and the uplink volume (re-initialisation sets both to 200).
    void (*SetAudioVolumes)(DWORD speech, DWORD uplink);

    // Card-reader (SIM access) mode is on: the SIM-readiness run stops in its phonebook phase.
    BOOL (*CardReaderModeOn)();
};

// The table in use.
extern LifeHooks g_lifeHooks;
// The defaults.
LifeHooks DefaultLifeHooks();
