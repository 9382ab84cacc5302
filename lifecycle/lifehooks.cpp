/*
 * Builds the default hook table and publishes it as g_lifeHooks. The stubs do nothing or answer
 * FALSE, so callers run before a subsystem puts its own function in a slot; reading a cell
 * broadcast setting is the one default that does real work.
 */
#include "lifecycle/lifehooks.h"

#include "platform/plat.h"

namespace {

void Nothing() {}
void NoVolumes(DWORD, DWORD) {}
BOOL NotRead() { return FALSE; }
BOOL Off() { return FALSE; }

BOOL ReadCellBroadcastDword(const char16_t* name, DWORD* value) {
    return plat::RegGetDword(plat::RegRoot::CurrentUser, u"ControlPanel\\CellBroadcast", name, value) ? TRUE : FALSE;
}

}  // namespace

LifeHooks DefaultLifeHooks() {
    LifeHooks h{};
    h.ResetSimEmergencyNumbers = Nothing;
    h.LoadAndSendEmergencyNumbers = Nothing;
    // Null means that no parser is installed; the four Parse slots are the null ones in this
    // table.
    h.ParseEccFileInfo = nullptr;
    h.ReadEccFileRecords = Nothing;
    h.ParseSimPinState = nullptr;
    h.ParseSimType = nullptr;
    h.LoadOperatorNameData = Nothing;
    h.ReadCellBroadcastSetting = ReadCellBroadcastDword;
    h.ConfigureCellBroadcastFromSim = Nothing;
    h.ConfigureCellBroadcastFromSettings = Nothing;
    h.UsimPhonebookReferenceRead = NotRead;
    h.TransferUsimPhonebook = Nothing;
    h.ParsePhonebookStorage = nullptr;
    h.SetAudioVolumes = NoVolumes;
    h.CardReaderModeOn = Off;
    return h;
}

LifeHooks g_lifeHooks = DefaultLifeHooks();
