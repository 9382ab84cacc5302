// Readable decoding of what the driver hands its clients: completion records of the requests and notification
// records. Every decoder takes the bytes behind the 16-byte record header and never reads past them; a short
// record is decoded as far as it goes and marked "truncated".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ril/types.h"
#include "tools/rilctl/value.h"

namespace rilctl {

using DecodeFn = Value (*)(const uint8_t* data, size_t size);

struct NameValue {
    const char* name;
    DWORD value;
};

// Name of a value in a table, or nullptr.
const char* NameOf(const NameValue* table, size_t count, DWORD value);
// A value of a table as a string value: its name, or the number when it has none.
Value Named(const NameValue* table, size_t count, DWORD value);
template <size_t N>
Value Named(const NameValue (&table)[N], DWORD value)
{
    return Named(table, N, value);
}

// Completion result kinds ("ok", "no-carrier", "error", ...).
std::string ResultKindName(DWORD kind);
// RIL error codes of an error completion: "0x81000057 timed-out" and the like.
std::string RilErrorText(DWORD code);
// Request answers: "0x80004001 E_NOTIMPL (not built in this driver)" and the like.
std::string HresultText(HRESULT hr);

// Decoders of completion and notification data.
Value DecodeNothing(const uint8_t* data, size_t size);
Value DecodeHex(const uint8_t* data, size_t size);
Value DecodeDword(const uint8_t* data, size_t size);
Value DecodeNarrowText(const uint8_t* data, size_t size);
Value DecodeWideText(const uint8_t* data, size_t size);
Value DecodeCallInfo(const uint8_t* data, size_t size);
Value DecodeCallList(const uint8_t* data, size_t size);
Value DecodeActivity(const uint8_t* data, size_t size);
Value DecodeCost(const uint8_t* data, size_t size);
Value DecodeSignal(const uint8_t* data, size_t size);
Value DecodeRegistration(const uint8_t* data, size_t size);
Value DecodePinState(const uint8_t* data, size_t size);
Value DecodeLockStatus(const uint8_t* data, size_t size);
Value DecodeClassMask(const uint8_t* data, size_t size);
Value DecodeOperatorNames(const uint8_t* data, size_t size);
Value DecodeOperatorList(const uint8_t* data, size_t size);
Value DecodeSubscribers(const uint8_t* data, size_t size);
Value DecodeIdentity(const uint8_t* data, size_t size);
Value DecodeCug(const uint8_t* data, size_t size);
Value DecodeForwardingList(const uint8_t* data, size_t size);
Value DecodeEquipmentInfo(const uint8_t* data, size_t size);
Value DecodeMsgConfig(const uint8_t* data, size_t size);
Value DecodeMsgServiceSettings(const uint8_t* data, size_t size);
Value DecodeCellInfo(const uint8_t* data, size_t size);
Value DecodeStoredMessage(const uint8_t* data, size_t size);
Value DecodeMessage(const uint8_t* data, size_t size);
Value DecodeGain(const uint8_t* data, size_t size);
Value DecodeLine(const uint8_t* data, size_t size);
Value DecodePhonebookStorage(const uint8_t* data, size_t size);
Value DecodePhonebookEntries(const uint8_t* data, size_t size);
Value DecodeUssd(const uint8_t* data, size_t size);
Value DecodeRing(const uint8_t* data, size_t size);
Value DecodeConnect(const uint8_t* data, size_t size);
Value DecodeDisconnect(const uint8_t* data, size_t size);
Value DecodeRemoteParty(const uint8_t* data, size_t size);
Value DecodeCallWaiting(const uint8_t* data, size_t size);
Value DecodeEquipmentState(const uint8_t* data, size_t size);
Value DecodeRadioState(const uint8_t* data, size_t size);
Value DecodeAtTrace(const uint8_t* data, size_t size);
Value DecodeSystemTime(const uint8_t* data, size_t size);

// A decoded short message (the message record of the codec) as a value: type, addresses, time stamps, text
// in UTF-8, header elements.
Value DescribeMessage(const uint8_t* record, size_t size);

struct NotificationInfo {
    DWORD code;
    std::string name;
    DecodeFn decode;
};
// The notification's name and decoder; an unknown code gets the name "0x%08X" and the hex decoder.
NotificationInfo FindNotification(DWORD code);

}  // namespace rilctl
