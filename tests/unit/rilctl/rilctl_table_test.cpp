// rilctl's request table against the driver's, record layouts, argument errors, decoders and the PDU commands.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/dispatch.h"
#include "ril/ril.h"
#include "ril/rilcall.h"
#include "ril/rilmsg.h"
#include "tools/rilctl/pdu.h"
#include "tools/rilctl/records.h"
#include "tools/rilctl/requests.h"
#include "tools/rilctl/session.h"
#include "tools/rilctl/wire.h"

namespace {

using rilctl::ArgKind;
using rilctl::RequestRow;
using rilctl::Value;

// A valid word for every argument a row requires.
std::vector<std::string> SampleArgs(const RequestRow& row)
{
    std::vector<std::string> args;
    for (const rilctl::ArgField& a : row.args) {
        // Arguments with a default are left out, so the records are built from the shortest
        // command line a row accepts.
        if (a.def != nullptr) {
            continue;
        }
        switch (a.kind) {
        case ArgKind::Dword: args.push_back("1"); break;
        // The second name is taken where there are several; a list with one name falls back to
        // index 0, which keeps the access in range.
        case ArgKind::Named: args.push_back(a.names[a.nameCount > 1 ? 1 : 0].name); break;
        case ArgKind::Narrow:
        case ArgKind::Wide:
        case ArgKind::Text:
        case ArgKind::WideText: args.push_back("12"); break;
        case ArgKind::Address:
        case ArgKind::Subaddress: args.push_back("+441234"); break;
        case ArgKind::FlagNarrow: args.push_back("0000"); break;
        // One byte takes two hex digits, so a width of 4 gives eight zeros. A width of 0 is raised
        // to 1, giving "00" instead of an empty word.
        case ArgKind::Hex: args.push_back(std::string(2 * std::max<uint32_t>(a.width, 1), '0')); break;
        case ArgKind::Gain: args.push_back("10"); break;
        case ArgKind::OperatorNames: args.push_back("00101"); break;
        // This one field takes two words, the number and the text, so the word count of a command
        // can exceed its field count.
        case ArgKind::Submit:
            args.push_back("+441234");
            args.push_back("hi");
            break;
        // Kinds such as Size, Const and Zeros take no word from the command line; adding one here
        // would shift the arguments behind it.
        default: break;
        }
    }
    return args;
}

// The two tables are compared in both directions. A code added to the driver without a row here
// fails the first loop, and a row whose code the driver does not know fails the second.
TEST(RilctlTable, EveryDriverRequestHasExactlyOneRowAndNoRowIsUnknownToTheDriver)
{
    std::set<DWORD> driverCodes;
    for (size_t i = 0; i < RequestTableSize(); ++i) {
        const RilRequestRow& d = RequestTable()[i];
        driverCodes.insert(d.code);
        size_t rows = 0;
        for (const RequestRow& r : rilctl::RequestTable()) {
            // Matches are counted instead of stopping at the first, so that two rows with the same
            // code are caught too.
            rows += r.code == d.code ? 1 : 0;
        }
        EXPECT_EQ(rows, 1u) << std::hex << "code 0x" << d.code << " (" << d.name << ")";
    }
    std::set<std::string> names;
    for (const RequestRow& r : rilctl::RequestTable()) {
        // Inserting into the set reports false for a name already present, which is how duplicates
        // are found. Names must be unique because commands are looked up by them.
        EXPECT_TRUE(names.insert(r.name).second) << "duplicate name " << r.name;
        // Rows of another class are not expected in the driver's request table, so they are
        // checked with the driver's own predicate instead.
        if (r.cls == rilctl::CodeClass::Request) {
            EXPECT_EQ(driverCodes.count(r.code), 1u) << r.name << " is not a request code of the driver";
        } else {
            EXPECT_TRUE(IsDriverLevelCode(r.code)) << r.name << " is not a driver-level code";
        }
    }
}

// Arguments are positional: only trailing ones may be left out.
TEST(RilctlTable, OptionalArgumentsComeLast)
{
    for (const RequestRow& r : rilctl::RequestTable()) {
        bool optionalSeen = false;
        for (const rilctl::ArgField& a : r.args) {
            // These fields take no word from the user, so they may stand anywhere without
            // disturbing the positions of the others.
            if (a.kind == ArgKind::Size || a.kind == ArgKind::Const || a.kind == ArgKind::Zeros) {
                continue;
            }
            if (a.def != nullptr) {
                optionalSeen = true;
            } else {
                // Once an optional field has been seen, a required one behind it could not be
                // reached without also giving the optional one. The flag is never cleared within a
                // row.
                EXPECT_FALSE(optionalSeen) << r.name << ": " << a.name << " is required behind an optional field";
            }
        }
    }
}

// Each request row is built from sample words and handed to the check that the driver applies to
// its input. This catches a field with a wrong width or a row without its padding before a device
// is involved.
TEST(RilctlTable, RecordsBuiltFromArgumentsMeetTheDriversInputRule)
{
    for (const RequestRow& r : rilctl::RequestTable()) {
        if (r.cls != rilctl::CodeClass::Request) {
            continue;
        }
        const RilRequestRow* d = FindRequestRow(r.code);
        ASSERT_NE(d, nullptr) << r.name;
        std::vector<uint8_t> rec;
        std::string error;
        ASSERT_TRUE(rilctl::BuildRecord(r, SampleArgs(r), rec, error)) << r.name << ": " << error;
        // An empty vector may still return a non-null pointer, so a request without input is
        // passed explicitly as null with length 0.
        const BYTE* in = rec.empty() ? nullptr : rec.data();
        // The rule is passed along with the size because some records vary in length: dtmf takes 5
        // bytes for "123#" and more for a longer string.
        EXPECT_TRUE(InputRuleMet(d->rule, d->size, in, static_cast<DWORD>(rec.size())))
            << r.name << ": built " << rec.size() << " bytes, the driver wants " << d->size;
    }
}

// Turns a full command line into its record in the way the tool does: the name is looked up first
// and the words behind it become arguments. Errors are reported with EXPECT because ASSERT needs a
// function returning void; an unknown name then yields an empty record, which the callers' size
// checks reject.
std::vector<uint8_t> Build(const std::vector<std::string>& words)
{
    size_t used = 0;
    const RequestRow* row = rilctl::FindRequest(words, &used);
    EXPECT_NE(row, nullptr) << words[0];
    std::vector<uint8_t> rec;
    std::string error;
    if (row != nullptr) {
        // The lookup reports how many words the name took, so "sms send" skips two and "dial"
        // skips one.
        EXPECT_TRUE(rilctl::BuildRecord(*row, std::vector<std::string>(words.begin() + used, words.end()), rec, error))
            << error;
    }
    return rec;
}

// Reads a 32-bit field in host byte order. EXPECT does not stop the function, so the range is
// tested again before the copy, and a field outside the record reads as 0. The copy avoids an
// unaligned access.
DWORD DwordAt(const std::vector<uint8_t>& rec, size_t offset)
{
    DWORD v = 0;
    EXPECT_LE(offset + 4, rec.size());
    if (offset + 4 <= rec.size()) {
        std::memcpy(&v, rec.data() + offset, 4);
    }
    return v;
}

TEST(RilctlRecords, DialRecordHasTheNarrowNumberTypeAndOptions)
{
    std::vector<uint8_t> rec = Build({"dial", "+441234567", "data", "hide-id"});
    // The size has to match exactly before the copy below, which reads a full structure out of the
    // vector.
    ASSERT_EQ(rec.size(), sizeof(RILDIALINPUT));
    RILDIALINPUT d;
    std::memcpy(&d, rec.data(), sizeof(d));
    EXPECT_STREQ(d.szAddress, "+441234567");
    EXPECT_EQ(d.dwCallType, RIL_CALLTYPE_DATA);
    EXPECT_EQ(d.dwOptions, RIL_DIALOPT_RESTRICTID);
}

// One command line with the record size and the field positions it must produce. The offsets are
// written out as numbers, so a mistake in the row tables cannot hide behind a structure definition
// shared with the test.
struct LayoutCase {
    std::vector<std::string> words;
    size_t size;
    size_t offset;   // a 32-bit field ...
    DWORD value;     // ... and its value
    size_t textAt;   // a narrow text field (or SIZE_MAX) ...
    const char* text;
};

class RilctlLayout : public ::testing::TestWithParam<LayoutCase> {};

// The size is asserted first, which keeps the later reads at the given offsets inside the record.
TEST_P(RilctlLayout, FieldsSitAtTheirOffsets)
{
    const LayoutCase& c = GetParam();
    std::vector<uint8_t> rec = Build(c.words);
    ASSERT_EQ(rec.size(), c.size);
    EXPECT_EQ(DwordAt(rec, c.offset), c.value);
    // A null text skips this check, and textAt is then not read.
    if (c.text != nullptr) {
        EXPECT_STREQ(reinterpret_cast<const char*>(rec.data() + c.textAt), c.text);
    }
}

// The sizes follow from the fields in order. For "pin", a 256-byte PIN is followed by a 4-byte
// flag at 256 and a 256-byte new PIN at 260, 516 bytes in all; without a new PIN the flag is 0.
// For "register", 4 + 4 + 4 + 32 + 16 puts the numeric code at 60. For "gain-set", 200 goes into
// the top byte, giving 0xC8000000, and needs an unsigned literal because the shift would overflow
// a signed int.
INSTANTIATE_TEST_SUITE_P(
    Requests, RilctlLayout,
    ::testing::Values(
        // PIN, then the new-PIN flag and the new PIN.
        LayoutCase{{"pin", "12345678", "4321"}, 516, 256, 1, 260, "4321"},
        LayoutCase{{"pin", "1234"}, 516, 256, 0, 0, "1234"},
        LayoutCase{{"lock", "SC", "1234"}, 264, 4, 1, 8, "1234"},
        LayoutCase{{"lock-set", "FD", "5678", "off"}, 268, 264, 1, 8, "5678"},
        LayoutCase{{"pin-change", "SC", "puk", "12345678", "4321"}, 520, 4, 2, 264, "4321"},
        LayoutCase{{"barring-set", "AO", "voice", "0000"}, 272, 268, 2, 12, "0000"},
        LayoutCase{{"barring-password", "AB", "0000", "1111"}, 516, 0, 7, 260, "1111"},
        LayoutCase{{"manage", "join"}, 8, 0, RIL_CALLCMD_ADDHELDTOCONF, 0, nullptr},
        LayoutCase{{"manage", "release", "2"}, 8, 4, 2, 0, nullptr},
        LayoutCase{{"forward-add", "busy", "voice", "+441234"}, 1076, 4, 1072, 0, nullptr},
        LayoutCase{{"register", "manual", "00102"}, 84, 0, 2, 4 + 4 + 4 + 32 + 16, "00102"},
        LayoutCase{{"operator", "numeric"}, 4, 0, 3, 0, nullptr},
        LayoutCase{{"transfer", "+441234"}, 1056, 528, 524, 0, nullptr},
        LayoutCase{{"gain-set", "200", "100"}, 16, 8, 200u << 24, 0, nullptr},
        LayoutCase{{"aoc-set", "500", "5678"}, 796, 16, 500, 536, "5678"},
        LayoutCase{{"phonebook", "write", "3", "+441234", "Bob"}, 1052, 8, 3, 0, nullptr},
        LayoutCase{{"sms", "send", "+441234", "hi", "1"}, 2760, 2756, 1, 0, nullptr},
        LayoutCase{{"sms", "write", "+441234", "hi", "sent"}, 2760, 2756, 4, 0, nullptr},
        LayoutCase{{"sms", "settings-set", "SM", "SR", "BM"}, 52, 28, 3, 0, nullptr},
        LayoutCase{{"phonebook", "storage-set", "FD"}, 20, 8, 2, 0, nullptr}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(RilctlRecords, TextsEndWithTheirNul)
{
    std::vector<uint8_t> dtmf = Build({"dtmf", "123#"});
    // Four characters and the NUL: the record is as long as its text and is not padded to a fixed
    // size.
    ASSERT_EQ(dtmf.size(), 5u);
    EXPECT_EQ(dtmf.back(), 0);
    std::vector<uint8_t> ussd = Build({"ussd", "*100#"});
    ASSERT_EQ(ussd.size(), 12u);  // five wide characters and the wide NUL
    // Wide characters are stored low byte first, so '*' is followed by a zero byte, and the last
    // two bytes together form the wide NUL.
    EXPECT_EQ(ussd[0], '*');
    EXPECT_EQ(ussd[1], 0);
    EXPECT_EQ(ussd[10], 0);
    EXPECT_EQ(ussd[11], 0);
}

TEST(RilctlRecords, SmsSendCarriesASubmitTheCodecEncodes)
{
    std::vector<uint8_t> rec = Build({"sms", "send", "+441234567", "Hello"});
    ASSERT_EQ(rec.size(), 2760u);
    MessageRecord m;
    // The message stands at the start of the record; the option word that follows it, at offset
    // 2756, is checked in the layout cases.
    std::memcpy(&m, rec.data(), sizeof(m));
    EXPECT_EQ(m.dwType, RIL_MSGTYPE_OUT_SUBMIT);
    EXPECT_EQ(m.msgOutSubmit.cchMsgLength, 5u);
    // The built record goes back through the decoder, so the number and text are compared in
    // readable form and not as packed fields.
    Value v = rilctl::DescribeMessage(rec.data(), sizeof(m));
    // Find returns null for an absent key, so the first lookup is asserted before its result is
    // dereferenced.
    ASSERT_NE(v.Find("to"), nullptr);
    EXPECT_EQ(v.Find("to")->AsStr(), "+441234567");
    EXPECT_EQ(v.Find("text")->AsStr(), "Hello");
}

// A command line whose name is valid but whose arguments are not, with a piece of the expected
// error.
struct BadCase {
    std::vector<std::string> words;
    const char* mention;  // the error names this
};

class RilctlBadArguments : public ::testing::TestWithParam<BadCase> {};

TEST_P(RilctlBadArguments, AreRefusedWithAReason)
{
    const BadCase& c = GetParam();
    size_t used = 0;
    const RequestRow* row = rilctl::FindRequest(c.words, &used);
    // The name must be found, so that the refusal below comes from the arguments and not from an
    // unknown command.
    ASSERT_NE(row, nullptr);
    std::vector<uint8_t> rec;
    std::string error;
    EXPECT_FALSE(rilctl::BuildRecord(*row, std::vector<std::string>(c.words.begin() + used, c.words.end()), rec,
                                     error));
    // A fragment is compared, not the full message, so the wording around it may change as long as
    // the reason is still named.
    EXPECT_NE(error.find(c.mention), std::string::npos) << error;
}

// Several cases sit just past a limit. A PIN field has 256 bytes including its NUL, so 256 digits
// are one too many; a gain must fit into a byte, so 256 is refused; "A0B" has an odd number of hex
// digits; and 161 characters exceed the 160 that a single message holds in the 7-bit alphabet.
INSTANTIATE_TEST_SUITE_P(
    Requests, RilctlBadArguments,
    ::testing::Values(BadCase{{"dial"}, "missing number"}, BadCase{{"dial", "+44", "video"}, "bad type"},
                      BadCase{{"manage", "bogus"}, "bad command"}, BadCase{{"manage", "release", "-1"}, "bad call"},
                      BadCase{{"calls", "now"}, "at most 0"},
                      BadCase{{"pin", std::string(256, '1')}, "longer than 255"},
                      BadCase{{"gain-set", "256", "1"}, "0..255"}, BadCase{{"sim-cmd", "A0B"}, "hexadecimal"},
                      BadCase{{"register", "manual", "Sim Telecom"}, "numeric code"},
                      BadCase{{"sms", "send", "+44"}, "missing NUMBER and TEXT"},
                      BadCase{{"sms", "send", "12ab", "hi"}, "digits"},
                      BadCase{{"sms", "send", "+441234", std::string(161, 'a')}, "161 characters"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(RilctlTable, PinsAndPasswordsAreMaskedInEchoedLines)
{
    bool secret = false;
    // The mask has a fixed length: eight digits and four digits both become four stars, so the
    // echo does not reveal how long a PIN is.
    EXPECT_EQ(rilctl::MaskedLine({"pin", "12345678", "4321"}, &secret), "pin **** ****");
    EXPECT_TRUE(secret);
    EXPECT_EQ(rilctl::MaskedLine({"lock-set", "SC", "1234", "off"}, &secret), "lock-set SC **** off");
    EXPECT_EQ(rilctl::MaskedLine({"barring-password", "AB", "0000", "1111"}, &secret), "barring-password AB **** ****");
    // Masking depends on the argument's field and not on its content, so a message text that
    // mentions a PIN stays readable. The word is quoted again because it contains spaces.
    EXPECT_EQ(rilctl::MaskedLine({"sms", "send", "+441234", "my pin is 1"}, &secret), "sms send +441234 \"my pin is 1\"");
    // The flag was true after the calls before, so the function must also write false and not just
    // set it when it finds a secret.
    EXPECT_FALSE(secret);
    EXPECT_EQ(rilctl::MaskedLine({"dial", "+441234"}, &secret), "dial +441234");
    EXPECT_FALSE(secret);
}

TEST(RilctlTable, TwoWordNamesAndUnknownNames)
{
    size_t used = 0;
    const RequestRow* row = rilctl::FindRequest({"sms", "send", "+44", "x"}, &used);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->code, RIL_IOCTL_SENDMSG);
    // Both words belong to the name; arguments start at index 2. The first word alone is not a
    // command, as the last check shows.
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(rilctl::FindRequest({"dail", "1"}, &used), nullptr);
    EXPECT_EQ(rilctl::FindRequest({"sms"}, &used), nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Decoders

RILCALLINFO MakeCall(DWORD id, DWORD status, const char16_t* number)
{
    // Zeroing the record leaves the fields that are not set below at 0 and supplies the NUL behind
    // the copied number.
    RILCALLINFO c{};
    c.cbSize = sizeof(c);
    // The decoder takes this mask as the list of valid fields, so a field filled in below also
    // needs its bit here. The address carries a mask of its own.
    c.dwParams = RIL_PARAM_CI_ID | RIL_PARAM_CI_DIRECTION | RIL_PARAM_CI_STATUS | RIL_PARAM_CI_TYPE |
                 RIL_PARAM_CI_ADDRESS;
    c.dwID = id;
    c.dwDirection = RIL_CALLDIR_OUTGOING;
    c.dwStatus = status;
    c.dwType = RIL_CALLTYPE_VOICE;
    c.raAddress.cbSize = sizeof(AddressRecord);
    c.raAddress.dwParams = RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS;
    c.raAddress.dwType = RIL_ADDRTYPE_INTERNATIONAL;
    // The copy has no limit of its own: the number must not be null and must leave room for the
    // NUL in wszAddress.
    for (size_t i = 0; number[i] != 0; ++i) {
        c.raAddress.wszAddress[i] = number[i];
    }
    return c;
}

TEST(RilctlDecode, CallListNamesEveryCall)
{
    // Both numbers are typed as international, but just the second brings its own plus sign. The
    // decoder has to add one to the first and must not double the other.
    RILCALLINFO calls[2] = {MakeCall(1, RIL_CALLSTAT_ACTIVE, u"441234"), MakeCall(2, RIL_CALLSTAT_ONHOLD, u"+4499")};
    // The count is worked out from the byte length, so two whole records give calls=2.
    Value v = rilctl::DecodeCallList(reinterpret_cast<const uint8_t*>(calls), sizeof(calls));
    EXPECT_EQ(v.Find("calls")->AsInt(), 2);
    const Value& list = *v.Find("list");
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.Items()[0].Find("number")->AsStr(), "+441234");
    EXPECT_EQ(list.Items()[0].Find("status")->AsStr(), "active");
    EXPECT_EQ(list.Items()[1].Find("number")->AsStr(), "+4499");
    EXPECT_EQ(list.Items()[1].Find("status")->AsStr(), "held");
    // A record cut short is decoded as far as it goes and said to be short.
    Value cut = rilctl::DecodeCallInfo(reinterpret_cast<const uint8_t*>(calls), 40);
    // Forty bytes are fewer than the record's own cbSize announces. The decoder must stay within
    // the length it was given and flag the result.
    EXPECT_NE(cut.Find("truncated"), nullptr);
}

TEST(RilctlDecode, SignalAndNotifications)
{
    // The first word is the record size, 8 × 4 = 32, and the mask 0x3F marks the six values behind
    // it as valid. The values differ from each other, so reading the wrong slot would show.
    int32_t sig[8] = {32, 0x3F, -73, -113, -51, 99, -110, -60};
    Value v = rilctl::DecodeSignal(reinterpret_cast<const uint8_t*>(sig), sizeof(sig));
    EXPECT_EQ(v.Find("dbm")->AsInt(), -73);
    EXPECT_EQ(v.Find("high-dbm")->AsInt(), -60);
    EXPECT_EQ(rilctl::FindNotification(RIL_NOTIFY_CALLPROGRESSINFO).name, "call-progress");
    // An unknown code still gets a usable entry: its name is the code in hex and its decoder dumps
    // the bytes, so new notifications are displayed and not dropped.
    rilctl::NotificationInfo unknown = rilctl::FindNotification(0x12345678u);
    EXPECT_EQ(unknown.name, "0x12345678");
    uint8_t bytes[2] = {0xAB, 0x01};
    EXPECT_EQ(unknown.decode(bytes, 2).Find("hex")->AsStr(), "AB01");
    EXPECT_EQ(rilctl::ResultKindName(7), "aborted");
    EXPECT_EQ(rilctl::RilErrorText(0x81000057u), "0x81000057 timed-out");
    EXPECT_NE(rilctl::HresultText(static_cast<HRESULT>(0x80004001u)).find("E_NOTIMPL"), std::string::npos);
}

TEST(RilctlDecode, MessageStoragesShowOnlyTheirValidFields)
{
    // service 2, MT and MO supported; read SM 3 of 30; write storage SR without counts; nothing for storing.
    DWORD rec[13] = {52, 0x001 | 0x002 | 0x004 | 0x008 | 0x010 | 0x020, 2, 0x30000, 2, 3, 30, 3, 9, 9, 1, 1, 1};
    // The six mask bits cover the fields up to the write storage. The two 9s and the three 1s
    // behind them are deliberately non-zero but not marked valid, so they would appear in the text
    // if the mask were ignored.
    Value v = rilctl::DecodeMsgServiceSettings(reinterpret_cast<const uint8_t*>(rec), sizeof(rec));
    EXPECT_EQ(v.ToText(), "service=2 supported=[mt, mo] read={storage=SM used=3 total=30} write={storage=SR}");
}

// ---------------------------------------------------------------------------------------------------------------
// PDUs

TEST(RilctlPdu, DecodesADeliverWithItsServiceCentre)
{
    // A DELIVER as +CMT shows it: service centre +27381000015, originator 27838890001, "hellohello".
    Value v;
    std::string error;
    ASSERT_TRUE(rilctl::DecodePdu("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", true,
                                  rilctl::PduDirection::Auto, v, error))
        << error;
    EXPECT_EQ(v.Find("type")->AsStr(), "deliver");
    // Digits are stored with the two halves of each octet swapped: 72 83 01 00 10 F5 reads 27 38
    // 10 00 01 5, and the F is filler. The type octet 91 means international and adds the plus.
    EXPECT_EQ(v.Find("service-centre")->AsStr(), "+27381000015");
    // This number's type octet is C8, not the international 91, so no plus is added.
    EXPECT_EQ(v.Find("from")->AsStr(), "27838890001");
    // The last octet of the stamp, 80, is swapped to 08 and counts quarter hours: 8 × 15 minutes
    // is two hours, which are subtracted to get UTC.
    EXPECT_EQ(v.Find("sc-time-utc")->AsStr(), "1999-03-29 13:16:59");  // 15:16:59 at UTC+2
    EXPECT_EQ(v.Find("text")->AsStr(), "hellohello");
}

TEST(RilctlPdu, HeaderElementsAreNamed)
{
    // No service centre; DELIVER with a header: part 1 of 2 of concatenated message 42, then "Hi" behind the
    // one fill bit; stamp 2024-01-22 12:34:00 UTC.
    Value v;
    std::string error;
    // The leading 00 is a service-centre part of length zero. The text length 09 counts septets
    // including the header: 6 header octets are 48 bits, one fill bit makes 49 or 7 septets, and
    // "Hi" adds 2.
    ASSERT_TRUE(rilctl::DecodePdu("00440B914421436587F9000042102221430000090500032A02019069", true,
                                  rilctl::PduDirection::Auto, v, error))
        << error;
    // An absent service centre leaves the key out altogether, so a reader must test for null and
    // not for an empty string.
    EXPECT_EQ(v.Find("service-centre"), nullptr);
    EXPECT_EQ(v.Find("from")->AsStr(), "+44123456789");
    EXPECT_EQ(v.Find("sc-time-utc")->AsStr(), "2024-01-22 12:34:00");
    ASSERT_NE(v.Find("header"), nullptr);
    EXPECT_EQ(v.Find("header")->ToText(), "[{iei=0x00 name=concat-8bit-ref reference=42 parts=2 part=1}]");
    EXPECT_EQ(v.Find("text")->AsStr(), "Hi");
}

TEST(RilctlPdu, EncodeAndDecodeAgreeForBothAlphabets)
{
    struct Case {
        const char* text;
        const char* alphabet;
    };
    // The fields set below name no alphabet, so the encoder has to choose it from the text. The
    // '@' is a useful probe because its code in the 7-bit alphabet is 0, which must not be taken
    // for the end of the text.
    for (const Case& c : {Case{"Hello @ 8", "default"}, Case{"Grüße €", "ucs2"}}) {
        rilctl::SubmitFields f;
        f.to = "+441234567";
        f.text = c.text;
        f.serviceCentre = "+447700900000";
        std::string hex;
        size_t tpdu = 0;
        std::string error;
        ASSERT_TRUE(rilctl::EncodeSubmitPdu(f, hex, tpdu, error)) << error;
        // The returned length leaves out the service-centre part: 12 digits take 6 octets, plus
        // one for the type, which makes the 7, and the length octet stands before them.
        EXPECT_EQ(hex.size() / 2 - (1 + 7), tpdu) << hex;  // the service-centre part: length octet + 7
        Value v;
        ASSERT_TRUE(rilctl::DecodePdu(hex, true, rilctl::PduDirection::Auto, v, error)) << error;
        // The direction is again left to the decoder; it recognises a submit here and a deliver in
        // the tests above.
        EXPECT_EQ(v.Find("type")->AsStr(), "submit");
        EXPECT_EQ(v.Find("to")->AsStr(), "+441234567");
        EXPECT_EQ(v.Find("service-centre")->AsStr(), "+447700900000");
        EXPECT_EQ(v.Find("text")->AsStr(), c.text);
        EXPECT_EQ(v.Find("coding")->Find("alphabet")->AsStr(), c.alphabet);
    }
}

TEST(RilctlPdu, UndecodablePdusSayWhy)
{
    struct Case {
        const char* hex;
        const char* reason;
    };
    // The cases fail at successive stages. "0791728301" announces 7 service-centre octets but 4
    // follow, so no message is left. The last one is cut right behind the time stamp, so the text
    // length and the text are absent.
    const Case cases[] = {
        {"", "empty"},
        {"0791728", "odd number"},
        {"07917283010010F5ZZ", "not hexadecimal"},
        {"0791728301", "leaves no message"},
        {"07917283010010F5040BC87238880900F1000099309251619580", "could not decode"},
    };
    for (const Case& c : cases) {
        Value v;
        std::string error;
        EXPECT_FALSE(rilctl::DecodePdu(c.hex, true, rilctl::PduDirection::Auto, v, error)) << c.hex;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.hex << ": " << error;
    }
    std::string out;
    // The exit code tells the failures apart: 1 for a PDU that cannot be decoded, 2 for wrong
    // usage, such as an unknown subcommand or encode without a text.
    EXPECT_EQ(rilctl::RunPduCommand({"decode", "0791728"}, false, out), 1);
    // Searching backwards from position 0 can match just there, which makes this a test for the
    // prefix.
    EXPECT_EQ(out.rfind("pdu: cannot decode: ", 0), 0u) << out;
    EXPECT_EQ(rilctl::RunPduCommand({"frobnicate"}, false, out), 2);
    EXPECT_EQ(rilctl::RunPduCommand({"encode", "+441234"}, false, out), 2);
}

// ---------------------------------------------------------------------------------------------------------------
// Shell words and output forms

TEST(RilctlShell, SplitsWordsWithQuotes)
{
    std::vector<std::string> words;
    std::string error;
    // After the C++ escapes are removed, the inner quotes still carry a backslash, which keeps
    // them from closing the word. The double space between words does not produce an empty one.
    ASSERT_TRUE(rilctl::SplitWords("sms send +441234  \"see you \\\"soon\\\"\" x", words, error));
    EXPECT_EQ(words, (std::vector<std::string>{"sms", "send", "+441234", "see you \"soon\"", "x"}));
    ASSERT_TRUE(rilctl::SplitWords("ussd \"\"", words, error));
    // An empty pair of quotes counts as a word, so a blank argument can be given. The earlier five
    // words are gone, so the function replaces the list and does not append to it.
    EXPECT_EQ(words, (std::vector<std::string>{"ussd", ""}));
    // A quote left open is an error; the rest of the line is not taken as a word.
    EXPECT_FALSE(rilctl::SplitWords("dial \"+44", words, error));
}

TEST(RilctlValue, JsonAndTextForms)
{
    Value v = Value::Obj()
                  .Set("name", Value::Str("a \"b\"\n"))
                  .Set("n", Value::Int(-3))
                  .Set("list", Value::Arr().Push(Value::Obj().Set("x", Value::Bool(true))));
    // Members keep the order in which they were set; sorted by key, "list" would come first. The
    // line break is written as an escape, so the output stays on one line.
    EXPECT_EQ(v.ToJson(), "{\"name\":\"a \\\"b\\\"\\n\",\"n\":-3,\"list\":[{\"x\":true}]}");
    // The text form uses the same escapes for a string that needs quotes but writes a boolean as
    // yes where JSON has true. Scripts that parse the output have to know which form they asked
    // for.
    EXPECT_EQ(v.ToText(), "name=\"a \\\"b\\\"\\n\" n=-3 list=[{x=yes}]");
}

}  // namespace
