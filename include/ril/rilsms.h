// Records of the short-message requests and notifications.
#pragma once

#include "ril/ril.h"
#include "ril/rilmsg.h"
#include "ril/types.h"

#include <cstddef>

// Storage codes.
constexpr DWORD RIL_MSGSTORAGE_OTHER = 0;
constexpr DWORD RIL_MSGSTORAGE_BM = 1;
constexpr DWORD RIL_MSGSTORAGE_SM = 2;
constexpr DWORD RIL_MSGSTORAGE_SR = 3;

// Notification codes.
constexpr DWORD RIL_NOTIFY_STATUSMESSAGE = 0x00020003u;
constexpr DWORD RIL_NOTIFY_MSGSTORED = 0x00020004u;
constexpr DWORD RIL_NOTIFY_MSGDELETED = 0x00020005u;
constexpr DWORD RIL_NOTIFY_MSGSTORAGECHANGED = 0x00020006u;
constexpr DWORD RIL_NOTIFY_MESSAGE_IN_SIM = 0x00020007u;
constexpr DWORD RIL_NOTIFY_BCMESSAGE_IN_SIM = 0x00020008u;
constexpr DWORD RIL_NOTIFY_STATUSMESSAGE_IN_SIM = 0x00020009u;
constexpr DWORD RIL_NOTIFY_OEM_HOMESCREEN_CB = 0x80000004u;
constexpr DWORD RIL_NOTIFY_OEM_NEWSMS_COPY = 0x80000033u;
constexpr DWORD RIL_NOTIFY_OEM_VOICEMAIL_SMS = 0x80000034u;

// The asserts below pin this layout, because a record shared with clients cannot change size or
// move a field without breaking them. Thirteen DWORDs of four bytes each give the 52 of cbSize.
struct MsgServiceSettingsRecord {
    DWORD cbSize;  // 52
    DWORD dwParams;
    DWORD dwService;
    DWORD dwMsgClasses;
    DWORD dwReadStorage, dwReadUsed, dwReadTotal;
    DWORD dwWriteStorage, dwWriteUsed, dwWriteTotal;
    DWORD dwStoreStorage, dwStoreUsed, dwStoreTotal;
};
static_assert(sizeof(MsgServiceSettingsRecord) == 52);
static_assert(offsetof(MsgServiceSettingsRecord, dwReadStorage) == 16);

// The bits run in the order of the fields after dwParams, from 0x001 for dwService to 0x400 for
// dwStoreTotal: eleven bits for eleven fields. A new field needs its own bit.
constexpr DWORD RIL_PARAM_MSS_SERVICE = 0x001u;
constexpr DWORD RIL_PARAM_MSS_MSGCLASSES = 0x002u;
constexpr DWORD RIL_PARAM_MSS_READSTORAGE = 0x004u;
constexpr DWORD RIL_PARAM_MSS_READUSED = 0x008u;
constexpr DWORD RIL_PARAM_MSS_READTOTAL = 0x010u;
constexpr DWORD RIL_PARAM_MSS_WRITESTORAGE = 0x020u;
constexpr DWORD RIL_PARAM_MSS_WRITEUSED = 0x040u;
constexpr DWORD RIL_PARAM_MSS_WRITETOTAL = 0x080u;
constexpr DWORD RIL_PARAM_MSS_STORESTORAGE = 0x100u;
constexpr DWORD RIL_PARAM_MSS_STOREUSED = 0x200u;
constexpr DWORD RIL_PARAM_MSS_STORETOTAL = 0x400u;

// The class bits start at bit 16 and do not overlap, so they can be combined: MT with MO gives
// 0x30000.
constexpr DWORD RIL_MSGCLASS_MT = 0x10000u;
constexpr DWORD RIL_MSGCLASS_MO = 0x20000u;
constexpr DWORD RIL_MSGCLASS_BC = 0x40000u;

struct MsgConfigRecord {
    DWORD cbSize;  // 536
    DWORD dwParams;  // 0x1 service centre
    AddressRecord raSvcCtrAddress;
};
// The two leading DWORDs take 8 bytes, which leaves 528 for AddressRecord. A change to that record
// stops the build here.
static_assert(sizeof(MsgConfigRecord) == 536);

struct StoredMessageRecord {
    DWORD cbSize;  // 2772
    DWORD dwParams;  // 0x2 status, 0x4 message
    DWORD dwIndex;
    DWORD dwStatus;  // 1 unread, 2 read, 3 unsent, 4 sent, 0 other
    MessageRecord rmMessage;
};
static_assert(sizeof(StoredMessageRecord) == 2772);
// Four DWORDs come before the message, so it starts at 16, and 2772 - 16 leaves 2756 bytes for
// MessageRecord.
static_assert(offsetof(StoredMessageRecord, rmMessage) == 16);

struct MsgStoredRecord {
    DWORD cbSize;  // 16
    DWORD dwParams;  // 0x3
    DWORD dwStorage;
    DWORD dwIndex;
};
static_assert(sizeof(MsgStoredRecord) == 16);

struct MsgStorageRecord {
    DWORD cbSize;  // 20
    DWORD dwParams;  // 0x1 read, 0x2 write, 0x4 store
    DWORD dwReadStorage;
    DWORD dwWriteStorage;
    DWORD dwStoreStorage;
};
static_assert(sizeof(MsgStorageRecord) == 20);

// Write request input: the record, then the status (1..4).
struct MsgWriteInput {
    MessageRecord rmMessage;
    DWORD dwStatus;
};
// This input has no cbSize of its own in front: the message starts at offset 0 and the status
// follows at 2756.
static_assert(sizeof(MsgWriteInput) == 2760);

// Send request input: the record, then the send options (0x1 keep the link).
struct MsgSendInput {
    MessageRecord rmMessage;
    DWORD dwOptions;
};
// The size equals that of MsgWriteInput, so the length of an input cannot tell a send from a
// write.
static_assert(sizeof(MsgSendInput) == 2760);
