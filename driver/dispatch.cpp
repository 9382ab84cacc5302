// RIL_IOControl: the single entry of client requests. Driver-level codes are answered here; every request code
// goes through the request table, one row per code.
#include "driver/dispatch.h"

#include <algorithm>
#include <cstring>

#include "calls/activity.h"
#include "messaging/sms.h"
#include "calls/aoc.h"
#include "calls/barring.h"
#include "calls/callctrl.h"
#include "calls/callline.h"
#include "calls/calllist.h"
#include "calls/dtmf.h"
#include "calls/simlock.h"
#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/atlog.h"
#include "driver/framehooks.h"
#include "driver/pending.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/cmdthread.h"
#include "engine/comhand.h"
#include "lifecycle/startup.h"
#include "network/operator.h"
#include "network/registration.h"
#include "network/signal.h"
#include "platform/plat.h"

namespace {

// ---------------------------------------------------------------------------------------------------------------
// The request table, sorted by code.
constexpr RilRequestRow kRequestTable[] = {
    {0x0300001Cu, 0, RilInputRule::Any, 0, RILDrv_GetSubscriberNumbers, "RILDrv_GetSubscriberNumbers"},
    {0x03000020u, 1, RilInputRule::Any, 0, RILDrv_GetOperatorList, "RILDrv_GetOperatorList"},
    {0x03000024u, 2, RilInputRule::Equal, 4, RILDrv_GetPreferredOperatorList, "RILDrv_GetPreferredOperatorList"},
    {0x03000028u, 3, RilInputRule::Equal, 84, RILDrv_AddPreferredOperator, "RILDrv_AddPreferredOperator"},
    {0x0300002Cu, 4, RilInputRule::Equal, 4, RILDrv_RemovePreferredOperator, "RILDrv_RemovePreferredOperator"},
    {0x03000030u, 5, RilInputRule::Equal, 4, RILDrv_GetCurrentOperator, "RILDrv_GetCurrentOperator"},
    {0x03000034u, 6, RilInputRule::Equal, 84, RILDrv_RegisterOnNetwork, "RILDrv_RegisterOnNetwork"},
    {0x03000038u, 7, RilInputRule::Any, 0, RILDrv_UnregisterFromNetwork, "RILDrv_UnregisterFromNetwork"},
    {0x0300003Cu, 8, RilInputRule::Any, 0, RILDrv_GetRegistrationStatus, "RILDrv_GetRegistrationStatus"},
    {0x03000044u, 9, RilInputRule::Any, 0, RILDrv_GetClipSettings, "RILDrv_GetClipSettings"},
    {0x03000048u, 10, RilInputRule::Equal, 4, RILDrv_SetClipStatus, "RILDrv_SetClipStatus"},
    {0x0300004Cu, 11, RilInputRule::Any, 0, RILDrv_GetClirSettings, "RILDrv_GetClirSettings"},
    {0x03000050u, 12, RilInputRule::Equal, 4, RILDrv_SetClirStatus, "RILDrv_SetClirStatus"},
    {0x03000054u, 13, RilInputRule::Any, 0, RILDrv_GetColpSettings, "RILDrv_GetColpSettings"},
    {0x03000058u, 14, RilInputRule::Equal, 4, RILDrv_SetColpStatus, "RILDrv_SetColpStatus"},
    {0x0300005Cu, 15, RilInputRule::Any, 0, RILDrv_GetCugSettings, "RILDrv_GetCugSettings"},
    {0x03000060u, 16, RilInputRule::Equal, 20, RILDrv_SetCugSettings, "RILDrv_SetCugSettings"},
    {0x03000064u, 17, RilInputRule::Equal, 8, RILDrv_GetCallForwardingSettings, "RILDrv_GetCallForwardingSettings"},
    {0x03000068u, 18, RilInputRule::Equal, 1076, RILDrv_AddCallForwarding, "RILDrv_AddCallForwarding"},
    {0x0300006Cu, 19, RilInputRule::Equal, 8, RILDrv_RemoveCallForwarding, "RILDrv_RemoveCallForwarding"},
    {0x03000070u, 20, RilInputRule::Equal, 12, RILDrv_SetCallForwardingStatus, "RILDrv_SetCallForwardingStatus"},
    {0x03000074u, 21, RilInputRule::Equal, 4, RILDrv_GetCallWaitingSettings, "RILDrv_GetCallWaitingSettings"},
    {0x03000078u, 22, RilInputRule::Equal, 8, RILDrv_SetCallWaitingStatus, "RILDrv_SetCallWaitingStatus"},
    {0x0300007Cu, 23, RilInputRule::NonNull, 0, RILDrv_SendUssd, "RILDrv_SendUssd"},
    {0x03000080u, 24, RilInputRule::Any, 0, RILDrv_CancelUssd, "RILDrv_CancelUssd"},
    {0x03000084u, 25, RilInputRule::Equal, 264, RILDrv_Dial, "RILDrv_Dial"},
    {0x03000088u, 26, RilInputRule::Any, 0, RILDrv_Answer, "RILDrv_Answer"},
    {0x0300008Cu, 27, RilInputRule::Any, 0, RILDrv_Hangup, "RILDrv_Hangup"},
    {0x03000090u, 28, RilInputRule::NonNull, 0, RILDrv_SendDtmf, "RILDrv_SendDtmf"},
    {0x03000094u, RIL_APIID_NA, RilInputRule::Equal, 4, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x030000A0u, 30, RilInputRule::Any, 0, RILDrv_GetCallList, "RILDrv_GetCallList"},
    {0x030000A4u, 31, RilInputRule::Equal, 8, RILDrv_ManageCalls, "RILDrv_ManageCalls"},
    {0x030000A8u, 32, RilInputRule::Equal, 1056, RILDrv_TransferCall, "RILDrv_TransferCall"},
    {0x030000ACu, 33, RilInputRule::Any, 0, RILDrv_GetActivityStatus, "RILDrv_GetActivityStatus"},
    {0x030000B0u, 34, RilInputRule::Any, 0, RILDrv_GetAudioGain, "RILDrv_GetAudioGain"},
    {0x030000B4u, 35, RilInputRule::Equal, 16, RILDrv_SetAudioGain, "RILDrv_SetAudioGain"},
    {0x030000B8u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x030000BCu, 37, RilInputRule::Equal, 16, RILDrv_SetAudioDevices, "RILDrv_SetAudioDevices"},
    {0x030000C0u, 38, RilInputRule::Any, 0, RILDrv_GetMute, "RILDrv_GetMute"},
    {0x030000C4u, 39, RilInputRule::Equal, 4, RILDrv_SetMute, "RILDrv_SetMute"},
    {0x030000C8u, 40, RilInputRule::Any, 0, RILDrv_GetHscsdSettings, "RILDrv_GetHscsdSettings"},
    {0x030000CCu, 41, RilInputRule::Equal, 36, RILDrv_SetHscsdSettings, "RILDrv_SetHscsdSettings"},
    {0x030000D0u, 42, RilInputRule::Any, 0, RILDrv_GetHscsdCallSettings, "RILDrv_GetHscsdCallSettings"},
    {0x030000D4u, 43, RilInputRule::Any, 0, RILDrv_GetDataCompression, "RILDrv_GetDataCompression"},
    {0x030000D8u, 44, RilInputRule::Equal, 24, RILDrv_SetDataCompression, "RILDrv_SetDataCompression"},
    {0x030000DCu, 45, RilInputRule::Any, 0, RILDrv_GetErrorCorrection, "RILDrv_GetErrorCorrection"},
    {0x030000E0u, 46, RilInputRule::Equal, 20, RILDrv_SetErrorCorrection, "RILDrv_SetErrorCorrection"},
    {0x030000E4u, 47, RilInputRule::Any, 0, RILDrv_GetBearerService, "RILDrv_GetBearerService"},
    {0x030000E8u, 48, RilInputRule::Equal, 20, RILDrv_SetBearerService, "RILDrv_SetBearerService"},
    {0x030000ECu, 49, RilInputRule::Any, 0, RILDrv_GetRlpSettings, "RILDrv_GetRlpSettings"},
    {0x030000F0u, 50, RilInputRule::Equal, 32, RILDrv_SetRlpSettings, "RILDrv_SetRlpSettings"},
    {0x030000F4u, 51, RilInputRule::Any, 0, RILDrv_GetMsgServiceSettings, "RILDrv_GetMsgServiceSettings"},
    {0x030000F8u, 52, RilInputRule::Equal, 52, RILDrv_SetMsgServiceSettings, "RILDrv_SetMsgServiceSettings"},
    {0x030000FCu, 53, RilInputRule::Any, 0, RILDrv_GetMsgConfig, "RILDrv_GetMsgConfig"},
    {0x03000100u, 54, RilInputRule::Equal, 536, RILDrv_SetMsgConfig, "RILDrv_SetMsgConfig"},
    {0x03000110u, 57, RilInputRule::Equal, 4, RILDrv_ReadMsg, "RILDrv_ReadMsg"},
    {0x03000114u, 58, RilInputRule::Equal, 4, RILDrv_DeleteMsg, "RILDrv_DeleteMsg"},
    {0x03000118u, 59, RilInputRule::Equal, 2760, RILDrv_WriteMsg, "RILDrv_WriteMsg"},
    {0x0300011Cu, 60, RilInputRule::Equal, 2760, RILDrv_SendMsg, "RILDrv_SendMsg"},
    {0x03000120u, 61, RilInputRule::Equal, 8, RILDrv_SendStoredMsg, "RILDrv_SendStoredMsg"},
    {0x03000124u, 62, RilInputRule::Equal, 4, RILDrv_AckMsg, "RILDrv_AckMsg"},
    {0x03000128u, 63, RilInputRule::Any, 0, RILDrv_GetImsi, "RILDrv_GetImsi"},
    {0x0300012Cu, 64, RilInputRule::Any, 0, RILDrv_GetPinState, "RILDrv_GetPinState"},
    {0x03000130u, 65, RilInputRule::Equal, 516, RILDrv_EnterPin, "RILDrv_EnterPin"},
    {0x03000134u, 66, RilInputRule::Equal, 264, RILDrv_GetFacilityLock, "RILDrv_GetFacilityLock"},
    {0x03000138u, 67, RilInputRule::Equal, 268, RILDrv_SetFacilityLock, "RILDrv_SetFacilityLock"},
    {0x0300013Cu, 68, RilInputRule::Equal, 520, RILDrv_ChangePin, "RILDrv_ChangePin"},
    {0x03000140u, 69, RilInputRule::Equal, 268, RILDrv_GetCallBarringStatus, "RILDrv_GetCallBarringStatus"},
    {0x03000144u, 70, RilInputRule::Equal, 272, RILDrv_SetCallBarringStatus, "RILDrv_SetCallBarringStatus"},
    {0x03000148u, 71, RilInputRule::Equal, 516, RILDrv_ChangeBarringPassword, "RILDrv_ChangeBarringPassword"},
    {0x0300014Cu, 72, RilInputRule::Any, 0, RILDrv_GetEquipmentInfo, "RILDrv_GetEquipmentInfo"},
    {0x03000150u, 73, RilInputRule::Any, 0, RILDrv_GetEquipmentState, "RILDrv_GetEquipmentState"},
    {0x03000154u, 74, RilInputRule::Equal, 4, RILDrv_SetEquipmentState, "RILDrv_SetEquipmentState"},
    {0x03000158u, 75, RilInputRule::Any, 0, RILDrv_GetPhonebookStorage, "RILDrv_GetPhonebookStorage"},
    {0x0300015Cu, 76, RilInputRule::Equal, 20, RILDrv_SetPhonebookStorage, "RILDrv_SetPhonebookStorage"},
    {0x03000160u, 77, RilInputRule::Equal, 8, RILDrv_ReadPhonebookEntries, "RILDrv_ReadPhonebookEntries"},
    {0x03000164u, 78, RilInputRule::Equal, 1052, RILDrv_WritePhonebookEntry, "RILDrv_WritePhonebookEntry"},
    {0x03000168u, 79, RilInputRule::Equal, 4, RILDrv_DeletePhonebookEntry, "RILDrv_DeletePhonebookEntry"},
    {0x03000170u, 80, RilInputRule::NonNull, 0, RILDrv_SendSimCmd, "RILDrv_SendSimCmd"},
    {0x03000174u, 81, RilInputRule::NonNull, 0, RILDrv_SendRestrictedSimCmd, "RILDrv_SendRestrictedSimCmd"},
    {0x03000178u, 82, RilInputRule::Equal, 4, RILDrv_GetSimRecordStatus, "RILDrv_GetSimRecordStatus"},
    {0x0300017Cu, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_GetSimToolkitProfile, "RILDrv_GetSimToolkitProfile"},
    {0x03000180u, RIL_APIID_NA, RilInputRule::NonNull, 0, RILDrv_SetSimToolkitProfile, "RILDrv_SetSimToolkitProfile"},
    {0x03000184u, 85, RilInputRule::NonNull, 0, RILDrv_SendSimToolkitEnvelope, "RILDrv_SendSimToolkitEnvelope"},
    {0x03000188u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x0300018Cu, 87, RilInputRule::NonNull, 0, RILDrv_SendSimToolkitCmdResponse, "RILDrv_SendSimToolkitCmdResponse"},
    {0x03000190u, 88, RilInputRule::Equal, 4, RILDrv_EndSimToolkitSession, "RILDrv_EndSimToolkitSession"},
    {0x03000194u, 89, RilInputRule::Any, 0, RILDrv_GetAdviceOfCharge, "RILDrv_GetAdviceOfCharge"},
    {0x03000198u, 90, RilInputRule::Equal, 796, RILDrv_SetAdviceOfCharge, "RILDrv_SetAdviceOfCharge"},
    {0x0300019Cu, 91, RilInputRule::Any, 0, RILDrv_GetSignalQuality, "RILDrv_GetSignalQuality"},
    {0x030001A0u, 92, RilInputRule::Any, 0, RILDrv_GetCellInfo, "RILDrv_GetCellInfo"},
    {0x030001A4u, 93, RilInputRule::NonNull, 0, RILDrv_DevSpecific, "RILDrv_DevSpecific"},
    {0x030001A8u, 94, RilInputRule::Equal, 4, RILDrv_GetCapabilities, "RILDrv_GetCapabilities"},
    {0x030001ACu, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x030001B0u, RIL_APIID_NA, RilInputRule::Equal, 4, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x030001C4u, 23, RilInputRule::Equal, 4, RILDrv_SendCallBarringUssd, "RILDrv_SendCallBarringUssd"},
    {0x030001C8u, 23, RilInputRule::Equal, 4, RILDrv_SendCallBarringUssdAlt, "RILDrv_SendCallBarringUssdAlt"},
    {0x030001CCu, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x030001D0u, 100, RilInputRule::Any, 0, RILDrv_GetPdpContextList, "RILDrv_GetPdpContextList"},
    {0x030001D4u, 101, RilInputRule::AtLeast, 284, RILDrv_SetPdpContext, "RILDrv_SetPdpContext"},
    {0x030001D8u, 102, RilInputRule::Equal, 4, RILDrv_DeletePdpContext, "RILDrv_DeletePdpContext"},
    {0x030001DCu, 103, RilInputRule::Any, 0, RILDrv_GetRequestedQosList, "RILDrv_GetRequestedQosList"},
    {0x030001E0u, 104, RilInputRule::Equal, 32, RILDrv_SetRequestedQos, "RILDrv_SetRequestedQos"},
    {0x030001E4u, 105, RilInputRule::Equal, 4, RILDrv_DeleteRequestedQos, "RILDrv_DeleteRequestedQos"},
    {0x030001E8u, 106, RilInputRule::Any, 0, RILDrv_GetMinimumQosList, "RILDrv_GetMinimumQosList"},
    {0x030001ECu, 107, RilInputRule::Equal, 32, RILDrv_SetMinimumQos, "RILDrv_SetMinimumQos"},
    {0x030001F0u, 108, RilInputRule::Equal, 4, RILDrv_DeleteMinimumQos, "RILDrv_DeleteMinimumQos"},
    {0x030001F4u, 109, RilInputRule::Equal, 4, RILDrv_SetPacketAttached, "RILDrv_SetPacketAttached"},
    {0x030001F8u, 110, RilInputRule::Any, 0, RILDrv_GetPacketAttached, "RILDrv_GetPacketAttached"},
    {0x030001FCu, 111, RilInputRule::Equal, 8, RILDrv_SetPdpContextActivated, "RILDrv_SetPdpContextActivated"},
    {0x03000200u, 112, RilInputRule::Any, 0, RILDrv_GetPdpContextActivatedList, "RILDrv_GetPdpContextActivatedList"},
    {0x03000204u, 113, RilInputRule::AtLeast, 12, RILDrv_EnterPacketDataMode, "RILDrv_EnterPacketDataMode"},
    {0x03000208u, 114, RilInputRule::Equal, 4, RILDrv_GetPdpAddress, "RILDrv_GetPdpAddress"},
    {0x0300020Cu, 115, RilInputRule::AtLeast, 16, RILDrv_PacketAnswer, "RILDrv_PacketAnswer"},
    {0x03000210u, 116, RilInputRule::Any, 0, RILDrv_GetPacketRegistrationStatus, "RILDrv_GetPacketRegistrationStatus"},
    {0x03000214u, 117, RilInputRule::Any, 0, RILDrv_GetPacketClass, "RILDrv_GetPacketClass"},
    {0x03000218u, 118, RilInputRule::Equal, 4, RILDrv_SetPacketClass, "RILDrv_SetPacketClass"},
    {0x0300021Cu, 119, RilInputRule::Any, 0, RILDrv_GetMOSMSService, "RILDrv_GetMOSMSService"},
    {0x03000220u, 120, RilInputRule::Equal, 4, RILDrv_SetMOSMSService, "RILDrv_SetMOSMSService"},
    {0x03000228u, 121, RilInputRule::Any, 0, RILDrv_GetCellBroadcastConfig, "RILDrv_GetCellBroadcastConfig"},
    {0x0300022Cu, 122, RilInputRule::AtLeast, 16, RILDrv_SetCellBroadcastConfig, "RILDrv_SetCellBroadcastConfig"},
    {0x03000230u, 123, RilInputRule::Any, 0, RILDrv_GetCurrentAddressId, "RILDrv_GetCurrentAddressId"},
    {0x03000234u, 124, RilInputRule::Equal, 4, RILDrv_SetCurrentAddressId, "RILDrv_SetCurrentAddressId"},
    {0x0300023Cu, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000240u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000248u, 128, RilInputRule::Any, 0, RILDrv_GetSystemType, "RILDrv_GetSystemType"},
    {0x0300024Cu, RIL_APIID_NA, RilInputRule::Equal, 528, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000250u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000254u, RIL_APIID_NA, RilInputRule::Equal, 4, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000258u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x0300025Cu, RIL_APIID_NA, RilInputRule::Equal, 4, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000260u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000264u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000268u, 129, RilInputRule::Any, 0, RILDrv_GetAllOperatorsList, "RILDrv_GetAllOperatorsList"},
    {0x0300026Cu, 131, RilInputRule::Equal, 4, RILDrv_SetATTraceClient, "RILDrv_SetATTraceClient"},
    {0x03000270u, RIL_APIID_NA, RilInputRule::NonNull, 0, RILDrv_NotImplementedValidated, "RILDrv_NotImplementedValidated"},
    {0x03000274u, RIL_APIID_NA, RilInputRule::AtLeast, 20, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000278u, RIL_APIID_NA, RilInputRule::AtLeast, 20, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x0300027Cu, RIL_APIID_NA, RilInputRule::Equal, 548, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000280u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000284u, RIL_APIID_NA, RilInputRule::Any, 0, RILDrv_NotImplemented, "RILDrv_NotImplemented"},
    {0x03000288u, 133, RilInputRule::Any, 0, RILDrv_GetAtr, "RILDrv_GetAtr"},
    {0x0300028Cu, 134, RilInputRule::NonNull, 0, RILDrv_SendSatEvent, "RILDrv_SendSatEvent"},
    {0x03000294u, RIL_APIID_NA, RilInputRule::NonNull, 0, RILDrv_Unsupported, "RILDrv_Unsupported"},
    {0x03002800u, -1, RilInputRule::Any, 0, RILDrv_DisableRegistrationReports, "RILDrv_DisableRegistrationReports"},
    {0x03002804u, -1, RilInputRule::Any, 0, RILDrv_EnableRegistrationReports, "RILDrv_EnableRegistrationReports"},
};

// Taken from the array itself, so a new row is counted without another edit. The size column
// matters only to Equal and AtLeast rows; Any and NonNull rows carry 0 there.
constexpr size_t kRequestCount = sizeof(kRequestTable) / sizeof(kRequestTable[0]);

// Runs at compile time for the static_assert below. FindRequestRow searches by order, so a row in
// the wrong place could make valid codes impossible to find.
constexpr bool RequestTableSorted()
{
    for (size_t i = 1; i < kRequestCount; ++i) {
        // The comparison is >= so that a repeated code fails as well as a misplaced one. A row for
        // 0x03000040 put after 0x03000044 stops the build.
        if (kRequestTable[i - 1].code >= kRequestTable[i].code) {
            return false;
        }
    }
    return true;
}
static_assert(RequestTableSorted(), "request table must be sorted by code");

// ---------------------------------------------------------------------------------------------------------------
// The driver information record.

void CopyWide(WCHAR* dst, size_t chars, const char16_t* src)
{
    StrCopy(dst, chars, src);
}

RILDRIVERINFO BuildDriverInfo()
{
    // Starts zeroed because DriverInfoCode copies the whole record to the client, including the
    // characters behind each short name.
    RILDRIVERINFO info{};
    info.cbSize = sizeof(RILDRIVERINFO);
    CopyWide(info.szVersion, 260,
             u"Microsoft Windows CE: Major version (0x0005) Minor version (0x0002) Build (20769) "
             u"(Mar  6 2009 02:32:25)");
    struct Entry {
        const char16_t* name;
        DWORD first;
        DWORD second;
    };
    // The count 7 appears here and in the loop below, and info.entries must have as many places.
    // Adding an entry means changing all of them together.
    constexpr Entry kEntries[7] = {
        {u"VersioningEx", 1, 1},     {u"API Routines", 4, 1}, {u"Notification Classes", 1, 1},
        {u"Result Codes", 1, 1},     {u"Notification Codes", 2, 1}, {u"Error Classes", 1, 1},
        {u"Error Codes", 3, 1},
    };
    for (size_t i = 0; i < 7; ++i) {
        CopyWide(info.entries[i].szName, 260, kEntries[i].name);
        info.entries[i].dwFirst = kEntries[i].first;
        info.entries[i].dwSecond = kEntries[i].second;
    }
    return info;
}

// ---------------------------------------------------------------------------------------------------------------
// Driver-level codes.

struct LevelCall {
    // RIL_IOControl has already found this pointer among the driver's clients, so handlers use it
    // without a null check.
    CRilClientHandle* client;
    const BYTE* in;
    DWORD inLen;
    // May be null or too short. RIL_IOControl tests the output buffer only on the request-table
    // path, so each handler that writes here checks the size itself.
    BYTE* out;
    DWORD outLen;
    // May be null. When present it was set to 0 on entry, so a handler sets it only when it
    // returns data.
    DWORD* outActual;
};

using PFN_LEVEL = BOOL (*)(LevelCall& c);

// The offset is in bytes, and memcpy is used because a client's byte buffer need not be aligned
// for a DWORD. The room is not checked here; callers do that first.
void PutDword(BYTE* out, DWORD offset, DWORD value)
{
    std::memcpy(out + offset, &value, sizeof(value));
}

// Common ending of the codes that return one number. A longer buffer is accepted, but only its
// first four bytes are written and 4 is reported.
BOOL AnswerDword(LevelCall& c, DWORD value)
{
    if (c.out == nullptr || c.outLen < sizeof(DWORD)) {
        return FALSE;
    }
    PutDword(c.out, 0, value);
    if (c.outActual != nullptr) {
        *c.outActual = sizeof(DWORD);
    }
    return TRUE;
}

// Tests only that some input is there. The callers use its presence as a condition and do not read
// the bytes.
bool NonEmptyInput(const LevelCall& c)
{
    return c.in != nullptr && c.inLen != 0;
}

// Codes that change driver state are refused to a client that is shut out by another's exclusive mode.
bool ClientAllowed(const LevelCall& c)
{
    // Each handler that wants this protection must call it, because RIL_IOControl checks only that
    // the client is known. Handlers turn a refusal into FALSE.
    return ValidateClient(c.client) != nullptr;
}

void BroadcastDword(CRilClientHandle* client, DWORD code, DWORD value)
{
    // The client must not be null, since its driver is the one that broadcasts. The payload is one
    // DWORD, passed by address with its size.
    BroadcastNotification(client->Driver(), code, &value, sizeof(value));
}

BOOL SetClientEventCode(LevelCall& c)
{
    return c.client->SetClientEvent();
}

BOOL NopCode(LevelCall&)
{
    // Succeeds with no buffers at all, since level codes are dispatched before the output check
    // for requests.
    return TRUE;
}

BOOL EnterExclusiveCode(LevelCall& c)
{
    return EnterExclusiveMode(c.client->Driver(), c.client);
}

BOOL RegisterCode(LevelCall& c)
{
    if (c.in == nullptr) {
        return FALSE;
    }
    // The name is copied into an aligned buffer; it must end inside the input.
    WCHAR name[RIL_EVENTNAME_CHARS] = {};
    // The division drops an odd last byte, and the cap keeps the copy inside name: 11 input bytes
    // give 5 characters. A name that fills the buffer has no terminator, which is why chars is
    // passed along with it.
    DWORD chars = std::min<DWORD>(c.inLen / sizeof(WCHAR), RIL_EVENTNAME_CHARS);
    std::memcpy(name, c.in, chars * sizeof(WCHAR));
    return c.client->RegisterForNotifications(name, chars, c.out, c.outLen, c.outActual);
}

BOOL GetNextNotificationCode(LevelCall& c)
{
    // Only room for the fixed header is required here; outLen goes on to GetNextNotification,
    // which has to work within it.
    if (c.out == nullptr || c.outLen < RILDRVNOTIFICATION_HEADER) {
        return FALSE;
    }
    return c.client->GetNextNotification(c.out, c.outLen, c.outActual);
}

BOOL ThroughputCode(LevelCall& c)
{
    if (c.out == nullptr || c.outLen < sizeof(RILDATATHROUGHPUT) || !ClientAllowed(c)) {
        return FALSE;
    }
    // The rates start at 0 and stay so when the driver has no com device. The call still succeeds,
    // so zero rates do not prove that a port is open.
    DWORD rx = 0;
    DWORD tx = 0;
    CRilDriver* driver = c.client->Driver();
    if (driver != nullptr && driver->m_pComDevice != nullptr) {
        driver->m_pComDevice->GetRates(&rx, &tx);
    }
    // The fields are written one by one at their offsets instead of through a RILDATATHROUGHPUT
    // pointer, so out needs no particular alignment.
    PutDword(c.out, offsetof(RILDATATHROUGHPUT, dwParams), 3);
    PutDword(c.out, offsetof(RILDATATHROUGHPUT, dwRxRate), rx);
    PutDword(c.out, offsetof(RILDATATHROUGHPUT, dwTxRate), tx);
    if (c.outActual != nullptr) {
        *c.outActual = sizeof(RILDATATHROUGHPUT);
    }
    return TRUE;
}

BOOL VersionWordCode(LevelCall& c)
{
    return AnswerDword(c, 0x00020002);
}

BOOL LastErrorCode(LevelCall& c)
{
    // The value is loaded and left in place, so asking twice gives the same answer unless another
    // error is stored in between.
    return AnswerDword(c, g_dwLastError.load());
}

// Room for names such as "SMD1:", five characters and a terminator. The output buffer of the port
// name codes must therefore have at least 12 bytes.
constexpr DWORD kPortNameChars = 6;

// len is the name without its terminator and reported is what the client gets as the output size.
// Both callers pass characters for it: "SMD9:" reports 5 although 12 bytes are written.
BOOL AnswerPortName(LevelCall& c, const WCHAR* name, DWORD len, DWORD reported)
{
    // len + 1 counts the terminator, so five characters is the longest name accepted and the copy
    // below cannot reach past the 12 bytes.
    if (c.out == nullptr || c.outLen < kPortNameChars * sizeof(WCHAR) || len + 1 > kPortNameChars) {
        return FALSE;
    }
    // Clearing the whole field first supplies the terminator and leaves no old bytes behind a
    // shorter name.
    std::memset(c.out, 0, kPortNameChars * sizeof(WCHAR));
    std::memcpy(c.out, name, len * sizeof(WCHAR));
    if (c.outActual != nullptr) {
        *c.outActual = reported;
    }
    return TRUE;
}

// Data port of a port type (4-byte input); 6 wide characters of output; the length in characters.
BOOL RILDrv_GetDataPortName(LevelCall& c)
{
    // The input must be exactly four bytes; a longer one is refused too, unlike in AudioSetCode.
    if (c.in == nullptr || c.inLen != sizeof(DWORD)) {
        return FALSE;
    }
    DWORD type = 0;
    std::memcpy(&type, c.in, sizeof(type));
    WCHAR name[kPortNameChars] = {};
    DWORD len = DataPortName(type, name, kPortNameChars);
    // DataPortName returns 0 when it has no name to give, and the request then fails without
    // touching the output.
    if (len == 0) {
        return FALSE;
    }
    return AnswerPortName(c, name, len, len);
}

BOOL RILDrv_GetAuxDataPortName(LevelCall& c)
{
    // Needs no input, as the name is fixed. Both fives count the characters of the literal without
    // its terminator.
    return AnswerPortName(c, u"SMD9:", 5, 5);
}

BOOL DriverInfoCode(LevelCall& c)
{
    // The record is returned whole or not at all; a shorter buffer gets FALSE, not a partial copy.
    if (c.out == nullptr || c.outLen < sizeof(RILDRIVERINFO)) {
        return FALSE;
    }
    std::memcpy(c.out, &DriverInfoRecord(), sizeof(RILDRIVERINFO));
    if (c.outActual != nullptr) {
        *c.outActual = sizeof(RILDRIVERINFO);
    }
    return TRUE;
}

BOOL ToolkitCallCode(LevelCall& c)
{
    // Some input must be present, but its content has no effect on what follows.
    if (!NonEmptyInput(c) || !ClientAllowed(c)) {
        return FALSE;
    }
    g_frameHooks.SetToolkitDialPending();
    return TRUE;
}

BOOL RadioMaintenanceOffCode(LevelCall& c)
{
    if (!ClientAllowed(c)) {
        return FALSE;
    }
    // The flag and the shared page byte change before the broadcast, so a client that reacts to
    // the notification by reading the byte already finds 0.
    g_bRadioOff = TRUE;
    SetSharedPageByte(SHAREDPAGE_RADIOON, 0);
    BroadcastDword(c.client, RIL_NOTIFY_RADIOSTATE, 0);
    plat::LedPhoneIndicatorOff();
    return TRUE;
}

BOOL ReenterPinCode(LevelCall& c)
{
    if (!ClientAllowed(c)) {
        return FALSE;
    }
    // The same notification code as in RadioMaintenanceOffCode, with 1 instead of 0 as its value.
    BroadcastDword(c.client, RIL_NOTIFY_RADIOSTATE, 1);
    FrameSetReenterPin();
    return TRUE;
}

BOOL UssdMarkCode(LevelCall& c)
{
    if (!ClientAllowed(c)) {
        return FALSE;
    }
    // Neither buffer is looked at; the mark set in g_frameHooks is the whole effect of the call.
    g_frameHooks.SetUssdOneShotMark();
    return TRUE;
}

BOOL ToolkitReadyCode(LevelCall& c)
{
    if (!ClientAllowed(c)) {
        return FALSE;
    }
    g_frameHooks.SetToolkitClientReady();
    return TRUE;
}

BOOL CurrentOperatorCode(LevelCall& c)
{
    // A plain read without ClientAllowed, so a client shut out by exclusive mode still gets the
    // value.
    return AnswerDword(c, g_frameHooks.GetCurrentPlmn());
}

BOOL PhoneValueCode(LevelCall& c)
{
    if (!ClientAllowed(c)) {
        return FALSE;
    }
    // The payload is this constant with all bits set; the input of the call is not read.
    BroadcastDword(c.client, RIL_NOTIFY_PHONE_VALUE, 0xFFFFFFFFu);
    return TRUE;
}

BOOL ToolkitHangupCode(LevelCall& c)
{
    // Same conditions as ToolkitCallCode; the two differ only in the pending mark they set.
    if (!NonEmptyInput(c) || !ClientAllowed(c)) {
        return FALSE;
    }
    g_frameHooks.SetToolkitHangupPending();
    return TRUE;
}

BOOL DisconnectCode(LevelCall& c)
{
    if (!ClientAllowed(c)) {
        return FALSE;
    }
    BroadcastDword(c.client, RIL_NOTIFY_DISCONNECT, 2);
    return TRUE;
}

// The audio set queues its command and always answers FALSE.
BOOL AudioSetCode(LevelCall& c)
{
    // At least four bytes are needed, and anything behind the first DWORD is ignored.
    if (c.in == nullptr || c.inLen < sizeof(DWORD)) {
        RILTRACE_ERROR(u"RIL_IOControl: IOCTL_RIL_SETAUDIOGAINx invalid params.");
        return FALSE;
    }
    if (!ClientAllowed(c)) {
        return FALSE;
    }
    DWORD value = 0;
    std::memcpy(&value, c.in, sizeof(value));
    // The level comes from the frame hooks, not from the client. The client's DWORD becomes only
    // the first argument of the command.
    DWORD level = g_frameHooks.GetMappedDownVolume();
    bool valid = true;
    DWORD cls = AudioSetClass(level, &valid);
    // An unknown level is logged and does not stop the command. Level 120, for example, is
    // reported here and then sent with class 3, the value AudioSetClass falls back to.
    if (!valid) {
        RILTRACE_ERROR(u"RIL_IOControl: IOCTL_RIL_SETAUDIOGAINx invalid params: %d.", static_cast<int>(level));
    }
    char cmd[64];
    // The input 7 at level 150 gives "AT@AUDIOSET=7,0,0,3" and a CR. Even the largest DWORD, with
    // ten digits, makes 29 characters, well within cmd; nothing is queued if formatting fails.
    if (StrFormat(cmd, sizeof(cmd), "AT@AUDIOSET=%u,0,0,%u\r", value, cls)) {
        QueueInternalCmd(APIID_NONE, cmd, CMDOPT_NONE, g_dwTimeoutCmdInit);
    }
    return FALSE;
}

// Unlike a request row, this one has no input rule or size. A handler added here must check its
// own input, output and client rights.
struct LevelRow {
    DWORD code;
    PFN_LEVEL fn;
};

// The order is free because FindLevelRow walks the rows from the top; with a repeated code the
// first row would win. This table is consulted before the request table, so a code placed in both
// would never reach its request row.
constexpr LevelRow kLevelTable[] = {
    {RIL_IOCTL_SETCLIENTEVENT, &SetClientEventCode},
    {RIL_IOCTL_NOP, &NopCode},
    {RIL_IOCTL_ENTEREXCLUSIVE, &EnterExclusiveCode},
    {RIL_IOCTL_REGISTERNOTIFICATIONS, &RegisterCode},
    {RIL_IOCTL_GETNEXTNOTIFICATION, &GetNextNotificationCode},
    {RIL_IOCTL_GETDATATHROUGHPUT, &ThroughputCode},
    {RIL_IOCTL_GETVERSIONWORD, &VersionWordCode},
    {RIL_IOCTL_GETLASTERROR, &LastErrorCode},
    {RIL_IOCTL_GETDATAPORTNAME, &RILDrv_GetDataPortName},
    {RIL_IOCTL_GETAUXDATAPORTNAME, &RILDrv_GetAuxDataPortName},
    {RIL_IOCTL_GETDRIVERINFO, &DriverInfoCode},
    {RIL_IOCTL_SETSIMTOOLKITCALL, &ToolkitCallCode},
    {RIL_IOCTL_RADIOMAINTENANCEOFF, &RadioMaintenanceOffCode},
    {RIL_IOCTL_REENTERPIN, &ReenterPinCode},
    {RIL_IOCTL_SETUSSDMARK, &UssdMarkCode},
    {RIL_IOCTL_SIMTOOLKITREADY, &ToolkitReadyCode},
    {RIL_IOCTL_GETCURRENTOPERATORCODE, &CurrentOperatorCode},
    {RIL_IOCTL_BROADCASTPHONEVALUE, &PhoneValueCode},
    {RIL_IOCTL_SETSIMTOOLKITHANGUP, &ToolkitHangupCode},
    {RIL_IOCTL_BROADCASTDISCONNECT, &DisconnectCode},
    {RIL_IOCTL_SETAUDIOGAINX, &AudioSetCode},
};

constexpr size_t kLevelCount = sizeof(kLevelTable) / sizeof(kLevelTable[0]);

// The result points into the constant table and stays valid while the driver is loaded. Null tells
// RIL_IOControl to go on to the request table.
const LevelRow* FindLevelRow(DWORD code)
{
    for (const LevelRow& row : kLevelTable) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Table access

const RilRequestRow* RequestTable()
{
    // The rows have no end marker, so a caller that walks them must stop at RequestTableSize().
    return kRequestTable;
}

size_t RequestTableSize()
{
    return kRequestCount;
}

const RilRequestRow* FindRequestRow(DWORD code)
{
    // The comparison returns -1, 0 or 1 instead of a difference, because unsigned codes would
    // wrap: 0x0300001C - 0x03000020 is 0xFFFFFFFC, not a negative number. A code in a gap, such as
    // 0x03000040, finds no row and gives null.
    return SortedFind(kRequestTable, kRequestCount, code, [](DWORD key, const RilRequestRow& row) {
        return key < row.code ? -1 : (key > row.code ? 1 : 0);
    });
}

// Decides from the row alone whether the input may go to its handler. RILDrv_Dial, with Equal and
// 264, is refused at 263 and at 265 bytes, while RILDrv_SetPdpContext, with AtLeast and 284, also
// takes longer input.
bool InputRuleMet(RilInputRule rule, DWORD size, const BYTE* in, DWORD inLen)
{
    switch (rule) {
    case RilInputRule::Any:
        return true;
    case RilInputRule::NonNull:
        // The length is not tested, so a non-null pointer with length 0 passes. Handlers of these
        // rows get inLen and must judge it themselves.
        return in != nullptr;
    case RilInputRule::Equal:
        return in != nullptr && inLen == size;
    case RilInputRule::AtLeast:
        return in != nullptr && inLen >= size;
    }
    // Reached only by a value outside the enumeration, which is refused.
    return false;
}

size_t DriverLevelCodeCount()
{
    // The upper bound for the index taken by DriverLevelCode.
    return kLevelCount;
}

DWORD DriverLevelCode(size_t i)
{
    // An index past the end gives 0 and does not read behind the table.
    return i < kLevelCount ? kLevelTable[i].code : 0;
}

bool IsDriverLevelCode(DWORD code)
{
    // Says which path a code takes in RIL_IOControl. False covers both request codes and codes
    // that neither table knows.
    return FindLevelRow(code) != nullptr;
}

HRESULT RILDrv_NotImplemented(CRilClientHandle* /*client*/, const BYTE* /*in*/, DWORD /*inLen*/)
{
    // The client still sees a successful RIL_IOControl call, with E_NOTIMPL as the answer in its
    // buffer. The row's input rule applies first: 0x03000094 with three bytes gets FALSE and never
    // comes here.
    return E_NOTIMPL;
}

HRESULT RILDrv_NotImplementedValidated(CRilClientHandle* client, const BYTE* /*in*/, DWORD /*inLen*/)
{
    // A client that ValidateClient refuses gets E_FAIL, so it does not learn that the code is
    // unimplemented.
    return ValidateClient(client) != nullptr ? E_NOTIMPL : E_FAIL;
}

const RILDRIVERINFO& DriverInfoRecord()
{
    // Built on the first call; the language guarantees one initialization even if several threads
    // arrive together. The returned reference stays valid until the program ends.
    static const RILDRIVERINFO info = BuildDriverInfo();
    return info;
}

// Types 1 to 3 have fixed names; any other type takes the "DataPort" registry value, and "SMD1:"
// if that cannot be read. Type 2 gives "SMD2:" and returns 5, the length without the terminator. 0
// means a missing buffer, a failed copy or an empty name.
DWORD DataPortName(DWORD portType, WCHAR* buf, DWORD bufChars)
{
    if (buf == nullptr || bufChars == 0) {
        return 0;
    }
    // Stays null for a type without a fixed name, which is what sends the code below to the
    // registry.
    const char16_t* fixed = nullptr;
    switch (portType) {
    case 1:
        fixed = u"SMD1:";
        break;
    case 2:
        fixed = u"SMD2:";
        break;
    case 3:
        fixed = u"SMD3:";
        break;
    default:
        break;
    }
    char16_t name[kPortNameChars] = {};
    if (fixed != nullptr) {
        StrCopy(name, kPortNameChars, fixed);
    } else if (!ReadRegistryString(kHKLM, kRegRilKey, u"DataPort", name, kPortNameChars)) {
        StrCopy(name, kPortNameChars, u"SMD1:");
    }
    size_t len = 0;
    // The name is built in a local buffer first and copied last, so bufChars matters only here. If
    // the copy fails, 0 is returned even though a name was found.
    if (!StrCopy(buf, bufChars, name, &len)) {
        return 0;
    }
    return static_cast<DWORD>(len);
}

// Levels below 50 give class 0, and from 50 to 250 only the exact steps of 50 count: 200 gives 4.
// Values between or above them, such as 120 or 300, give 3 and set *valid to false. valid may be
// null when the caller does not need to know.
DWORD AudioSetClass(DWORD level, bool* valid)
{
    if (valid != nullptr) {
        *valid = true;
    }
    if (level < 50) {
        return 0;
    }
    switch (level) {
    case 50:
        return 1;
    case 100:
        return 2;
    case 150:
        return 3;
    case 200:
        return 4;
    case 250:
        return 5;
    default:
        break;
    }
    if (valid != nullptr) {
        *valid = false;
    }
    // The same class as for level 150, so only *valid tells the fallback from a real match.
    return 3;
}

// ---------------------------------------------------------------------------------------------------------------
// RIL_IOControl

RIL_EXPORT BOOL RIL_IOControl(DWORD_PTR hOpen, DWORD code, const BYTE* in, DWORD inLen, BYTE* out, DWORD outLen,
                              DWORD* outActual)
{
    // Tracing and the heap check depend on a bit in the shared page, read on each call, so they
    // can be switched while the driver runs. hOpen is only printed here as a number, as it has not
    // been checked yet.
    if ((SharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS) & RADIODEBUG_TRACEIOCTL) != 0) {
        RILTRACE_INFO(u"RIL_IOControl: RIL hand = 0x%llX, dwCode = 0x%X.", static_cast<unsigned long long>(hOpen),
                      code);
        if (!plat::HeapValidate()) {
            RILTRACE_ERROR(u"RIL_IOControl: Heap crash,%x.", 0u);
        }
    }
    // Set to 0 before the first possible return, so every refusal below reports no output.
    if (outActual != nullptr) {
        *outActual = 0;
    }
    auto* client = reinterpret_cast<CRilClientHandle*>(hOpen);
    if (client == nullptr) {
        return FALSE;
    }
    if (plat::OsServicesCheck(u"ZELMAR", u"IOControl", 2) < 0) {
        return FALSE;
    }
    // An open context that is not one of the driver's clients is never touched.
    CRilDriver* driver = g_pRilDriver.load();
    // IsKnownClient must come before any use of the client's members, because hOpen is just a
    // number cast to a pointer. Without a driver no client can be known, and the call fails.
    if (driver == nullptr || !IsKnownClient(driver, client)) {
        return FALSE;
    }

    // Level codes return from this block and so skip the four-byte output check further down. That
    // is why RIL_IOCTL_NOP works with a null out.
    if (const LevelRow* level = FindLevelRow(code)) {
        LevelCall call{client, in, inLen, out, outLen, outActual};
        BOOL ok = level->fn(call);
        // A handler may have stored a size before it failed; clearing it again keeps FALSE and a
        // size of 0 together.
        if (!ok && outActual != nullptr) {
            *outActual = 0;
        }
        return ok;
    }

    // Every request answers with an HRESULT in out. The room is checked before the handler runs,
    // so no command is started whose result could not be handed back.
    if (out == nullptr || outLen < sizeof(DWORD)) {
        return FALSE;
    }
    const RilRequestRow* row = FindRequestRow(code);
    // An unknown code and input that breaks the row's rule look the same to the caller: FALSE,
    // with out left as it was.
    if (row == nullptr || !InputRuleMet(row->rule, row->size, in, inLen)) {
        return FALSE;
    }
    // Any rows are not checked for input, so a null pointer could arrive with a length. Null with
    // inLen 16 is passed on as length 0, which keeps a handler that trusts the length from reading
    // through null.
    HRESULT hr = row->fn(client, in, row->rule == RilInputRule::Any && in == nullptr ? 0 : inLen);
    std::memcpy(out, &hr, sizeof(hr));
    if (outActual != nullptr) {
        *outActual = sizeof(DWORD);
    }
    // TRUE means that the request reached its handler, not that it succeeded. A failure such as
    // E_FAIL is found only in the HRESULT in out.
    return TRUE;
}
