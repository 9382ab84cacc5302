// Short-message requests (PDU mode) and the unsolicited message results with their routings.

#include "messaging/sms.h"

#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/response.h"
#include "engine/rsp_util.h"
#include "lifecycle/postproc.h"
#include "lifecycle/startup.h"
#include "messaging/smspdu.h"
#include "messaging/textenc.h"
#include "platform/plat.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Numbers passed to QueueCmd to identify the request. The request functions share one path:
// validate the handle, copy the input out of the caller's buffer, compose the AT text, queue it.
// What they return on success is the id QueueCmd filled in, not the outcome of the command.
// Response text reaches the Parse functions, which give back a LocalAlloc block. ParseMessage and
// ParseMessageIndex handle unsolicited lines instead, moving the cursor and filling the
// CAtResponse.
constexpr int kApiGetSettings = 51;
constexpr int kApiSetSettings = 52;
constexpr int kApiGetConfig = 53;
constexpr int kApiSetConfig = 54;
constexpr int kApiRead = 57;
constexpr int kApiDelete = 58;
constexpr int kApiWrite = 59;
constexpr int kApiSend = 60;
constexpr int kApiSendStored = 61;
constexpr int kApiAck = 62;

// Indexes are decimal fields of the command; this bound keeps them to what a modem storage can hold.
constexpr DWORD kMaxIndex = 0xFFFF;
// Room for the hex digits alone; EncodeForModem allocates two more characters for Ctrl-Z and the
// terminator.
constexpr size_t kPduCap = 1024;

// Compared with the start of the SIM's IMSI, so each entry is a country code plus network code.
// One match is enough to allow the voice-mail routing in ParseReadMsg and ParseMessage.
constexpr const char* kVoiceMailNetworks[] = {"20810", "23415", "26202", "22210", "21401", "64710"};

HRESULT SubmitToPushRouter(const char16_t* header, const BYTE* body, DWORD bodyLen, const char16_t* source)
{
    plat::PushMessage msg;
    msg.header = header;
    msg.body.assign(body, body + bodyLen);
    msg.source = source;
    return plat::PushRouterSubmit(msg);
}

void SmsLog(const char* text)
{
    RILTRACE_INFO(u"%hs", text);
}

// Null stands for both a failed allocation and a failed InitWithData, so callers need one check.
// The request functions hand the result to QueueCmd and do not use it afterwards.
CRilNotificationData* MakeNotification(DWORD code, const void* data, DWORD len)
{
    auto* nd = new (std::nothrow) CRilNotificationData;
    if (nd == nullptr) {
        return nullptr;
    }
    if (!nd->InitWithData(code, data, len)) {
        delete nd;
        return nullptr;
    }
    return nd;
}

// Copies the value bytewise into a LocalAlloc block, so T has to be a plain record without
// pointers it owns. On failure blob and size are left untouched, which is why the parsers clear
// them first.
template <typename T>
HRESULT GiveBlob(const T& value, void*& blob, DWORD& size)
{
    auto* p = static_cast<T*>(plat::LocalAlloc(sizeof(T)));
    if (p == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(p, &value, sizeof(T));
    blob = p;
    size = sizeof(T);
    return S_OK;
}

bool HomeNetworkIsVoiceMailNetwork()
{
    for (const char* net : kVoiceMailNetworks) {
        if (ImsiPrefixBeginsWith(net)) {
            return true;
        }
    }
    return false;
}

// The switches are read for each decode, so a changed setting applies from the next message on.
SmsCodecOptions DecodeOptions()
{
    SmsCodecOptions o;
    o.convert8Bit = g_fSupport8BitMTSMS.load() != FALSE;
    o.trustTimeZoneField = g_fTrustTimeZoneField.load() != FALSE;
    return o;
}

// "+CMGS: <mr>" style answers: the number behind the prefix anywhere in the text.
HRESULT ParseReference(const char* rsp, const char* prefix, void*& blob, DWORD& size)
{
    const char* p;
    DWORD ref = 0;
    if (!FindText(rsp, prefix, p) || !ParseUInt(p, true, ref, p)) {
        return E_FAIL;
    }
    return GiveBlob(ref, blob, size);
}

bool IsDeliver(const MessageRecord& m)
{
    return m.dwType == RIL_MSGTYPE_IN_DELIVER;
}

// The presence bit is tested first, so a protocol field the decoder did not set cannot match. The
// record must be a deliver message, since msgInDeliver is read without checking the type; callers
// test that beforehand.
bool ProtocolIndexIs(const MessageRecord& m, DWORD index)
{
    return (m.dwParams & RIL_PARAM_M_PROTOCOLID) != 0 && m.msgInDeliver.dwProtocolID == index;
}

// Special-SMS indication for voice mail in the first header element.
bool HeaderVoiceMail(const MessageRecord& m)
{
    const MsgInDeliver& d = m.msgInDeliver;
    // Octet 0 is the element id, octet 1 its length, octet 2 the indication type, hence the
    // minimum of three. With 01 02 80 03 the low two bits of 0x80 are 0, meaning voice mail; 0x81
    // would be another kind of indication and fails.
    return d.cbHdrLength >= 3 && d.rgbHdr[0] == 0x01 && (d.rgbHdr[2] & 0x03) == 0;
}

// The message text as single-octet characters (at most 512).
size_t MessageOctets(const MessageRecord& m, char* out, size_t cap)
{
    const MsgInDeliver& d = m.msgInDeliver;
    const DWORD alphabet = (d.rmdDataCoding.dwParams & RIL_PARAM_MDC_ALPHABET) != 0 ? d.rmdDataCoding.dwAlphabet : 0;
    // Stays 0 when the alphabet is none of the three handled below, and both content searches then
    // report no match.
    size_t n = 0;
    if (alphabet == RIL_DCSALPHABET_DEFAULT) {
        const size_t septets = d.cchMsgLength < cap ? d.cchMsgLength : cap;
        const size_t octets = sizeof(d.rgbMsg);
        // Unpacks 7-bit characters from the octet stream. Character 1 starts at bit 7: one bit
        // comes from octet 0 and six from octet 1, shifted left by 1. Character 8 starts at bit
        // 56, exactly at octet 7.
        for (size_t i = 0; i < septets; ++i) {
            const size_t bit = i * 7;
            const size_t byte = bit / 8;
            if (byte >= octets) {
                break;
            }
            unsigned v = d.rgbMsg[byte] >> (bit % 8);
            // A septet starting at bit 0 or 1 lies wholly inside its octet; later starts need the
            // low bits of the next one. The octet check keeps the last character from reading past
            // rgbMsg.
            if (bit % 8 > 1 && byte + 1 < octets) {
                v |= static_cast<unsigned>(d.rgbMsg[byte + 1]) << (8 - bit % 8);
            }
            out[n++] = static_cast<char>(v & 0x7F);
        }
    } else if (alphabet == RIL_DCSALPHABET_8BIT) {
        const size_t len = d.cchMsgLength < sizeof(d.rgbMsg) ? d.cchMsgLength : sizeof(d.rgbMsg);
        for (size_t i = 0; i < len && n < cap; ++i) {
            out[n++] = static_cast<char>(d.rgbMsg[i]);
        }
    } else if (alphabet == RIL_DCSALPHABET_UCS2) {
        const size_t len = d.cchMsgLength < sizeof(d.rgbMsg) ? d.cchMsgLength : sizeof(d.rgbMsg);
        // The length counts octets here, and an odd last octet is ignored. Characters with a
        // non-zero high octet become a space, so they can't pass for a digit: 00 35 gives '5', 4E
        // 2D gives ' '.
        for (size_t i = 0; i + 1 < len && n < cap; i += 2) {
            out[n++] = d.rgbMsg[i] == 0 ? static_cast<char>(d.rgbMsg[i + 1]) : ' ';
        }
    }
    return n;
}

// Besides control characters this rejects the quote and the semicolon, because the text is placed
// inside a quoted AT parameter: a quote would end the parameter and a semicolon separates
// commands. Scanning stops at the terminator or at max, so an unterminated array is acceptable.
bool HasControlChars(const char16_t* text, size_t max)
{
    for (size_t i = 0; i < max && text[i] != 0; ++i) {
        if (text[i] < 0x20 || text[i] == u';' || text[i] == u'"') {
            return true;
        }
    }
    return false;
}

}  // namespace

// ParseMessage submits e-mail notification pushes through this pointer, so replacing it diverts
// them from the push router.
SmsHooks g_smsHooks{&SubmitToPushRouter};

namespace {
// Set by ParseMessage when a message matches a PTT tag and cleared at the start of every
// ParseMessage call, so it describes the latest message.
std::atomic<bool> s_fNoWake{false};
}  // namespace

// Reading and clearing is one atomic step, so a mark is reported to one caller and not a second
// time.
bool SmsTakeNoWake()
{
    return s_fNoWake.exchange(false);
}

// Unknown names are accepted as RIL_MSGSTORAGE_OTHER rather than failing the response. That code
// can't be turned back into a name: SmsStorageName gives nullptr for it, and composing a settings
// command with it ends in E_INVALIDARG.
DWORD SmsStorageCode(const char* name)
{
    if (std::strcmp(name, "BM") == 0) return RIL_MSGSTORAGE_BM;
    if (std::strcmp(name, "SM") == 0) return RIL_MSGSTORAGE_SM;
    if (std::strcmp(name, "SR") == 0) return RIL_MSGSTORAGE_SR;
    return RIL_MSGSTORAGE_OTHER;
}

const char* SmsStorageName(DWORD code)
{
    switch (code) {
    case RIL_MSGSTORAGE_BM: return "BM";
    case RIL_MSGSTORAGE_SM: return "SM";
    case RIL_MSGSTORAGE_SR: return "SR";
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Service and storage settings

HRESULT ParseGetMsgServiceSettings(const char* rsp, void*& blob, DWORD& size)
{
    // Cleared before the first check, so each failing return leaves the caller without a block to
    // free.
    blob = nullptr;
    size = 0;
    MsgServiceSettingsRecord rec{};
    rec.cbSize = sizeof(rec);
    const char* p;
    SkipLineStart(rsp, p);
    DWORD service = 0;
    if (!MatchPrefix(p, "+CSMS: ", p) || !ParseUInt(p, true, service, p)) {
        return E_FAIL;
    }
    // Shifts the modem's 0 and 1 to 1 and 2, leaving 0 for a service number not known here.
    // ComposeSetMsgServiceSettings does the reverse.
    rec.dwService = service == 0 ? 1 : service == 1 ? 2 : 0;
    // The order matches the three flags after the service number: "+CSMS: 0,1,1,0" sets the MT and
    // MO bits and leaves BC clear. A flag of 2 or more fails the whole parse.
    const DWORD classBits[3] = {RIL_MSGCLASS_MT, RIL_MSGCLASS_MO, RIL_MSGCLASS_BC};
    for (DWORD bit : classBits) {
        DWORD v = 0;
        if (!MatchPrefix(p, ",", p) || !ParseUIntBelow(p, true, 2, v, p)) {
            return E_FAIL;
        }
        if (v == 1) rec.dwMsgClasses |= bit;
    }
    if (!MatchLineStart(p, p)) {
        return E_FAIL;
    }
    rec.dwParams = RIL_PARAM_MSS_SERVICE | RIL_PARAM_MSS_MSGCLASSES;
    SkipLineStart(p, p);
    if (!MatchPrefix(p, "+CPMS: ", p)) {
        return E_FAIL;
    }
    // Each pointer addresses three consecutive DWORDs of the record, storage code, used and total,
    // written below as indexes 0 to 2. Reordering those fields in MsgServiceSettingsRecord would
    // break this.
    DWORD* groups[3] = {&rec.dwReadStorage, &rec.dwWriteStorage, &rec.dwStoreStorage};
    const DWORD groupBits[3] = {RIL_PARAM_MSS_READSTORAGE, RIL_PARAM_MSS_WRITESTORAGE, RIL_PARAM_MSS_STORESTORAGE};
    // The first storage group is required. If the second or third is absent or malformed, the loop
    // ends and the groups already read are kept, with dwParams telling the caller which ones are
    // valid.
    for (int g = 0; g < 3; ++g) {
        if (g > 0 && !MatchPrefix(p, ",", p)) {
            break;
        }
        char name[16];
        DWORD used = 0;
        DWORD total = 0;
        if (!ParseQuotedString(p, name, sizeof(name), p) || !MatchPrefix(p, ",", p) ||
            !ParseUInt(p, true, used, p) || !MatchPrefix(p, ",", p) || !ParseUInt(p, true, total, p)) {
            if (g == 0) {
                return E_FAIL;
            }
            break;
        }
        groups[g][0] = SmsStorageCode(name);
        groups[g][1] = used;
        groups[g][2] = total;
        // The group's constant is the lowest of three adjacent bits, so multiplying by 7 sets all
        // three; a constant of 0x8 would give 0x38.
        rec.dwParams |= groupBits[g] * 7;  // storage, used and total bits of this group
    }
    return GiveBlob(rec, blob, size);
}

HRESULT RILDrv_GetMsgServiceSettings(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    HRESULT id = 0;
    // Both queries travel in one command line, and the parser relies on the answers arriving in
    // this order.
    if (!QueueCmd(c, "AT+CSMS?;+CPMS?\r", CMDOPT_NONE, kApiGetSettings, &ParseGetMsgServiceSettings, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

// Puts the requested parts into one command line. Service 2 with read storage SM gives
// "AT+CSMS=1;+CPMS=SM,,": a storage not requested keeps its comma, so the others stay in position.
// The storages named are also collected in `storages` for the change notification, and
// storageNamed tells whether there are any.
HRESULT ComposeSetMsgServiceSettings(const MsgServiceSettingsRecord& rec, char* out, size_t size,
                                     MsgStorageRecord& storages, bool& storageNamed)
{
    storages = MsgStorageRecord{sizeof(MsgStorageRecord), 0, 0, 0, 0};
    storageNamed = false;
    std::string text = "AT";
    if ((rec.dwParams & RIL_PARAM_MSS_SERVICE) != 0) {
        text += rec.dwService == 2 ? "+CSMS=1" : "+CSMS=0";
    }
    const DWORD bits[3] = {RIL_PARAM_MSS_READSTORAGE, RIL_PARAM_MSS_WRITESTORAGE, RIL_PARAM_MSS_STORESTORAGE};
    const DWORD codes[3] = {rec.dwReadStorage, rec.dwWriteStorage, rec.dwStoreStorage};
    DWORD* outCodes[3] = {&storages.dwReadStorage, &storages.dwWriteStorage, &storages.dwStoreStorage};
    if ((rec.dwParams & (bits[0] | bits[1] | bits[2])) != 0) {
        // More than two characters means the service part is already there and a separator is
        // needed after it.
        if (text.size() > 2) text += ";";
        text += "+CPMS=";
        for (int i = 0; i < 3; ++i) {
            if (i > 0) text += ",";
            if ((rec.dwParams & bits[i]) == 0) continue;
            const char* name = SmsStorageName(codes[i]);
            if (name == nullptr) {
                return E_INVALIDARG;
            }
            text += name;
            *outCodes[i] = codes[i];
            // Bits 0, 1 and 2 stand for read, write and store in the notification record; they are
            // set independently of the RIL_PARAM_MSS bits of the request.
            storages.dwParams |= 1u << i;
            storageNamed = true;
        }
    }
    text += "\r";
    // Equality is refused too, because the terminator needs one more character.
    if (text.size() >= size) {
        return E_INVALIDARG;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return S_OK;
}

HRESULT RILDrv_SetMsgServiceSettings(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(MsgServiceSettingsRecord)) {
        return E_FAIL;
    }
    MsgServiceSettingsRecord rec;
    std::memcpy(&rec, in, sizeof(rec));
    char cmd[64];
    MsgStorageRecord storages;
    bool named = false;
    HRESULT hr = ComposeSetMsgServiceSettings(rec, cmd, sizeof(cmd), storages, named);
    if (hr < 0) {
        return hr;
    }
    // Built before queuing, so running out of memory means that no command is sent. A request that
    // changes just the service carries no notification.
    CRilNotificationData* nd = nullptr;
    if (named) {
        nd = MakeNotification(RIL_NOTIFY_MSGSTORAGECHANGED, &storages, sizeof(storages));
        if (nd == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT id = 0;
    if (!QueueCmd(c, cmd, CMDOPT_NONE, kApiSetSettings, nullptr, nd, id)) {
        return E_FAIL;
    }
    return id;
}

// ---------------------------------------------------------------------------------------------------------------
// Service centre

HRESULT ParseGetMsgConfig(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p;
    SkipLineStart(rsp, p);
    char number[260];
    DWORD toa = 0;
    // Expects a line such as +CSCA: "+491700000",145. The type is held below 256, so the cast to
    // BYTE further down loses nothing.
    if (!MatchPrefix(p, "+CSCA: ", p) || !ParseQuotedString(p, number, sizeof(number), p) ||
        !MatchPrefix(p, ",", p) || !ParseUIntBelow(p, true, 256, toa, p) || !MatchLineStart(p, p)) {
        return E_FAIL;
    }
    MsgConfigRecord rec{};
    rec.cbSize = sizeof(rec);
    if (!AddressFromAt(number, static_cast<BYTE>(toa), rec.raSvcCtrAddress, 1)) {
        return E_FAIL;
    }
    rec.dwParams = 0x1;
    return GiveBlob(rec, blob, size);
}

HRESULT RILDrv_GetMsgConfig(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+CSCA?\r", CMDOPT_NONE, kApiGetConfig, &ParseGetMsgConfig, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT ComposeSetMsgConfig(const MsgConfigRecord& rec, char* out, size_t size)
{
    char number[300];
    std::string text = "AT";
    if ((rec.dwParams & 0x1) != 0) {
        BYTE toa = 0;
        HRESULT hr = AddressToAt(rec.raSvcCtrAddress, number, sizeof(number), toa, 1);
        if (hr < 0) {
            return hr;
        }
        char field[340];
        if (!StrFormat(field, sizeof(field), "+CSCA=\"%s\",%u", number, static_cast<unsigned>(toa))) {
            return E_INVALIDARG;
        }
        text += field;
    }
    // The save command follows the address in the same line, so the settings saved already include
    // the new service centre.
    text += ";+CSAS\r";
    if (text.size() >= size) {
        return E_INVALIDARG;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return S_OK;
}

HRESULT RILDrv_SetMsgConfig(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(MsgConfigRecord)) {
        return E_FAIL;
    }
    MsgConfigRecord rec;
    std::memcpy(&rec, in, sizeof(rec));
    // Must come before composing, since the address ends up between quotes in the command. The
    // bound is the array size because the caller's text may lack a terminator.
    if (HasControlChars(rec.raSvcCtrAddress.wszAddress, RIL_ADDR_MAXLEN)) {
        return E_INVALIDARG;
    }
    char cmd[400];
    HRESULT hr = ComposeSetMsgConfig(rec, cmd, sizeof(cmd));
    if (hr < 0) {
        return hr;
    }
    HRESULT id = 0;
    if (!QueueCmd(c, cmd, CMDOPT_NONE, kApiSetConfig, nullptr, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

// ---------------------------------------------------------------------------------------------------------------
// Read, write, delete

HRESULT ParseReadMsg(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p;
    SkipLineStart(rsp, p);
    DWORD status = 0;
    DWORD length = 0;
    if (!MatchPrefix(p, "+CMGR: ", p) || !ParseUInt(p, true, status, p) || !MatchPrefix(p, ",", p)) {
        return E_FAIL;
    }
    // The name field between the commas may be empty or quoted. A quoted name is parsed to step
    // over it and then discarded.
    if (*p == '"') {
        char alpha[260];
        if (!ParseQuotedString(p, alpha, sizeof(alpha), p)) {
            return E_FAIL;
        }
    }
    if (!MatchPrefix(p, ",", p) || !ParseUInt(p, true, length, p) || !MatchLineStart(p, p)) {
        return E_FAIL;
    }
    DWORD sca = 0;
    // The first two hex digits give the length of the service-centre part in octets. They are
    // copied out so that the hex parser stops after them instead of reading on into the PDU; p[1]
    // is not touched when the text is empty.
    char pair[3] = {p[0], p[0] != 0 ? p[1] : '\0', 0};
    const char* dummy;
    if (!ParseHexUInt(pair, true, sca, dummy) || length > 512) {
        return E_FAIL;
    }
    // The reported length leaves out the service-centre part and its length octet. With a first
    // octet of 07 and a length of 24 the PDU takes (7 + 24 + 1) * 2 = 64 digits. The text must
    // hold that many before it is decoded.
    const size_t hexLen = (static_cast<size_t>(sca) + length + 1) * 2;
    if (std::strlen(p) < hexLen) {
        return E_FAIL;
    }
    auto rec = std::make_unique<StoredMessageRecord>();
    std::memset(rec.get(), 0, sizeof(StoredMessageRecord));
    rec->cbSize = sizeof(StoredMessageRecord);
    // Modem states 0 to 3 become 1 to 4, the same numbering RILDrv_WriteMsg accepts; 0 marks an
    // unknown state.
    rec->dwStatus = status <= 3 ? status + 1 : 0;
    // States 0 and 1 are received messages, 2 and 3 are stored outgoing ones, and the PDU layout
    // differs between the two directions. A PDU from storage is decoded with its service-centre
    // part.
    HRESULT hr = ParseMsgPdu(p, hexLen, status <= 1, true, rec->rmMessage,
                             DecodeOptions());
    if (hr < 0) {
        return hr;
    }
    const char* after;
    if (!MatchLineStart(p + hexLen, after)) {
        return E_FAIL;
    }
    rec->dwParams = 0x2 | 0x4;
    const MessageRecord& m = rec->rmMessage;
    // A stored voice-mail indication is broadcast to the voice-mail handler instead of being
    // offered to the reader. The read still succeeds, but dwParams and dwStatus of 0 mark nothing
    // in the record as valid.
    if (g_dwEnableVodafonVMIRouter.load() == 1 && HomeNetworkIsVoiceMailNetwork() && IsDeliver(m) &&
        (m.msgInDeliver.rmdDataCoding.dwParams & RIL_PARAM_MDC_INDICATION) != 0 &&
        m.msgInDeliver.rmdDataCoding.dwIndication == RIL_DCSINDICATION_VOICEMAIL && ProtocolIndexIs(m, 28) &&
        (HeaderVoiceMail(m) || SearchNumericInData(m))) {
        BroadcastNotification(rsp::Driver(nullptr), RIL_NOTIFY_OEM_VOICEMAIL_SMS, &m, sizeof(m));
        rec->dwStatus = 0;
        rec->dwParams = 0;
    }
    auto* out = static_cast<StoredMessageRecord*>(plat::LocalAlloc(sizeof(StoredMessageRecord)));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(out, rec.get(), sizeof(StoredMessageRecord));
    blob = out;
    size = sizeof(StoredMessageRecord);
    return S_OK;
}

HRESULT RILDrv_ReadMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(DWORD)) {
        return E_FAIL;
    }
    DWORD index;
    std::memcpy(&index, in, sizeof(index));
    // The check precedes formatting, so the index has at most five digits and the command fits its
    // buffer.
    if (index > kMaxIndex) {
        return E_INVALIDARG;
    }
    char cmd[32];
    StrFormat(cmd, sizeof(cmd), "AT+CMGR=%u\r", index);
    HRESULT id = 0;
    if (!QueueCmd(c, cmd, CMDOPT_NONE, kApiRead, &ParseReadMsg, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT RILDrv_DeleteMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(DWORD)) {
        return E_FAIL;
    }
    DWORD index;
    std::memcpy(&index, in, sizeof(index));
    if (index > kMaxIndex) {
        return E_INVALIDARG;
    }
    char cmd[32];
    StrFormat(cmd, sizeof(cmd), "AT+CMGD=%u\r", index);
    // Carries the index to those who track storage contents. It is made before queuing, so an
    // allocation failure leaves the message undeleted.
    CRilNotificationData* nd = MakeNotification(RIL_NOTIFY_MSGDELETED, &index, sizeof(index));
    if (nd == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT id = 0;
    if (!QueueCmd(c, cmd, CMDOPT_NONE, kApiDelete, nullptr, nd, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT ParseWriteMsg(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p;
    DWORD index = 0;
    // The prefix is searched for, so text ahead of it in the answer does no harm.
    if (!FindText(rsp, "+CMGW: ", p) || !ParseUInt(p, true, index, p)) {
        return E_FAIL;
    }
    HRESULT hr = GiveBlob(index, blob, size);
    // Announced after the index block exists, so listeners are not told of a write whose caller
    // receives an error.
    if (hr >= 0) {
        BroadcastNotification(rsp::Driver(nullptr), RIL_NOTIFY_MSGSTORED, &index, sizeof(index));
    }
    return hr;
}

namespace {

// The PDU phase: the hex text, then Ctrl-Z.
HRESULT EncodeForModem(const MessageRecord& msg, std::unique_ptr<char[]>& pdu, size_t& tpduLen)
{
    pdu.reset(new (std::nothrow) char[kPduCap + 2]);
    if (!pdu) {
        return E_OUTOFMEMORY;
    }
    size_t hexLen = 0;
    // hexLen counts all digits produced, while tpduLen is the octet count announced in the command
    // line. The two aren't interchangeable: the announced length leaves out the service-centre
    // part.
    HRESULT hr = EncodeMsgPdu(msg, pdu.get(), kPduCap, hexLen, tpduLen);
    if (hr < 0) {
        return hr;
    }
    // An empty PDU is refused, as otherwise a lone Ctrl-Z would be sent.
    if (hexLen == 0) {
        return E_FAIL;
    }
    // Ctrl-Z ends the PDU input at the modem's prompt; without it the modem would keep waiting for
    // more text.
    pdu[hexLen] = '\x1A';
    pdu[hexLen + 1] = 0;
    return S_OK;
}

}  // namespace

HRESULT RILDrv_WriteMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(MsgWriteInput)) {
        return E_FAIL;
    }
    auto input = std::make_unique<MsgWriteInput>();
    std::memcpy(input.get(), in, sizeof(MsgWriteInput));
    // The range check keeps the later subtraction from wrapping at 0 and limits the modem's state
    // to 0 to 3. Status 3 with a 20-octet PDU gives "AT+CMGW=20,2".
    if (input->dwStatus < 1 || input->dwStatus > 4) {
        return E_INVALIDARG;
    }
    std::unique_ptr<char[]> pdu;
    size_t tpduLen = 0;
    HRESULT hr = EncodeForModem(input->rmMessage, pdu, tpduLen);
    if (hr < 0) {
        return hr;
    }
    char cmd[40];
    StrFormat(cmd, sizeof(cmd), "AT+CMGW=%u,%u\r", static_cast<unsigned>(tpduLen),
              static_cast<unsigned>(input->dwStatus - 1));
    HRESULT id = 0;
    // The command line opens the input and the PDU text is the second phase, sent separately from
    // it.
    if (!QueueCmd(c, cmd, pdu.get(), CMDOPT_TWOPHASE, kApiWrite, &ParseWriteMsg, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT ParseSendMsg(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    // RILDrv_SendMsg uses this parser for both of its verbs without telling it which was sent, so
    // the submit prefix is tried first and the command prefix second. A failed first attempt
    // leaves blob and size cleared.
    if (ParseReference(rsp, "+CMGS: ", blob, size) == S_OK) {
        return S_OK;
    }
    return ParseReference(rsp, "+CMGC: ", blob, size);
}

HRESULT ParseSendStoredMsg(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    return ParseReference(rsp, "+CMSS: ", blob, size);
}

HRESULT RILDrv_SendMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(MsgSendInput)) {
        return E_FAIL;
    }
    auto input = std::make_unique<MsgSendInput>();
    std::memcpy(input.get(), in, sizeof(MsgSendInput));
    const DWORD type = input->rmMessage.dwType;
    const char* verb = nullptr;
    // Raw messages go out with the submit verb. Message types other than the three handled here
    // are refused before anything is encoded.
    if (type == RIL_MSGTYPE_OUT_SUBMIT || type == RIL_MSGTYPE_OUT_RAW) {
        verb = "CMGS";
    } else if (type == RIL_MSGTYPE_OUT_COMMAND) {
        verb = "CMGC";
    } else {
        return E_INVALIDARG;
    }
    std::unique_ptr<char[]> pdu;
    size_t tpduLen = 0;
    HRESULT hr = EncodeForModem(input->rmMessage, pdu, tpduLen);
    if (hr < 0) {
        return hr;
    }
    char cmd[48];
    // Option bit 0 puts +CMMS=1 ahead in the same line, which asks the network to keep the link
    // open for further messages: "AT+CMMS=1;+CMGS=23".
    StrFormat(cmd, sizeof(cmd), (input->dwOptions & 0x1) != 0 ? "AT+CMMS=1;+%s=%u\r" : "AT+%s=%u\r", verb,
              static_cast<unsigned>(tpduLen));
    HRESULT id = 0;
    if (!QueueCmd(c, cmd, pdu.get(), CMDOPT_TWOPHASE | CMDOPT_SIMDEFER, kApiSend, &ParseSendMsg, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT RILDrv_SendStoredMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    // The input is two DWORDs back to back, the storage index and then the options.
    if (c == nullptr || in == nullptr || inLen < 2 * sizeof(DWORD)) {
        return E_FAIL;
    }
    DWORD index;
    DWORD options;
    std::memcpy(&index, in, sizeof(index));
    std::memcpy(&options, in + 4, sizeof(options));
    if (index > kMaxIndex) {
        return E_INVALIDARG;
    }
    char cmd[40];
    StrFormat(cmd, sizeof(cmd), (options & 0x1) != 0 ? "AT+CMMS=1;+CMSS=%u\r" : "AT+CMSS=%u\r", index);
    HRESULT id = 0;
    if (!QueueCmd(c, cmd, CMDOPT_SIMDEFER, kApiSendStored, &ParseSendStoredMsg, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT RILDrv_AckMsg(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(DWORD)) {
        return E_FAIL;
    }
    DWORD ok;
    std::memcpy(&ok, in, sizeof(ok));
    HRESULT id = 0;
    // Any non-zero input acknowledges the message positively; 0 reports to the network that it
    // could not be taken.
    if (!QueueCmd(c, ok != 0 ? "AT+CNMA=1\r" : "AT+CNMA=2\r", CMDOPT_NONE, kApiAck, nullptr, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

// ---------------------------------------------------------------------------------------------------------------
// Predicates

bool SearchNumericInData(const MessageRecord& msg)
{
    // Looks at the first run of digits and no further. "You have 3 new" matches, since the run has
    // one digit and text follows. "Call 12345 now" fails with five digits, even if a short number
    // came later. "Messages: 3" fails because the run reaches the end of the text.
    char text[512];
    const size_t n = MessageOctets(msg, text, sizeof(text));
    size_t i = 0;
    while (i < n && (text[i] < '0' || text[i] > '9')) ++i;
    size_t run = 0;
    while (i + run < n && text[i + run] >= '0' && text[i + run] <= '9') ++run;
    if (run == 0 || i + run >= n) {
        SmsLog("SearchNumericInData: not found02.\r\n");
        return false;
    }
    if (run <= 2) {
        SmsLog("SearchNumericInData: Got it.\r\n");
        return true;
    }
    SmsLog("SearchNumericInData: not found01.\r\n");
    return false;
}

bool SearchPttSmsInContent(const MessageRecord& msg)
{
    char text[512];
    const size_t n = MessageOctets(msg, text, sizeof(text));
    const char16_t* names[2] = {u"SMSTag1", u"SMSTag2"};
    const char* fails[2] = {"SearchPttSmsInContent: Open Registry SMS Tag1 failed.\r\n",
                            "SearchPttSmsInContent: Open Registry SMS Tag2 failed.\r\n"};
    bool found = false;
    for (int t = 0; t < 2; ++t) {
        // The tags are read from the registry for each message, so a change applies at once. A
        // missing tag is logged and the other is still tried.
        char16_t tag[130] = {};
        if (!ReadRegistryString(kHKLM, u"Services\\PTT", names[t], tag, 130)) {
            SmsLog(fails[t]);
            continue;
        }
        size_t len = 0;
        while (len < 129 && tag[len] != 0) ++len;
        // An empty tag would match every message, and one longer than the text can't match, so
        // both are skipped.
        if (len == 0 || len > n) continue;
        bool match = true;
        // The tag has to match the beginning of the text, not a place further in. It is converted
        // to GSM codes first, because the octets of a default-alphabet message are GSM codes; a
        // tag character without such a code ends the comparison as no match.
        for (size_t i = 0; i < len && match; ++i) {
            uint8_t septet = 0;
            match = GsmFromUnicode(tag[i], septet) && static_cast<unsigned char>(text[i]) == septet;
        }
        found = found || match;
    }
    return found;
}

// ---------------------------------------------------------------------------------------------------------------
// Unsolicited results

namespace {

// Used for results that are consumed but not delivered. ParseMessage still returns TRUE with the
// cursor moved on, so the same text isn't parsed again.
void MarkLogOnly(CAtResponse* rsp)
{
    rsp->SetFlags(RSPFLAG_UNSOLICITED | RSPFLAG_DROP);
    rsp->SetHandled(true);
}

// Status reports for the earlier parts of a concatenated message.
void FanOutConcatReports(MessageRecord& rec)
{
    uint8_t parts = 0;
    // Continues when the recipient has a recorded concatenated message of at least two parts. That
    // also keeps parts - 1 from starting the unsigned loop below at 0 or wrapping.
    if (!ConcatReportTake(rec.msgInStatus.raTgtRecipAddress.wszAddress, parts) || parts < 2) {
        return;
    }
    const DWORD r = rec.msgInStatus.dwTgtMsgReference;
    for (DWORD k = parts - 1; k >= 1; --k) {
        // Parts have consecutive references that wrap at 256, and the report names the last one.
        // With 3 parts and r = 1, k = 2 gives 255 and k = 1 gives 0. Adding 256 first keeps the
        // unsigned subtraction from going below zero.
        rec.msgInStatus.dwTgtMsgReference = (r + 256 - k) % 256;
        BroadcastNotification(rsp::Driver(nullptr), RIL_NOTIFY_STATUSMESSAGE, &rec, sizeof(rec));
    }
    // Restored because ParseMessage goes on to deliver this record as the report for the last
    // part.
    rec.msgInStatus.dwTgtMsgReference = r;
}

}  // namespace

// Handles a header line with the length, followed by a PDU line. FALSE means the two lines aren't
// complete, and the cursor has not moved. TRUE means they were consumed, even if the content was
// unusable: then the cursor stands at the line end of the PDU and the response is marked for
// dropping.
BOOL ParseMessage(CAtResponse* rsp, const char*& cur, DWORD code)
{
    s_fNoWake.store(false);
    const char* headerEnd;
    const char* pduEnd;
    if (!FindLineEnd(cur, headerEnd) || !FindLineEnd(headerEnd, pduEnd)) {
        return FALSE;
    }
    const char* pdu = headerEnd;
    // pduEnd lies behind the CR LF, which is not part of the digits.
    const size_t lineLen = static_cast<size_t>(pduEnd - pdu) - 2;
    const char* p;
    DWORD length = 0;
    if (!ParseUInt(cur, true, length, p) || !MatchLineStart(p, p)) {
        cur = pduEnd - 2;
        MarkLogOnly(rsp);
        return TRUE;
    }
    bool hasSc = false;
    size_t hexLen = 0;
    if (code == RIL_NOTIFY_BCMESSAGE) {
        hexLen = static_cast<size_t>(length) * 2;
    } else if (pdu[0] == '+') {
        hexLen = (static_cast<size_t>(length) + 6) * 2;
        hasSc = true;
    } else {
        // For RIL_NOTIFY_MESSAGE the length counts octets; for the other codes reaching this
        // branch it is taken as a digit count. A longer line means a service-centre part comes
        // first. Length 23 gives 46 digits; if the line has 62 and starts with 07, (7 + 1) * 2 =
        // 16 are added, giving 62.
        hexLen = code == RIL_NOTIFY_MESSAGE ? static_cast<size_t>(length) * 2 : length;
        if (lineLen > hexLen && lineLen >= 2) {
            char pair[3] = {pdu[0], pdu[1], 0};
            DWORD sca = 0;
            const char* d;
            if (ParseHexUInt(pair, true, sca, d)) {
                hexLen += (static_cast<size_t>(sca) + 1) * 2;
                hasSc = true;
            }
        }
    }
    // The decoder is told hexLen digits, so a shorter line has to be rejected here or it would
    // read into the following text.
    if (lineLen < hexLen) {
        cur = pduEnd - 2;
        MarkLogOnly(rsp);
        return TRUE;
    }
    auto rec = std::make_unique<MessageRecord>();
    std::memset(rec.get(), 0, sizeof(MessageRecord));
    SmsCodecOptions opts = DecodeOptions();
    DWORD showHome = 0;
    ReadRegistryDword(kHKLM, u"SOFTWARE\\OEM\\RIL", u"ShowCBMToHomeScreen", &showHome);
    opts.showCbmToHomeScreen = showHome != 0;
    HRESULT hr;
    if (code == RIL_NOTIFY_BCMESSAGE) {
        // A reported length of 0 makes the decoder take the whole line.
        hr = ParseBroadcastPage(pdu, hexLen == 0 ? lineLen : hexLen, *rec, opts);
    } else {
        hr = ParseMsgPdu(pdu, hexLen, true, hasSc, *rec, opts);
    }
    if (hr < 0) {
        cur = pduEnd - 2;
        MarkLogOnly(rsp);
        return TRUE;
    }
    cur = pdu + hexLen;
    DWORD kind = code;
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    MessageRecord& m = *rec;
    const bool deliver = code == RIL_NOTIFY_MESSAGE && IsDeliver(m);

    // The reports for earlier parts are broadcast before this record is attached to the response,
    // so they keep the order of the parts.
    if (code == RIL_NOTIFY_STATUSMESSAGE && m.dwType == RIL_MSGTYPE_IN_STATUS) {
        FanOutConcatReports(m);
    }
    // The first or sole page with cell-wide immediate display can be turned into an ordinary
    // cell-wide message by a registry switch. Later pages keep their scope.
    if (code == RIL_NOTIFY_BCMESSAGE && m.msgBcGeneral.dwGeoScope == RIL_GEOSCOPE_CELL_IMMEDIATE &&
        m.msgBcGeneral.dwPageNumber <= 1) {
        DWORD convert = 0;
        ReadRegistryDword(kHKLM, u"Drivers\\BuiltIn\\RIL", u"EnableConvertGS0CBM", &convert);
        if (convert != 0) {
            SmsLog("ParseMessage: Convert GS0 CBM to GS3\r\n");
            m.msgBcGeneral.dwGeoScope = RIL_GEOSCOPE_CELL;
        }
    }
    // Being handled does not end the parse: the copy notification and the routing checks below
    // still run for this message.
    if (deliver && ProtocolIndexIs(m, 27)) {
        rsp->SetHandled(true);
    }
    if (code == RIL_NOTIFY_BCMESSAGE && g_fCellBroadcastMessageRoute.load() && m.msgBcGeneral.dwID == 221) {
        kind = RIL_NOTIFY_OEM_CBROUTE;
    }
    if (deliver) {
        // E-mail notification push: fixed octets of the raw PDU (service-centre part included).
        uint8_t raw[256] = {};
        size_t rawLen = 0;
        // A line starting with '+' isn't plain hex, so rawLen stays 0 and the push test fails.
        // Decoding also stops at the first non-hex digit.
        if (pdu[0] != '+') {
            for (; rawLen < sizeof(raw) && rawLen * 2 + 1 < hexLen; ++rawLen) {
                const int hi = HexDigitValue(pdu[rawLen * 2]);
                const int lo = HexDigitValue(pdu[rawLen * 2 + 1]);
                if (hi < 0 || lo < 0) break;
                raw[rawLen] = static_cast<uint8_t>(hi * 16 + lo);
            }
        }
        static const uint8_t kEmn[6] = {0x03, 0x02, 0x03, 0x0A, 0xAF, 0x89};
        // 47 octets are the least that let the six-octet comparison at offset 41 stay inside the
        // decoded data. It also keeps rawLen - 31 positive: 80 octets give a body of 49, while 120
        // would give 89 and is limited to 69. A match doesn't stop normal delivery.
        if (rawLen >= 47 && (raw[9] & 0x40) != 0 && raw[32] == 0x05 && std::memcmp(raw + 41, kEmn, sizeof(kEmn)) == 0) {
            // The body never reaches past the PDU.
            const size_t bodyLen = rawLen - 31 < 69 ? rawLen - 31 : 69;
            g_smsHooks.SubmitPush(u"Content-Type: application/vnd.wap.emn+wbxml\r\n"
                                  u"X-Wap-Application-Id: x-wap-application:emn.ua\r\n\r\n",
                                  raw + 31, static_cast<DWORD>(bodyLen), m.msgInDeliver.raOrigAddress.wszAddress);
            SmsLog("ParseMessage: PushRouter_SubmitPush().\r\n");
        }
        // Sent for every decoded new message, before the voice-mail check can change the kind of
        // the response.
        BroadcastNotification(rsp::Driver(nullptr), RIL_NOTIFY_OEM_NEWSMS_COPY, &m, sizeof(m));
        // The kind changes but the record does not, so the voice-mail handler receives the full
        // message.
        if (g_dwEnableVodafonVMIRouter.load() == 1 && HomeNetworkIsVoiceMailNetwork() && ProtocolIndexIs(m, 33) &&
            (HeaderVoiceMail(m) || SearchNumericInData(m))) {
            SmsLog("ParseMessage: VodafonVMI.\r\n");
            kind = RIL_NOTIFY_OEM_VOICEMAIL_SMS;
        }
        if (SearchPttSmsInContent(m)) {
            SmsLog("ParseMessage: <RIL_PTT>Got PTT SMS.\r\n");
            DWORD flags = 0;
            // The idle timer is reset when the power state can't be read or the tested flag is
            // clear. The no-wake mark is set either way.
            if (!plat::GetSystemPowerState(nullptr, &flags) || (flags & 0x00010000u) == 0) {
                SmsLog("ParseMessage: <RIL_PTT>reset timer.\r\n");
                plat::SystemIdleTimerReset();
            }
            s_fNoWake.store(true);
        }
        // Line-2 voice-mail indications are dropped when the alternate line is not supported.
        const AddressRecord& orig = m.msgInDeliver.raOrigAddress;
        // Both presence bits are needed before the address type and text mean anything. The first
        // two characters of the alphanumeric sender then identify the line-2 indication.
        if (g_fDisableALSSupport.load() && ImsiPrefixBeginsWith("23433") &&
            (orig.dwParams & (RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS)) == (RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS) &&
            orig.dwType == RIL_ADDRTYPE_ALPHANUM && orig.wszAddress[0] == 0x5F && orig.wszAddress[1] == 0xA3) {
            SmsLog("ParseCallWaitingInfo: OUK Line2 VMI.\r\n");
            rsp->SetHandled(true);
        }
        static const BYTE kDmPort[6] = {0x05, 0x04, 0x0B, 0x84, 0xC0, 0x02};
        // These checks produce log entries and leave the routing unchanged. The length test comes
        // before octet 23 is read.
        if (g_fEnableTavroWapPush.load() && m.msgInDeliver.cbHdrLength == 6 &&
            std::memcmp(m.msgInDeliver.rgbHdr, kDmPort, sizeof(kDmPort)) == 0) {
            SmsLog("ParseCallWaitingInfo: OMA DM WAP Push\r\n");
            if (m.msgInDeliver.cchMsgLength > 24 && (m.msgInDeliver.rgbMsg[23] & 0x20) != 0) {
                SmsLog("ParseMessage: OMA DM WAP Push - UI mode\r\n");
            }
        }
    }
    if (code == RIL_NOTIFY_BCMESSAGE && opts.showCbmToHomeScreen) {
        // The home screen gets the decoded text with a fixed length in bytes, two per character.
        // The page record itself is not attached, as the response is then marked for dropping.
        BroadcastNotification(rsp::Driver(nullptr), RIL_NOTIFY_OEM_HOMESCREEN_CB, HomeScreenCbText(),
                              static_cast<DWORD>(kHomeScreenCbTextLen * sizeof(char16_t)));
        rsp->SetKind(kind);
        MarkLogOnly(rsp);
        return TRUE;
    }
    rsp->SetKind(kind);
    // The response needs its own copy because the record is freed on return. If the copy fails,
    // the result is dropped rather than delivered without data.
    if (!rsp->SetDataCopy(&m, sizeof(m))) {
        MarkLogOnly(rsp);
    }
    return TRUE;
}

// Turns a line such as "SM",5 into a record with storage SM and index 5. Unlike ParseMessage it
// returns FALSE for malformed text as well as for an incomplete line, and the cursor moves on
// success alone, to the line end behind the index.
BOOL ParseMessageIndex(CAtResponse* rsp, const char*& cur, DWORD code)
{
    const char* end;
    if (!FindLineEnd(cur, end)) {
        return FALSE;
    }
    const char* p;
    char name[16];
    DWORD index = 0;
    if (!ParseQuotedString(cur, name, sizeof(name), p) || !MatchPrefix(p, ",", p) ||
        !ParseUInt(p, true, index, p) || std::strncmp(p, "\r\n", 2) != 0) {
        return FALSE;
    }
    MsgStoredRecord rec{sizeof(MsgStoredRecord), 0x3, SmsStorageCode(name), index};
    rsp->SetKind(code);
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    if (!rsp->SetDataCopy(&rec, sizeof(rec))) {
        return FALSE;
    }
    cur = p;
    return TRUE;
}
