// Text encodings: GSM default alphabet (packed, unpacked, hexadecimal), UCS2 hexadecimal, UTF-8, hex helpers.
#include "messaging/textenc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Renders octets as upper-case hex, high nibble first, so a failed comparison prints readable
// digits. The expected strings in the tables must therefore use upper case.
std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHexDigits[p[i] >> 4];
        s += kHexDigits[p[i] & 0x0F];
    }
    return s;
}

// Builds binary input through HexToBytes, so decode tests depend on that helper too. A non-hex
// digit makes the returned count fall short of v.size() and fails the check. EXPECT is used
// because gtest's ASSERT macros return without a value and cannot sit in a function that returns a
// vector.
std::vector<uint8_t> Bytes(const std::string& hex)
{
    // Rounds down, so an odd last digit would be dropped without a failure; table strings need an
    // even number of digits.
    std::vector<uint8_t> v(hex.size() / 2);
    EXPECT_EQ(HexToBytes(hex.data(), hex.size(), v.data(), v.size()), v.size()) << hex;
    return v;
}

// ---------------------------------------------------------------------------------------------------------------
// Character tables
// ---------------------------------------------------------------------------------------------------------------

struct GsmCharRow {
    const char* name;
    char16_t wc;
    bool ok;
    // Ignored when ok is false; the test then expects the output variable to be left untouched.
    uint8_t septet;
};

// Covers three outcomes: an exact match, a fallback to a related letter, and a refusal. Characters
// reachable only through the escape septet are refused here, because a single septet cannot
// express them; the encoders turn such a refusal into a question mark.
const GsmCharRow kGsmChars[] = {
    {"upper A", u'A', true, 0x41},
    {"digit", u'7', true, 0x37},
    {"LF", u'\n', true, 0x0A},
    {"CR", u'\r', true, 0x0D},
    {"quote", u'"', true, 0x22},
    {"at via table", u'@', true, 0x00},
    {"dollar via table", u'$', true, 0x02},
    {"underscore", u'_', true, 0x11},
    {"pound", u'\u00A3', true, 0x01},
    {"currency sign", u'\u00A4', true, 0x24},
    {"e acute exact", u'\u00E9', true, 0x05},
    {"E acute exact", u'\u00C9', true, 0x1F},
    {"e circumflex falls back to e", u'\u00EA', true, 0x65},
    {"E grave falls back to E", u'\u00C8', true, 0x45},
    {"c cedilla falls back to C cedilla", u'\u00E7', true, 0x09},
    {"C cedilla", u'\u00C7', true, 0x09},
    {"y diaeresis falls back to y", u'\u00FF', true, 0x79},
    {"a grave", u'\u00E0', true, 0x7F},
    {"Greek Omega", u'\u03A9', true, 0x15},
    {"Greek Delta", u'\u0394', true, 0x10},
    {"euro is extension only", u'\u20AC', false, 0},
    {"left bracket is extension only", u'[', false, 0},
    {"caret is extension only", u'^', false, 0},
    {"backquote", u'`', false, 0},
    {"tab", u'\t', false, 0},
    {"Greek alpha", u'\u03B1', false, 0},
    {"CJK", u'\u4E2D', false, 0},
};

TEST(GsmChars, FromUnicodeTable)
{
    for (const GsmCharRow& row : kGsmChars) {
        // 0xEE lies above the septet range 0x00 to 0x7F, so it cannot be mistaken for a result,
        // and its survival shows that a failed lookup does not write.
        uint8_t s = 0xEE;
        EXPECT_EQ(GsmFromUnicode(row.wc, s), row.ok) << row.name;
        EXPECT_EQ(s, row.ok ? row.septet : 0xEE) << row.name;
    }
}

// Passing requires the 127 remaining septets to decode to distinct characters, and an exact match
// to win over a fallback. For example 0x09 must come back as 0x09 even though two characters map
// to it.
TEST(GsmChars, EverySeptetRoundTripsExceptEscape)
{
    for (uint8_t s = 0; s < 0x80; ++s) {
        // The escape decodes to a space, and a space encodes as 0x20, so 0x1B cannot come back.
        if (s == 0x1B) {
            continue;
        }
        uint8_t back = 0xFF;
        ASSERT_TRUE(GsmFromUnicode(UnicodeFromGsm(s), back)) << int(s);
        EXPECT_EQ(back, s) << int(s);
    }
}

TEST(GsmChars, EscapeAndHighBit)
{
    EXPECT_EQ(UnicodeFromGsm(0x1B), u' ');
    EXPECT_EQ(UnicodeFromGsm(0x00), u'@');
    EXPECT_EQ(UnicodeFromGsm(0x80), u'@');  // bit 7 ignored
    // Dropping the top bit of 0xFF leaves 0x7F, the septet of a grave.
    EXPECT_EQ(UnicodeFromGsm(0xFF), u'\u00E0');
}

// ---------------------------------------------------------------------------------------------------------------
// Packed alphabet
// ---------------------------------------------------------------------------------------------------------------

struct PackRow {
    const char* name;
    std::u16string text;
    // Output capacity in octets, not septets. It must stay below the 32-octet buffer in the test
    // for the overrun check to have anything to look at.
    size_t cap;
    const char* packed;
};

// Septets fill octets from the low bit up: h is 0x68 and e is 0x65, so the first octet is 0x68
// plus the low bit of e moved to bit 7, giving E8. Seven digits use 49 of 56 bits, and the seven
// spare bits would read back as an at sign if left zero. CR fills them instead: 0x0D shifted left
// by one is the final 1A.
const PackRow kPack[] = {
    {"empty", u"", 16, ""},
    {"hello", u"hello", 16, "E8329BFD06"},
    {"hellohello", u"hellohello", 16, "E8329BFD4697D9EC37"},
    {"seven digits get CR in the spare bits", u"1234567", 16, "31D98C56B3DD1A"},
    {"final CR on octet boundary gets one more CR", u"ABCDEF1\r", 16, "41E1905834C61A0D"},
    {"no room for the extra CR", u"ABCDEF1\r", 7, "41E1905834C61A"},
    {"eight characters without final CR", u"ABCDEFGH", 16, "41E19058341E91"},
    {"unmappable becomes question mark", u"\u20AC", 16, "3F"},
    {"e acute", u"\u00E9", 16, "05"},
    {"e circumflex is e", u"\u00EA", 16, "65"},
    {"stops when the output is full", u"hellohello", 4, "E8329BFD"},
    {"zero capacity", u"hello", 0, ""},
};

TEST(GsmPacked, Encode)
{
    for (const PackRow& row : kPack) {
        uint8_t out[32] = {};
        // An impossible count, so rows that expect empty output also prove that n is set to zero.
        size_t n = 999;
        ASSERT_TRUE(EncodeText(TextKind::GsmPacked, row.text.data(), row.text.size(), out, row.cap, n)) << row.name;
        EXPECT_EQ(Hex(out, n), row.packed) << row.name;
        // The buffer starts zeroed, so a nonzero octet past row.cap reveals an overrun.
        for (size_t i = row.cap; i < sizeof(out); ++i) {
            ASSERT_EQ(out[i], 0) << row.name << ": wrote beyond the capacity";
        }
    }
}

struct UnpackRow {
    const char* name;
    const char* packed;
    // Counts UTF-16 units to produce, which for this alphabet equals the septet count.
    size_t cap;
    std::u16string text;
};

// The octet count alone is ambiguous: seven octets hold 56 bits, which is eight septets, whether
// seven or eight were sent. The decoder keeps the filler CR, so a caller who knows the real length
// must pass it as the capacity, as the row with 7 does.
const UnpackRow kUnpack[] = {
    {"hello", "E8329BFD06", 5, u"hello"},
    {"hellohello", "E8329BFD4697D9EC37", 10, u"hellohello"},
    {"seven octets give eight septets", "31D98C56B3DD1A", 100, u"1234567\r"},
    {"caller bounds by the septet count", "31D98C56B3DD1A", 7, u"1234567"},
    {"escape shows as space, zero as at", "1B00", 2, u" @"},
    {"How are you", "C8F71D14969741F977FD07", 12, u"How are you?"},
    {"empty", "", 10, u""},
};

TEST(GsmPacked, Decode)
{
    for (const UnpackRow& row : kUnpack) {
        const std::vector<uint8_t> in = Bytes(row.packed);
        char16_t out[128] = {};
        size_t n = 999;
        ASSERT_TRUE(DecodeText(TextKind::GsmPacked, in.data(), in.size(), out, row.cap, n)) << row.name;
        EXPECT_EQ(std::u16string(out, n), row.text) << row.name;
    }
}

// Tests the packing layer without the character tables or the CR filler. Lengths 0 to 24 pass
// through three full cycles of eight septets in seven octets, so each bit offset occurs.
TEST(GsmPacked, RawSeptetsRoundTripEveryLength)
{
    for (size_t count = 0; count <= 24; ++count) {
        std::vector<uint8_t> septets(count);
        for (size_t i = 0; i < count; ++i) {
            // Starts at 0x7F, then 0x24, and so on; 37 is odd, so the values do not repeat within
            // 24 steps and a swapped or shifted septet shows up.
            septets[i] = static_cast<uint8_t>((i * 37 + 0x7F) & 0x7F);
        }
        uint8_t packed[32] = {};
        const size_t octets = PackSeptets(septets.data(), count, packed, sizeof(packed));
        // Bits rounded up to whole octets: 7 septets need 49 bits and take 7 octets, 8 septets
        // need 56 bits and also take 7.
        EXPECT_EQ(octets, (7 * count + 7) / 8) << count;
        // The two extra slots keep data() pointing at real storage when count is zero; they are
        // cut off before the comparison.
        std::vector<uint8_t> back(count + 2, 0xFF);
        EXPECT_EQ(UnpackSeptets(packed, octets, back.data(), count), count) << count;
        back.resize(count);
        EXPECT_EQ(back, septets) << count;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Unpacked, hexadecimal and UCS2 kinds
// ---------------------------------------------------------------------------------------------------------------

TEST(GsmUnpacked, EncodeReportsOctetsWritten)
{
    const std::u16string text = u"He\u20AC";
    uint8_t out[8] = {};
    size_t n = 0;
    ASSERT_TRUE(EncodeText(TextKind::GsmUnpacked, text.data(), text.size(), out, sizeof(out), n));
    EXPECT_EQ(Hex(out, n), "48653F");
    uint8_t small[2] = {};
    // A short buffer truncates and still succeeds, so a caller detects the loss only by comparing
    // n with the expected length.
    ASSERT_TRUE(EncodeText(TextKind::GsmUnpacked, text.data(), text.size(), small, sizeof(small), n));
    EXPECT_EQ(n, 2u);  // not the input count
}

// A set top bit cannot belong to a septet, so it acts as an end mark: 80 stops the decoder before
// 6C is read, and the call still succeeds.
TEST(GsmUnpacked, DecodeEndsAtHighOctet)
{
    const std::vector<uint8_t> in = Bytes("4865806C");
    char16_t out[8];
    size_t n = 0;
    ASSERT_TRUE(DecodeText(TextKind::GsmUnpacked, in.data(), in.size(), out, 8, n));
    EXPECT_EQ(std::u16string(out, n), u"He");
    const std::vector<uint8_t> sim = Bytes("4142FFFF");  // SIM alpha padding
    ASSERT_TRUE(DecodeText(TextKind::GsmUnpacked, sim.data(), sim.size(), out, 8, n));
    EXPECT_EQ(std::u16string(out, n), u"AB");
}

struct HexKindRow {
    const char* name;
    TextKind kind;
    std::u16string text;
    // Capacity in hex characters. Output stops at whole pairs, or at whole groups of four for
    // UCS2.
    size_t cap;
    const char* hex;
};

// A capacity of 2 yields nothing although a pair is two characters long, which matches the
// terminator slot that BytesToHex keeps. With 5, two pairs and that slot fit exactly.
const HexKindRow kHexEncode[] = {
    {"packed hello", TextKind::GsmPackedHex, u"hello", 64, "E8329BFD06"},
    {"packed, room for two pairs", TextKind::GsmPackedHex, u"hello", 5, "E832"},
    {"packed, too small for a pair", TextKind::GsmPackedHex, u"hello", 2, ""},
    {"packed seven digits", TextKind::GsmPackedHex, u"1234567", 64, "31D98C56B3DD1A"},
    {"unpacked", TextKind::GsmUnpackedHex, u"Hi@", 64, "486900"},
    {"unpacked, unmappable", TextKind::GsmUnpackedHex, u"[x]", 64, "3F783F"},
    {"ucs2", TextKind::Ucs2Hex, u"A\u00E9", 64, "004100E9"},
    {"ucs2 high", TextKind::Ucs2Hex, u"\u4E2D\uFFFF", 64, "4E2DFFFF"},
    {"ucs2 only whole groups", TextKind::Ucs2Hex, u"A\u00E9", 7, "0041"},
};

TEST(HexKinds, Encode)
{
    for (const HexKindRow& row : kHexEncode) {
        char out[80] = {};
        size_t n = 999;
        ASSERT_TRUE(EncodeText(row.kind, row.text.data(), row.text.size(), out, row.cap, n)) << row.name;
        EXPECT_EQ(std::string(out, n), row.hex) << row.name;
        for (size_t i = row.cap; i < sizeof(out); ++i) {
            ASSERT_EQ(out[i], 0) << row.name << ": wrote beyond the capacity";
        }
    }
}

struct HexDecodeRow {
    const char* name;
    TextKind kind;
    const char* hex;
    // Counts UTF-16 units, not hex digits: the UCS2 row with 2 consumes eight digits.
    size_t cap;
    bool ok;
    std::u16string text;
};

// Leftover digits that do not complete a pair or group are dropped, but a non-hex digit inside one
// fails the whole call. HexToBytes alone would just return a shorter count.
const HexDecodeRow kHexDecode[] = {
    {"packed hello", TextKind::GsmPackedHex, "E8329BFD06", 5, true, u"hello"},
    {"packed lower case", TextKind::GsmPackedHex, "e8329bfd06", 5, true, u"hello"},
    {"packed odd digit ignored", TextKind::GsmPackedHex, "E8329BFD061", 5, true, u"hello"},
    {"packed non-hex fails", TextKind::GsmPackedHex, "E8329BFD0G", 5, false, u""},
    {"unpacked", TextKind::GsmUnpackedHex, "486900", 8, true, u"Hi@"},
    {"unpacked ends at high octet", TextKind::GsmUnpackedHex, "48C869", 8, true, u"H"},
    {"unpacked non-hex fails", TextKind::GsmUnpackedHex, "48 9", 8, false, u""},
    {"ucs2", TextKind::Ucs2Hex, "004100E9", 8, true, u"A\u00E9"},
    {"ucs2 stray digits ignored", TextKind::Ucs2Hex, "004141", 8, true, u"A"},
    {"ucs2 bounded by capacity", TextKind::Ucs2Hex, "004100420043", 2, true, u"AB"},
    {"ucs2 non-hex fails", TextKind::Ucs2Hex, "00G1", 8, false, u""},
};

TEST(HexKinds, Decode)
{
    for (const HexDecodeRow& row : kHexDecode) {
        char16_t out[32] = {};
        size_t n = 0;
        const std::string hex = row.hex;
        EXPECT_EQ(DecodeText(row.kind, hex.data(), hex.size(), out, row.cap, n), row.ok) << row.name;
        // After a failure the output and count are unspecified here, so only the return value is
        // checked.
        if (row.ok) {
            EXPECT_EQ(std::u16string(out, n), row.text) << row.name;
        }
    }
}

TEST(HexKinds, UnknownKindFails)
{
    char16_t out[4];
    uint8_t buf[4] = {};
    size_t n = 0;
    // The zero input length rules out malformed data as the cause of the failure. The value 6 must
    // stay outside the enumerators, so adding a kind with that value means choosing another
    // number.
    EXPECT_FALSE(DecodeText(static_cast<TextKind>(6), buf, 0, out, 4, n));
    EXPECT_FALSE(EncodeText(static_cast<TextKind>(6), u"A", 1, buf, 4, n));
}

// ---------------------------------------------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------------------------------------------

TEST(Utf8, EncodeOneTwoThreeOctets)
{
    const std::u16string text = u"A\u00E9\u20AC";
    uint8_t out[16];
    size_t n = 0;
    ASSERT_TRUE(EncodeText(TextKind::Utf8, text.data(), text.size(), out, sizeof(out), n));
    EXPECT_EQ(Hex(out, n), "41C3A9E282AC");
    // The text needs 1 + 2 + 3 = 6 octets. Unlike the GSM and hex kinds, which truncate and
    // succeed, UTF-8 encoding reports a short buffer as failure.
    EXPECT_FALSE(EncodeText(TextKind::Utf8, text.data(), text.size(), out, 5, n)) << "runs out of room";
    const std::u16string pair = u"\U0001F600";  // surrogates are encoded one by one
    ASSERT_TRUE(EncodeText(TextKind::Utf8, pair.data(), pair.size(), out, sizeof(out), n));
    EXPECT_EQ(Hex(out, n), "EDA0BDEDB880");
}

struct Utf8Row {
    const char* name;
    const char* hex;
    size_t cap;
    bool ok;
    std::u16string text;
};

// A full output is success, while input that ends inside a sequence is an error. Since surrogates
// travel as two three-octet sequences, the four-octet form is refused even where it is well-formed
// UTF-8.
const Utf8Row kUtf8[] = {
    {"ascii", "414243", 8, true, u"ABC"},
    {"two and three octets", "41C3A9E282AC", 8, true, u"A\u00E9\u20AC"},
    {"surrogates pass through", "EDA0BDEDB880", 8, true, u"\U0001F600"},
    {"full output ends successfully", "414243", 2, true, u"AB"},
    {"cut in a three-octet sequence", "41E282", 8, false, u""},
    {"cut in a two-octet sequence", "C3", 8, false, u""},
    {"continuation as lead", "8041", 8, false, u""},
    {"four-octet form", "F09F9880", 8, false, u""},
    {"bad continuation", "C341", 8, false, u""},
    {"bad second continuation", "E282C1", 8, false, u""},
    {"empty", "", 8, true, u""},
};

TEST(Utf8, Decode)
{
    for (const Utf8Row& row : kUtf8) {
        const std::vector<uint8_t> in = Bytes(row.hex);
        char16_t out[16] = {};
        size_t n = 0;
        EXPECT_EQ(DecodeText(TextKind::Utf8, in.data(), in.size(), out, row.cap, n), row.ok) << row.name;
        if (row.ok) {
            EXPECT_EQ(std::u16string(out, n), row.text) << row.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Hexadecimal helpers
// ---------------------------------------------------------------------------------------------------------------

TEST(HexHelpers, HexToBytes)
{
    uint8_t out[8] = {};
    EXPECT_EQ(HexToBytes("0A1b", 4, out, 8), 2u);
    EXPECT_EQ(Hex(out, 2), "0A1B");
    EXPECT_EQ(HexToBytes("0A1", 3, out, 8), 1u) << "odd digit ignored";
    // Returns the octets converted before the bad pair, so callers must compare the count with
    // half the digit count to notice bad input.
    EXPECT_EQ(HexToBytes("0AZZ11", 6, out, 8), 1u) << "stops at the first bad pair";
    EXPECT_EQ(HexToBytes("0A0B0C", 6, out, 2), 2u) << "bounded by the capacity";
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('G'), -1);
}

TEST(HexHelpers, BytesToHexLeavesRoomForTerminator)
{
    const uint8_t b[2] = {0xAB, 0x01};
    char out[8] = {};
    EXPECT_EQ(BytesToHex(b, 2, out, 5), 4u);
    EXPECT_EQ(std::string(out, 4), "AB01");
    char small[4] = {};
    // Two octets need four digits plus the reserved slot, so a capacity of 4 holds just one pair.
    EXPECT_EQ(BytesToHex(b, 2, small, 4), 2u);
    EXPECT_EQ(std::string(small, 2), "AB");
    EXPECT_EQ(BytesToHex(b, 2, small, 0), 0u);
}

TEST(HexHelpers, TerminatedFormIsAllOrNothing)
{
    const uint8_t b[2] = {0xAB, 0x01};
    char out[8];
    EXPECT_EQ(BytesToHexTerminated(b, 2, out, 5), 4u);
    EXPECT_STREQ(out, "AB01");
    // One character short, so nothing is converted, yet the terminator is still written and
    // replaces the earlier AB01 with an empty string.
    EXPECT_EQ(BytesToHexTerminated(b, 2, out, 4), 0u);
    EXPECT_STREQ(out, "");
}

}  // namespace
