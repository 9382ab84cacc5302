// Short-message requests and the unsolicited message results.
#pragma once

#include "ril/rilmsg.h"
#include "ril/rilsms.h"
#include "ril/types.h"

#include <cstddef>

class CRilClientHandle;
class CAtResponse;

// Requests (input checked for its size by the dispatcher).
HRESULT RILDrv_GetMsgServiceSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_SetMsgServiceSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_GetMsgConfig(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_SetMsgConfig(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_ReadMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_DeleteMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_WriteMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_SendMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_SendStoredMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen);
HRESULT RILDrv_AckMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// Command texts (exposed for tests). S_OK or E_INVALIDARG.
HRESULT ComposeSetMsgServiceSettings(const MsgServiceSettingsRecord& rec, char* out, size_t size,
                                     MsgStorageRecord& storages, bool& storageNamed);
HRESULT ComposeSetMsgConfig(const MsgConfigRecord& rec, char* out, size_t size);

// Parse functions of the requests.
HRESULT ParseGetMsgServiceSettings(const char* rsp, void*& blob, DWORD& size);
HRESULT ParseGetMsgConfig(const char* rsp, void*& blob, DWORD& size);
HRESULT ParseReadMsg(const char* rsp, void*& blob, DWORD& size);
HRESULT ParseWriteMsg(const char* rsp, void*& blob, DWORD& size);
HRESULT ParseSendMsg(const char* rsp, void*& blob, DWORD& size);
HRESULT ParseSendStoredMsg(const char* rsp, void*& blob, DWORD& size);

// Storage name to code (1 "BM", 2 "SM", 3 "SR", else 0) and back (null for 0 and unknown codes).
DWORD SmsStorageCode(const char* name);
const char* SmsStorageName(DWORD code);

// Predicates on a decoded message.
bool SearchNumericInData(const MessageRecord& msg);
bool SearchPttSmsInContent(const MessageRecord& msg);

// Unsolicited results (called by the dispatcher).
BOOL ParseMessage(CAtResponse* rsp, const char*& cur, DWORD code);
BOOL ParseMessageIndex(CAtResponse* rsp, const char*& cur, DWORD code);

// Routings that need parts of the platform outside this driver.
struct SmsHooks {
    // Hands an e-mail notification push to the platform's push router; E_UNEXPECTED when none is available.
    HRESULT (*SubmitPush)(const char16_t* header, const BYTE* body, DWORD bodyLen, const char16_t* source);
};
extern SmsHooks g_smsHooks;
