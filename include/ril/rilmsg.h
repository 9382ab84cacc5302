// Short-message records that cross the client boundary: the message record with its address, data-coding and
// time records. Little-endian, 32-bit fields, 16-bit wide characters, fixed sizes checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ril/types.h"

// A calendar time or, for validity periods, a duration in its day, hour, minute and second fields.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;  // 0 Sunday .. 6 Saturday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
// The size holds because eight 16-bit fields need no padding. Being a multiple of 4, it also
// leaves the 32-bit field that follows a time in the message layouts aligned without a gap.
static_assert(sizeof(SYSTEMTIME) == 16);

// ---------------------------------------------------------------------------------------------------------------
// Address record (528 bytes)
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_ADDR_MAXLEN = 256;  // characters of the address text, NUL included

// Mask values are single bits that combine with OR. A separate mask is needed because 0 is itself
// a valid value of dwType and dwNumPlan (unknown), so a zero field alone does not show whether it
// was filled in.
constexpr DWORD RIL_PARAM_A_TYPE = 0x00000001u;
constexpr DWORD RIL_PARAM_A_NUMPLAN = 0x00000002u;
constexpr DWORD RIL_PARAM_A_ADDRESS = 0x00000004u;

// Type of number (equals the TON of the address field).
constexpr DWORD RIL_ADDRTYPE_UNKNOWN = 0;
constexpr DWORD RIL_ADDRTYPE_INTERNATIONAL = 1;
constexpr DWORD RIL_ADDRTYPE_NATIONAL = 2;
constexpr DWORD RIL_ADDRTYPE_NETWKSPECIFIC = 3;
constexpr DWORD RIL_ADDRTYPE_SUBSCRIBER = 4;
constexpr DWORD RIL_ADDRTYPE_ALPHANUM = 5;
constexpr DWORD RIL_ADDRTYPE_ABBREV = 6;

// Numbering plan (index into the NPI nibbles 0, 1, 3, 4, 8, 9, 10).
constexpr DWORD RIL_NUMPLAN_UNKNOWN = 0;
constexpr DWORD RIL_NUMPLAN_TELEPHONE = 1;
// From here on the index and the NPI nibble differ: DATA is 2 for nibble 3, and PRIVATE is 5 for
// nibble 9. Convert through a table, since a plain cast would give another plan.
constexpr DWORD RIL_NUMPLAN_DATA = 2;
constexpr DWORD RIL_NUMPLAN_TELEX = 3;
constexpr DWORD RIL_NUMPLAN_NATIONAL = 4;
constexpr DWORD RIL_NUMPLAN_PRIVATE = 5;
constexpr DWORD RIL_NUMPLAN_ERMES = 6;

struct AddressRecord {
    DWORD cbSize;     // 528
    DWORD dwParams;   // RIL_PARAM_A_*
    DWORD dwType;     // RIL_ADDRTYPE_*
    DWORD dwNumPlan;  // RIL_NUMPLAN_*
    WCHAR wszAddress[RIL_ADDR_MAXLEN];
};
// Four 32-bit fields give 16 bytes and 256 characters of 2 bytes give 512. A platform whose WCHAR
// has 4 bytes would reach 1040 and stop the build here.
static_assert(sizeof(AddressRecord) == 528);
static_assert(offsetof(AddressRecord, wszAddress) == 16);

// ---------------------------------------------------------------------------------------------------------------
// Data-coding record (32 bytes)
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_PARAM_MDC_TYPE = 0x01u;
constexpr DWORD RIL_PARAM_MDC_FLAGS = 0x02u;
constexpr DWORD RIL_PARAM_MDC_MSGCLASS = 0x04u;
constexpr DWORD RIL_PARAM_MDC_ALPHABET = 0x08u;
constexpr DWORD RIL_PARAM_MDC_INDICATION = 0x10u;
constexpr DWORD RIL_PARAM_MDC_LANGUAGE = 0x20u;

// The type, class, alphabet and indication values start at 1, so a zero-filled record holds none
// of the named values.
constexpr DWORD RIL_DCSTYPE_GENERAL = 1;
constexpr DWORD RIL_DCSTYPE_MSGWAIT = 2;
constexpr DWORD RIL_DCSTYPE_MSGCLASS = 3;
constexpr DWORD RIL_DCSTYPE_LANGUAGE = 4;

constexpr DWORD RIL_DCSFLAG_COMPRESSED = 0x1u;
constexpr DWORD RIL_DCSFLAG_INDICATIONACTIVE = 0x2u;
constexpr DWORD RIL_DCSFLAG_DISCARD = 0x4u;

// Stored as the message class plus one: class 0 is 1 and class 3 is 4. Subtract one before putting
// it into the two class bits of a coding octet.
constexpr DWORD RIL_DCSMSGCLASS_0 = 1;
constexpr DWORD RIL_DCSMSGCLASS_1 = 2;
constexpr DWORD RIL_DCSMSGCLASS_2 = 3;
constexpr DWORD RIL_DCSMSGCLASS_3 = 4;

constexpr DWORD RIL_DCSALPHABET_DEFAULT = 1;
constexpr DWORD RIL_DCSALPHABET_8BIT = 2;
constexpr DWORD RIL_DCSALPHABET_UCS2 = 3;

constexpr DWORD RIL_DCSINDICATION_VOICEMAIL = 1;
constexpr DWORD RIL_DCSINDICATION_FAX = 2;
constexpr DWORD RIL_DCSINDICATION_EMAIL = 3;
constexpr DWORD RIL_DCSINDICATION_OTHER = 4;

// Broadcast languages, one bit each.
constexpr DWORD RIL_DCSLANG_UNKNOWN = 0x00000001u;
// For the languages from German to Polish the bit is 1 << (n + 1), where n is the low nibble of
// the broadcast coding octet 0x00 to 0x0E. German, n = 0, gives 0x2 and Polish, n = 14, gives
// 0x8000.
constexpr DWORD RIL_DCSLANG_GERMAN = 0x00000002u;
constexpr DWORD RIL_DCSLANG_ENGLISH = 0x00000004u;
constexpr DWORD RIL_DCSLANG_ITALIAN = 0x00000008u;
constexpr DWORD RIL_DCSLANG_FRENCH = 0x00000010u;
constexpr DWORD RIL_DCSLANG_SPANISH = 0x00000020u;
constexpr DWORD RIL_DCSLANG_DUTCH = 0x00000040u;
constexpr DWORD RIL_DCSLANG_SWEDISH = 0x00000080u;
constexpr DWORD RIL_DCSLANG_DANISH = 0x00000100u;
constexpr DWORD RIL_DCSLANG_PORTUGUESE = 0x00000200u;
constexpr DWORD RIL_DCSLANG_FINNISH = 0x00000400u;
constexpr DWORD RIL_DCSLANG_NORWEGIAN = 0x00000800u;
constexpr DWORD RIL_DCSLANG_GREEK = 0x00001000u;
constexpr DWORD RIL_DCSLANG_TURKISH = 0x00002000u;
constexpr DWORD RIL_DCSLANG_HUNGARIAN = 0x00004000u;
constexpr DWORD RIL_DCSLANG_POLISH = 0x00008000u;
// Czech is outside that shift rule, as its coding octet is 0x20. Applying the shift to 0x0F, the
// octet for an unspecified language, would land on this bit, so that octet needs a case of its
// own.
constexpr DWORD RIL_DCSLANG_CZECH = 0x00010000u;

struct DataCodingRecord {
    DWORD cbSize;    // 32
    DWORD dwParams;  // RIL_PARAM_MDC_*
    DWORD dwType;    // RIL_DCSTYPE_*
    DWORD dwFlags;   // RIL_DCSFLAG_*
    DWORD dwMsgClass;
    DWORD dwAlphabet;
    DWORD dwIndication;
    DWORD dwLanguage;
};
static_assert(sizeof(DataCodingRecord) == 32);

// ---------------------------------------------------------------------------------------------------------------
// Message record (2756 bytes)
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_MSG_HDR_MAX = 256;      // octets of the user-data header buffer
// This is a capacity in bytes. Content with two-byte characters fits only 256 of them, so a
// character count must be scaled before it is checked against this limit.
constexpr DWORD RIL_MSG_CONTENT_MAX = 512;  // octets of message content
constexpr DWORD RIL_MSG_CMD_MAX = 256;      // octets of command data

// Message types.
constexpr DWORD RIL_MSGTYPE_IN_DELIVER = 0x00010001u;
// The high half of a type gives the direction: 1 for incoming, 2 for outgoing, 4 for broadcast.
// The low half tells the kinds within it apart, so it means nothing alone: 0x0001 occurs under all
// three.
constexpr DWORD RIL_MSGTYPE_IN_STATUS = 0x00010002u;
constexpr DWORD RIL_MSGTYPE_OUT_SUBMIT = 0x00020001u;
constexpr DWORD RIL_MSGTYPE_OUT_COMMAND = 0x00020002u;
constexpr DWORD RIL_MSGTYPE_OUT_RAW = 0x00020004u;
constexpr DWORD RIL_MSGTYPE_BC_GENERAL = 0x00040001u;

// Message flags.
constexpr DWORD RIL_MSGFLAG_MORETOSEND = 0x01u;
constexpr DWORD RIL_MSGFLAG_REPLYPATH = 0x02u;
constexpr DWORD RIL_MSGFLAG_HEADER = 0x04u;
constexpr DWORD RIL_MSGFLAG_REJECTDUPS = 0x08u;
constexpr DWORD RIL_MSGFLAG_STATUSREPORTRETURNED = 0x10u;
constexpr DWORD RIL_MSGFLAG_STATUSREPORTREQUESTED = 0x20u;
constexpr DWORD RIL_MSGFLAG_CAUSEDBYCOMMAND = 0x40u;

// Parameter mask of the message record.
constexpr DWORD RIL_PARAM_M_SVCCTRADDRESS = 0x00000001u;
constexpr DWORD RIL_PARAM_M_TYPE = 0x00000002u;
constexpr DWORD RIL_PARAM_M_FLAGS = 0x00000004u;
constexpr DWORD RIL_PARAM_M_ORIGADDRESS = 0x00000008u;
constexpr DWORD RIL_PARAM_M_TGTRECIPADDRESS = 0x00000010u;
constexpr DWORD RIL_PARAM_M_DESTADDRESS = 0x00000020u;
constexpr DWORD RIL_PARAM_M_SCRECEIVETIME = 0x00000040u;
constexpr DWORD RIL_PARAM_M_TGTSCRECEIVETIME = 0x00000080u;
constexpr DWORD RIL_PARAM_M_TGTDISCHARGETIME = 0x00000100u;
constexpr DWORD RIL_PARAM_M_PROTOCOLID = 0x00000200u;
// The bit values step from 0x200 to 0x800 here, so a bit cannot be worked out by counting entries
// in the list.
constexpr DWORD RIL_PARAM_M_DATACODING = 0x00000800u;
constexpr DWORD RIL_PARAM_M_TGTDLVSTATUS = 0x00001000u;
constexpr DWORD RIL_PARAM_M_TGTMSGREFERENCE = 0x00002000u;
constexpr DWORD RIL_PARAM_M_VPFORMAT = 0x00004000u;
constexpr DWORD RIL_PARAM_M_VP = 0x00008000u;
constexpr DWORD RIL_PARAM_M_COMMANDTYPE = 0x00010000u;
constexpr DWORD RIL_PARAM_M_GEOSCOPE = 0x00020000u;
constexpr DWORD RIL_PARAM_M_MSGCODE = 0x00040000u;
constexpr DWORD RIL_PARAM_M_UPDATENUMBER = 0x00080000u;
constexpr DWORD RIL_PARAM_M_ID = 0x00100000u;
constexpr DWORD RIL_PARAM_M_TOTALPAGES = 0x00200000u;
constexpr DWORD RIL_PARAM_M_PAGENUMBER = 0x00400000u;
constexpr DWORD RIL_PARAM_M_HDRLENGTH = 0x00800000u;
constexpr DWORD RIL_PARAM_M_MSGLENGTH = 0x01000000u;
constexpr DWORD RIL_PARAM_M_CMDLENGTH = 0x02000000u;
// A buffer and its length have separate bits. The buffer's bit is the length's bit shifted left by
// three, for example 0x00800000 for the header length and 0x04000000 for the header bytes.
constexpr DWORD RIL_PARAM_M_HDR = 0x04000000u;
constexpr DWORD RIL_PARAM_M_MSG = 0x08000000u;
constexpr DWORD RIL_PARAM_M_CMD = 0x10000000u;

// Validity-period formats.
constexpr DWORD RIL_MSGVP_NONE = 0;
// Relative and enhanced are swapped against the two format bits of an SMS-SUBMIT, where relative
// is binary 10 and enhanced is binary 01. Map the values one by one; only none and absolute have
// equal numbers.
constexpr DWORD RIL_MSGVP_RELATIVE = 1;
constexpr DWORD RIL_MSGVP_ENHANCED = 2;
constexpr DWORD RIL_MSGVP_ABSOLUTE = 3;

// Command types.
constexpr DWORD RIL_MSGCMDTYPE_STATUSREQ = 1;
// Command types are the TP-Command-Type octet plus one, so cancelling a status report, 1 in the
// TPDU, is 2 here.
constexpr DWORD RIL_MSGCMDTYPE_CANCELSTATUSREQ = 2;
constexpr DWORD RIL_MSGCMDTYPE_DELETE = 3;
constexpr DWORD RIL_MSGCMDTYPE_ENABLESTATUSREQ = 4;

// Geographical scope of a broadcast page.
constexpr DWORD RIL_GEOSCOPE_CELL_IMMEDIATE = 1;
// These values do not follow the two scope bits of the broadcast serial number. Binary 11 is the
// normal cell scope (2 here), 01 is the PLMN (3) and 10 is the location area (4), so adding one to
// the bits is right only for 00.
constexpr DWORD RIL_GEOSCOPE_CELL = 2;
constexpr DWORD RIL_GEOSCOPE_PLMN = 3;
constexpr DWORD RIL_GEOSCOPE_LOCATIONAREA = 4;

// Received message (SMS-DELIVER).
struct MsgInDeliver {
    // Nested address and coding records carry a cbSize and a parameter mask of their own, besides
    // those of the enclosing message record.
    AddressRecord raOrigAddress;
    DWORD dwProtocolID;  // index into the protocol-identifier table
    DataCodingRecord rmdDataCoding;
    // SYSTEMTIME has no zone field, so the offset in a service-centre timestamp has to be applied
    // before storing: 14:00 at two hours ahead of UTC becomes 12:00.
    SYSTEMTIME stSCReceiveTime;  // UTC
    DWORD cbHdrLength;
    DWORD cchMsgLength;
    BYTE rgbHdr[RIL_MSG_HDR_MAX];
    BYTE rgbMsg[RIL_MSG_CONTENT_MAX];
};

// Received status report (SMS-STATUS-REPORT).
struct MsgInStatus {
    DWORD dwTgtMsgReference;
    AddressRecord raTgtRecipAddress;
    SYSTEMTIME stTgtSCReceiveTime;
    SYSTEMTIME stTgtDischargeTime;
    // Being an index, this must not be compared with the raw status octet of the report without
    // going through the table.
    DWORD dwTgtDlvStatus;  // index into the delivery-status table
    DWORD dwProtocolID;
    DataCodingRecord rmdDataCoding;
    DWORD cbHdrLength;
    DWORD cchMsgLength;
    BYTE rgbHdr[RIL_MSG_HDR_MAX];
    BYTE rgbMsg[RIL_MSG_CONTENT_MAX];
};

// Outgoing message (SMS-SUBMIT).
struct MsgOutSubmit {
    AddressRecord raDestAddress;
    DWORD dwProtocolID;
    DataCodingRecord rmdDataCoding;
    DWORD dwVPFormat;  // RIL_MSGVP_*
    // Read dwVPFormat first, since nothing in the time itself tells a duration from a date. A
    // duration has no week or month field, so wDay may exceed 31: the longest relative period, 63
    // weeks, is 441 days. Calendar conversion functions would not accept such a value.
    SYSTEMTIME stVP;   // duration, or absolute time for RIL_MSGVP_ABSOLUTE
    DWORD cbHdrLength;
    DWORD cchMsgLength;
    BYTE rgbHdr[RIL_MSG_HDR_MAX];
    BYTE rgbMsg[RIL_MSG_CONTENT_MAX];
};

// Outgoing command (SMS-COMMAND).
struct MsgOutCommand {
    DWORD dwProtocolID;
    DWORD dwCommandType;  // RIL_MSGCMDTYPE_*
    DWORD dwTgtMsgReference;
    AddressRecord raDestAddress;
    DWORD cbCmdLength;
    BYTE rgbCmd[RIL_MSG_CMD_MAX];
};

// Broadcast page.
struct MsgBcGeneral {
    DWORD dwGeoScope;  // RIL_GEOSCOPE_*
    // Scope, code and update number are the parts of one 16-bit serial number: 2, 10 and 4 bits
    // from the top. Serial 0x4012 splits into scope bits 01 (RIL_GEOSCOPE_PLMN), code 1 and update
    // number 2.
    DWORD dwMsgCode;
    DWORD dwUpdateNumber;
    DWORD dwID;
    DataCodingRecord rmdDataCoding;
    // The total comes before the page number, the reverse of the page octet, whose high nibble is
    // the page: 0x13 is page 1 of 3.
    DWORD dwTotalPages;
    DWORD dwPageNumber;
    DWORD cchMsgLength;
    BYTE rgbMsg[RIL_MSG_CONTENT_MAX];
};

// Raw outgoing TPDU (without the service-centre part).
struct MsgOutRaw {
    DWORD cbMsgLength;
    BYTE rgbMsg[RIL_MSG_CONTENT_MAX];
};

// The size is fixed by the record, not by its largest layout. MsgInStatus, the longest, takes 1380
// bytes, so a layout can grow up to 2212 without changing the record size.
constexpr DWORD RIL_MSG_TYPESPECIFIC_SIZE = 2212;

struct MessageRecord {
    DWORD cbSize;    // 2756
    DWORD dwParams;  // RIL_PARAM_M_*
    AddressRecord raSvcCtrAddress;
    DWORD dwType;   // RIL_MSGTYPE_*
    DWORD dwFlags;  // RIL_MSGFLAG_*
    // The layouts overlap, so dwType must be known before a member is read. The mask bits are
    // shared but the offsets are not: RIL_PARAM_M_PROTOCOLID refers to record offset 1072 in a
    // deliver or submit, 1112 in a status report and 544 in a command.
    union {
        MsgInDeliver msgInDeliver;
        MsgInStatus msgInStatus;
        MsgOutSubmit msgOutSubmit;
        MsgOutCommand msgOutCommand;
        MsgBcGeneral msgBcGeneral;
        MsgOutRaw msgOutRaw;
        BYTE rgbTypeSpecific[RIL_MSG_TYPESPECIFIC_SIZE];
    };
};

// The 544 bytes ahead of the union (8 + 528 + 8) plus 2212 give 2756.
static_assert(sizeof(MessageRecord) == 2756);
static_assert(offsetof(MessageRecord, raSvcCtrAddress) == 8);
static_assert(offsetof(MessageRecord, dwType) == 536);
static_assert(offsetof(MessageRecord, dwFlags) == 540);
static_assert(offsetof(MessageRecord, msgInDeliver) == 544);

// The checks below use offsets from the start of the whole record, hence the added 544, the union
// offset asserted just above. If a field is inserted ahead of the union, every 544 has to change
// too.
static_assert(544 + offsetof(MsgInDeliver, dwProtocolID) == 1072);
static_assert(544 + offsetof(MsgInDeliver, rmdDataCoding) == 1076);
static_assert(544 + offsetof(MsgInDeliver, stSCReceiveTime) == 1108);
static_assert(544 + offsetof(MsgInDeliver, cbHdrLength) == 1124);
static_assert(544 + offsetof(MsgInDeliver, cchMsgLength) == 1128);
static_assert(544 + offsetof(MsgInDeliver, rgbHdr) == 1132);
static_assert(544 + offsetof(MsgInDeliver, rgbMsg) == 1388);

// The leading message reference moves the address 4 bytes behind its place in a deliver or submit,
// so the address cannot be read through another layout.
static_assert(544 + offsetof(MsgInStatus, raTgtRecipAddress) == 548);
static_assert(544 + offsetof(MsgInStatus, stTgtSCReceiveTime) == 1076);
static_assert(544 + offsetof(MsgInStatus, stTgtDischargeTime) == 1092);
static_assert(544 + offsetof(MsgInStatus, dwTgtDlvStatus) == 1108);
static_assert(544 + offsetof(MsgInStatus, dwProtocolID) == 1112);
static_assert(544 + offsetof(MsgInStatus, rmdDataCoding) == 1116);
static_assert(544 + offsetof(MsgInStatus, cbHdrLength) == 1148);
static_assert(544 + offsetof(MsgInStatus, cchMsgLength) == 1152);
static_assert(544 + offsetof(MsgInStatus, rgbHdr) == 1156);
static_assert(544 + offsetof(MsgInStatus, rgbMsg) == 1412);

// Submit and deliver agree up to offset 1108. The validity format then shifts what follows by 4
// bytes, putting the header at 1136 instead of 1132.
static_assert(544 + offsetof(MsgOutSubmit, dwProtocolID) == 1072);
static_assert(544 + offsetof(MsgOutSubmit, rmdDataCoding) == 1076);
static_assert(544 + offsetof(MsgOutSubmit, dwVPFormat) == 1108);
static_assert(544 + offsetof(MsgOutSubmit, stVP) == 1112);
static_assert(544 + offsetof(MsgOutSubmit, cbHdrLength) == 1128);
static_assert(544 + offsetof(MsgOutSubmit, cchMsgLength) == 1132);
static_assert(544 + offsetof(MsgOutSubmit, rgbHdr) == 1136);
static_assert(544 + offsetof(MsgOutSubmit, rgbMsg) == 1392);

// Three 32-bit fields precede the address, which therefore starts at 556; its 528 bytes end at
// 1084, where the command length follows.
static_assert(544 + offsetof(MsgOutCommand, dwCommandType) == 548);
static_assert(544 + offsetof(MsgOutCommand, dwTgtMsgReference) == 552);
static_assert(544 + offsetof(MsgOutCommand, raDestAddress) == 556);
static_assert(544 + offsetof(MsgOutCommand, cbCmdLength) == 1084);
static_assert(544 + offsetof(MsgOutCommand, rgbCmd) == 1088);

static_assert(544 + offsetof(MsgBcGeneral, dwMsgCode) == 548);
static_assert(544 + offsetof(MsgBcGeneral, dwUpdateNumber) == 552);
static_assert(544 + offsetof(MsgBcGeneral, dwID) == 556);
static_assert(544 + offsetof(MsgBcGeneral, rmdDataCoding) == 560);
static_assert(544 + offsetof(MsgBcGeneral, dwTotalPages) == 592);
static_assert(544 + offsetof(MsgBcGeneral, dwPageNumber) == 596);
static_assert(544 + offsetof(MsgBcGeneral, cchMsgLength) == 600);
static_assert(544 + offsetof(MsgBcGeneral, rgbMsg) == 604);

static_assert(544 + offsetof(MsgOutRaw, rgbMsg) == 548);
