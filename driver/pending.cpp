// Definitions of the request functions that are not built yet (see driver/pending.h): each answers E_NOTIMPL.
#include "driver/pending.h"

#include "ril/ril.h"

// Shared body of the request functions below. It has the request function signature but leaves all
// three parameters unnamed, because it neither validates the client nor reads the input: a null
// buffer or a zero length is as good as a full record. Nothing is queued either, so no command
// completion follows the returned error.
HRESULT PendingRequest(CRilClientHandle* /*client*/, const BYTE* /*in*/, DWORD /*inLen*/) {
    // E_NOTIMPL is 0x80004001. Its top bit is set, so it is negative as an HRESULT and FAILED() is
    // true for it; a caller that tests the sign cannot take it for the id of a queued command.
    return E_NOTIMPL;
}

// Data-call settings
HRESULT RILDrv_GetHscsdSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    // The three arguments go through unchanged. Each request keeps a function of its own, so one
    // can be given a real body without touching the others; a real definition placed in another
    // source file must replace the one here, since two definitions of the same function break the
    // link.
    return PendingRequest(client, in, inLen);
}
// The record is not decoded or stored, so a set followed by RILDrv_GetHscsdSettings gives
// E_NOTIMPL twice, whatever values were passed.
HRESULT RILDrv_SetHscsdSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetHscsdCallSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetDataCompression(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// An out-of-range setting gets E_NOTIMPL like a good one, not a parameter error, because no field
// is looked at.
HRESULT RILDrv_SetDataCompression(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetErrorCorrection(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetErrorCorrection(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetBearerService(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetBearerService(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetRlpSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetRlpSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Power and report throttling
HRESULT RILDrv_SetEquipmentState(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// Keeps no count or flag shared with RILDrv_EnableRegistrationReports, so the two need no pairing:
// two disables and one enable leave the driver as it was.
HRESULT RILDrv_DisableRegistrationReports(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_EnableRegistrationReports(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Supplementary services
HRESULT RILDrv_GetClipSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetClipStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetClirSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetClirStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetColpSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetColpStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetCugSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetCugSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetCallWaitingSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetCallWaitingStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// No USSD command is queued and the text is not read, so a successful send never precedes
// RILDrv_CancelUssd here.
HRESULT RILDrv_SendUssd(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// Returns without touching the mark that the SetUssdOneShotMark hook sets; with the default hook
// that mark stays TRUE until FrameDefaultMarksReset.
HRESULT RILDrv_CancelUssd(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SendCallBarringUssd(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// Same answer as RILDrv_SendCallBarringUssd, but a separate function, so that each can be bound
// and built independently.
HRESULT RILDrv_SendCallBarringUssdAlt(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Call forwarding
HRESULT RILDrv_GetCallForwardingSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// Adding, removing and switching a forwarding entry share no state here, so their order makes no
// difference to the answer.
HRESULT RILDrv_AddCallForwarding(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_RemoveCallForwarding(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetCallForwardingStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Packet data
HRESULT RILDrv_GetPdpContextList(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    // The failure code is the whole answer; no list is produced. A caller must treat it as unknown
    // and not as a list of zero contexts.
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetPdpContext(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// A context that was never defined gets the same answer as any other, because the identifier in
// the input is not read.
HRESULT RILDrv_DeletePdpContext(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetRequestedQosList(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetRequestedQos(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_DeleteRequestedQos(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// The minimum and the requested QoS requests are separate sets of functions, so building one set
// leaves the other answering E_NOTIMPL.
HRESULT RILDrv_GetMinimumQosList(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetMinimumQos(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_DeleteMinimumQos(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// Attach and detach cannot be told apart here, as the flag in the input is not read; both leave
// the attach state unchanged.
HRESULT RILDrv_SetPacketAttached(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetPacketAttached(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetPdpContextActivated(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetPdpContextActivatedList(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// Returns at once on the caller's thread and switches no mode, so there is nothing to leave or
// undo after the error.
HRESULT RILDrv_EnterPacketDataMode(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetPdpAddress(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_PacketAnswer(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetPacketRegistrationStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetPacketClass(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetPacketClass(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetMOSMSService(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetMOSMSService(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Operator names
HRESULT RILDrv_GetAllOperatorsList(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    // No network search is started, so this returns immediately.
    return PendingRequest(client, in, inLen);
}

// Cell broadcast
HRESULT RILDrv_GetCellBroadcastConfig(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetCellBroadcastConfig(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Sim file access
HRESULT RILDrv_SendSimCmd(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// Applies no restriction of its own: the command is refused before any of it is looked at, just as
// in RILDrv_SendSimCmd.
HRESULT RILDrv_SendRestrictedSimCmd(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetSimRecordStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetAtr(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Sim toolkit
HRESULT RILDrv_GetSimToolkitProfile(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetSimToolkitProfile(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SendSimToolkitEnvelope(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// The response is dropped without being queued, so nothing reaches the SIM from this call.
HRESULT RILDrv_SendSimToolkitCmdResponse(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_EndSimToolkitSession(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SendSatEvent(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Phonebook
HRESULT RILDrv_GetPhonebookStorage(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetPhonebookStorage(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// The index range is not checked, so an empty or reversed range gives E_NOTIMPL and not a
// parameter error.
HRESULT RILDrv_ReadPhonebookEntries(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_WritePhonebookEntry(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_DeletePhonebookEntry(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Device-specific requests
HRESULT RILDrv_DevSpecific(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    // The buffer is passed on without its layout being interpreted, so no minimum length is needed
    // at this level.
    return PendingRequest(client, in, inLen);
}

// Audio and equipment information
HRESULT RILDrv_GetAudioGain(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetAudioGain(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetAudioDevices(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// The HRESULT says nothing about the microphone: it is a nonzero error value and must not be read
// as a mute flag.
HRESULT RILDrv_GetMute(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_SetMute(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetEquipmentInfo(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetEquipmentState(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetCellInfo(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
HRESULT RILDrv_GetSystemType(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}
// Gives the same code as RILDrv_NotImplemented. Unlike RILDrv_NotImplementedValidated it does not
// look at the client, so a client that would be refused gets E_NOTIMPL and not E_FAIL.
HRESULT RILDrv_Unsupported(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    return PendingRequest(client, in, inLen);
}

// Capability queries
HRESULT RILDrv_GetCapabilities(CRilClientHandle* client, const BYTE* in, DWORD inLen) {
    // Allocates and caches nothing, which fits the default FreeCapabilityCache hook, whose body is
    // empty. A version that fills a cache needs a hook that frees it at teardown.
    return PendingRequest(client, in, inLen);
}
