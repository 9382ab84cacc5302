// Parsing primitives over real modem text: acceptance rules, cursor positions on success and failure, bounds.
#include "engine/atparse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/strutil.h"

namespace {

// Exercises the parsing, decoding, encoding, address and buffer functions of engine/atparse.h on
// literal modem text. Many tests are tables: a row holds the input, the expected result and the
// expected cursor offset, a lambda adapts the function's signature, and Consumed turns the output
// cursor into that offset. Output variables and buffers are preset to marker values, so a write on
// failure or past the given capacity shows up as a changed marker. The closing test chains the
// primitives over one answer, with the same pointer as input and output cursor.
std::u16string W(const char16_t* s)
{
    return std::u16string(s);
}

// Offset of the output cursor from the start of the text, or -1 when the primitive failed and the cursor was
// not restored.
template <class F>
long Consumed(const char* text, F call, bool& ok)
{
    // Starting from null separates a call that puts the cursor back on failure from one that
    // leaves it unwritten: the latter yields -1.
    const char* rest = nullptr;
    ok = call(text, rest);
    if (!ok && rest != text) {
        return -1;
    }
    // On failure this point is reached with rest equal to text, so the result is 0. That is why
    // failing rows expect 0 in their consumed column.
    return static_cast<long>(rest - text);
}

// ---------------------------------------------------------------------------------------------------------------
// Matching

struct MatchRow {
    const char* name;
    const char* text;
    const char* literal;
    bool find;  // FindText instead of MatchPrefix
    bool ok;
    // Offset just behind the matched literal, not at its start. In "find later" the literal begins
    // at offset 9 (CR LF plus the seven characters "+CMTI: ") and is five characters long, hence
    // 14.
    long consumed;
};

TEST(AtParseMatch, PrefixAndFind)
{
    // An empty literal matches and consumes nothing. With two line ends in the text, FindText must
    // stop behind the first one: "a" plus CR LF gives 3, not 6.
    const MatchRow rows[] = {
        {"prefix hit", "+CSQ: 21,99\r\n", "+CSQ: ", false, true, 6},
        {"prefix miss", "+CREG: 1\r\n", "+CSQ: ", false, false, 0},
        {"prefix longer than text", "+CS", "+CSQ: ", false, false, 0},
        {"empty literal", "OK", "", false, true, 0},
        {"find later", "\r\n+CMTI: \"SM\",3\r\n", "\"SM\",", true, true, 14},
        {"find first occurrence", "a\r\nb\r\n", "\r\n", true, true, 3},
        {"find miss", "+CMGS: 12", "\r\n", true, false, 0},
    };
    for (const auto& r : rows) {
        // Left unset on purpose of brevity here and in the other loops: Consumed assigns it from
        // the call before anything reads it.
        bool ok;
        long n = Consumed(
            r.text,
            [&](const char* t, const char*& rest) {
                return r.find ? FindText(t, r.literal, rest) : MatchPrefix(t, r.literal, rest);
            },
            ok);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(n, r.consumed) << r.name;
    }
}

// Contrasts the strict and the lenient form of the same step. MatchLineStart needs a CR LF at the
// cursor, while SkipLineStart succeeds with or without one and steps over it when it is there.
TEST(AtParseMatch, LineStartsAndEnds)
{
    const char* rest;
    const char* t = "\r\nOK\r\n";
    EXPECT_TRUE(MatchLineStart(t, rest));
    EXPECT_EQ(rest, t + 2);
    // The cursor stands on "OK" here, so the strict form fails and must hand back the position it
    // was given.
    EXPECT_FALSE(MatchLineStart(t + 2, rest));
    EXPECT_EQ(rest, t + 2);
    EXPECT_TRUE(SkipLineStart(t + 2, rest));
    EXPECT_EQ(rest, t + 2);
    EXPECT_TRUE(SkipLineStart(t, rest));
    EXPECT_EQ(rest, t + 2);
    // FindLineEnd leaves the cursor behind the CR LF: "OK" occupies offsets 2 and 3, the line end
    // 4 and 5, so the result is 6.
    EXPECT_TRUE(FindLineEnd(t + 2, rest));
    EXPECT_EQ(rest, t + 6);
    // The CR has arrived but its LF has not, so the line counts as incomplete.
    EXPECT_FALSE(FindLineEnd("+CSQ: 1,2\r", rest));
    // A lone CR at the end is not a line end.
    const char* cr = "OK\r";
    EXPECT_FALSE(MatchLineStart(cr + 2, rest));
    EXPECT_EQ(rest, cr + 2);
}

TEST(AtParseMatch, NullCursorFails)
{
    // Preset to a non-null pointer so that the check below proves the failing call copied its null
    // input into the cursor.
    const char* rest = "x";
    EXPECT_FALSE(MatchPrefix(nullptr, "a", rest));
    EXPECT_EQ(rest, nullptr);
    EXPECT_FALSE(FindText(nullptr, "a", rest));
}

// ---------------------------------------------------------------------------------------------------------------
// ParseUntilChar and quoted strings

struct UntilRow {
    const char* name;
    const char* text;
    char stop;
    // Capacity passed to the parser, including the terminator. It may be smaller than the real
    // array of 32, which leaves room to see overruns.
    size_t size;
    bool ok;
    long consumed;
    const char* buf;  // expected content on success
};

// Covers a field that is cut off by a stop character. The stop character itself is not consumed:
// "0," ends at offset 1, on the comma, so the caller still has to match it.
TEST(AtParseText, ParseUntilChar)
{
    // A field too long for the buffer is truncated but still succeeds, and the cursor passes the
    // whole field: with size 4, "1234567," stores "123" and ends at 7. Size 1 has room for the
    // terminator alone and succeeds; size 0 cannot hold even that and fails.
    const UntilRow rows[] = {
        {"stop found", "0,\"SM\"\r\n", ',', 16, true, 1, "0"},
        {"empty field", ",5\r\n", ',', 16, true, 0, ""},
        {"exactly full", "12345,", ',', 6, true, 5, "12345"},
        {"excess dropped", "1234567,", ',', 4, true, 7, "123"},
        {"stop missing", "12345\r\n", ',', 16, false, 0, nullptr},
        {"size one", "abc,", ',', 1, true, 3, ""},
        {"size zero", "abc,", ',', 0, false, 0, nullptr},
    };
    for (const auto& r : rows) {
        char buf[32];
        std::memset(buf, 'Z', sizeof(buf));
        bool ok;
        long n = Consumed(
            r.text, [&](const char* t, const char*& rest) { return ParseUntilChar(t, r.stop, buf, r.size, rest); },
            ok);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(n, r.consumed) << r.name;
        if (r.ok) {
            EXPECT_STREQ(buf, r.buf) << r.name;
        } else {
            // The stop character has to be found before anything is stored, so a failed parse
            // leaves the marker in the first byte.
            EXPECT_EQ(buf[0], 'Z') << r.name << ": buffer written on failure";
        }
    }
}

// The allocating form has no capacity to respect, so it returns the size of the block it made.
// That size counts the terminator.
TEST(AtParseText, ParseUntilCharAlloc)
{
    std::unique_ptr<char[]> text;
    size_t size = 0;
    const char* rest;
    const char* t = "AT+CMGS=23\r> ";
    ASSERT_TRUE(ParseUntilCharAlloc(t, '\r', text, size, rest));
    EXPECT_STREQ(text.get(), "AT+CMGS=23");
    // Ten characters of "AT+CMGS=23" plus the terminator.
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(*rest, '\r');
    // Reuses the filled text from the first call, so the next check can show that a failure does
    // not release or replace the caller's block.
    EXPECT_FALSE(ParseUntilCharAlloc("abc", ',', text, size, rest));
    EXPECT_STREQ(text.get(), "AT+CMGS=23");  // untouched
}

struct QuotedRow {
    const char* name;
    const char* text;
    size_t size;
    bool ok;
    long consumed;
    // Checked for failing rows too, unlike the buffer in UntilRow: this parser writes while it
    // scans, so a failure leaves a terminated partial text behind.
    const char* buf;
};

// Covers text in double quotes. Success moves the cursor behind the closing quote, so the count is
// the content length plus 2.
TEST(AtParseText, ParseQuotedString)
{
    // A text that does not fit is a failure here, not a truncation as in ParseUntilChar: with size
    // 5, five characters store "abcd", return false and put the cursor back to 0. A backslash has
    // no special meaning, so the quote after it ends the string, and a CR between the quotes is
    // ordinary content.
    const QuotedRow rows[] = {
        {"operator name", "\"Vodafone UK\",2\r\n", 32, true, 13, "Vodafone UK"},
        {"empty", "\"\",129", 8, true, 2, ""},
        {"exactly size - 1", "\"abcd\"", 5, true, 6, "abcd"},
        {"one too long", "\"abcde\"", 5, false, 0, "abcd"},
        {"unterminated keeps text", "\"abc", 8, false, 0, "abc"},
        {"not on a quote", "abc\"", 8, false, 0, ""},
        {"no escapes", "\"a\\\"b\"", 8, true, 4, "a\\"},
        {"CR inside is content", "\"a\rb\"", 8, true, 5, "a\rb"},
    };
    for (const auto& r : rows) {
        char buf[32];
        std::memset(buf, 'Z', sizeof(buf));
        bool ok;
        long n = Consumed(
            r.text, [&](const char* t, const char*& rest) { return ParseQuotedString(t, buf, r.size, rest); }, ok);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(n, r.consumed) << r.name;
        // Runs for success and failure alike. Since the buffer was filled with 'Z' without a
        // terminator in reach of a short text, an exact match also proves that a terminator was
        // written.
        EXPECT_STREQ(buf, r.buf) << r.name;
    }
}

TEST(AtParseText, ParseQuotedStringAlloc)
{
    std::unique_ptr<char[]> text;
    size_t size = 0;
    const char* rest;
    const char* t = "\"+441234567\",145";
    ASSERT_TRUE(ParseQuotedStringAlloc(t, text, size, rest));
    EXPECT_STREQ(text.get(), "+441234567");
    // Ten characters plus the terminator. The cursor check below gives 12 because it counts both
    // quotes instead.
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(rest, t + 12);
    // The two ways to fail: a quote that is not closed, and text that does not begin with one.
    EXPECT_FALSE(ParseQuotedStringAlloc("\"open", text, size, rest));
    EXPECT_FALSE(ParseQuotedStringAlloc("plain", text, size, rest));
}

// ---------------------------------------------------------------------------------------------------------------
// Numbers

struct UIntRow {
    const char* name;
    const char* text;
    // Passed straight to the parser. When false, a zero followed by another digit is refused,
    // while a single "0" is still a number.
    bool leadingZeros;
    bool ok;
    DWORD value;
    long consumed;
};

TEST(AtParseNumber, ParseUInt)
{
    // Spaces on both sides of the digits are skipped and counted, so "  12  ," ends at offset 6.
    // Overflow is not an error: 4294967296 is 2 to the power of 32 and comes out as 0 with
    // success, so a caller that cares about range must check it otherwise. A minus sign is
    // refused, and spaces without digits are not a number.
    const UIntRow rows[] = {
        {"leading zero refused", "05", false, false, 0, 0},
        {"single zero then comma", "0,", false, true, 0, 1},
        {"spaces around", "  12  ,", false, true, 12, 6},
        {"leading zeros allowed", "007,", true, true, 7, 3},
        {"empty", "", false, false, 0, 0},
        {"empty field", ",1", false, false, 0, 0},
        {"spaces only", "   ", true, false, 0, 0},
        {"max", "4294967295\r\n", false, true, 0xFFFFFFFFu, 10},
        {"wraps", "4294967296", false, true, 0, 10},
        {"sign not accepted", "-1", true, false, 0, 0},
        {"csq answer", "21,99\r\n", false, true, 21, 2},
    };
    for (const auto& r : rows) {
        // A marker unlike the expected values. If it survives a failing row, the parser stored
        // nothing.
        DWORD v = 0xDEADBEEF;
        bool ok;
        long n = Consumed(
            r.text, [&](const char* t, const char*& rest) { return ParseUInt(t, r.leadingZeros, v, rest); }, ok);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(n, r.consumed) << r.name;
        EXPECT_EQ(v, r.ok ? r.value : 0xDEADBEEF) << r.name;
    }
}

// Shares the row type with the decimal test but differs in one rule: leading spaces are refused,
// not skipped. Parsing ends at the first character that is not a hex digit, so "FFg" gives 0xFF
// with 2 consumed.
TEST(AtParseNumber, ParseHexUInt)
{
    const UIntRow rows[] = {
        {"mixed case", "1aF", false, true, 0x1AF, 3},
        {"empty", "", false, false, 0, 0},
        {"no space skipping", " 1A", true, false, 0, 0},
        {"leading zero refused", "0A", false, false, 0, 0},
        {"leading zero allowed", "00001E\"", true, true, 0x1E, 6},
        {"single zero", "0\"", false, true, 0, 1},
        {"stops at non-hex", "FFg", false, true, 0xFF, 2},
    };
    for (const auto& r : rows) {
        DWORD v = 0xDEADBEEF;
        bool ok;
        long n = Consumed(
            r.text, [&](const char* t, const char*& rest) { return ParseHexUInt(t, r.leadingZeros, v, rest); },
            ok);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(n, r.consumed) << r.name;
        EXPECT_EQ(v, r.ok ? r.value : 0xDEADBEEF) << r.name;
    }
}

TEST(AtParseNumber, ParseSignedInt)
{
    // Spaces may stand between the sign and the digits: "- 7" is -7 and consumes 3. The digits
    // after the sign may not start with a superfluous zero, and a second sign is refused.
    struct Row {
        const char* text;
        bool ok;
        int32_t value;
        long consumed;
    } rows[] = {
        {"-7", true, -7, 2}, {"- 7", true, -7, 3}, {"7", true, 7, 1},
        {"-", false, 0, 0},  {"-07", false, 0, 0}, {"--1", false, 0, 0},
    };
    for (const auto& r : rows) {
        int32_t v = 99;
        bool ok;
        long n = Consumed(r.text, [&](const char* t, const char*& rest) { return ParseSignedInt(t, v, rest); }, ok);
        EXPECT_EQ(ok, r.ok) << r.text;
        EXPECT_EQ(n, r.consumed) << r.text;
        EXPECT_EQ(v, r.ok ? r.value : 99) << r.text;
    }
}

// Both bounds are exclusive: 255 passes "below 256" and 256 does not, 1 passes "above 0" and 0
// does not.
TEST(AtParseNumber, BelowAndAbove)
{
    DWORD v = 5;
    const char* rest;
    const char* t = "256,";
    EXPECT_FALSE(ParseUIntBelow(t, false, 256, v, rest));
    // The digits of "256" were readable, yet a number out of bounds must look like any other
    // failure: the cursor returns to the start and v keeps its 5.
    EXPECT_EQ(rest, t);
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(ParseUIntBelow("255,", false, 256, v, rest));
    EXPECT_EQ(v, 255u);
    EXPECT_FALSE(ParseUIntAbove("0,", false, 0, v, rest));
    EXPECT_TRUE(ParseUIntAbove("1,", false, 0, v, rest));
    EXPECT_EQ(v, 1u);
    // A bound of 0 admits nothing; a bound of 0xFFFFFFFF everything but the maximum.
    EXPECT_FALSE(ParseUIntBelow("0", true, 0, v, rest));
    // The maximum is not below itself, and in the next line nothing can lie above it, so both
    // calls fail at the edge of the 32-bit range.
    EXPECT_FALSE(ParseUIntBelow("4294967295", true, 0xFFFFFFFFu, v, rest));
    EXPECT_FALSE(ParseUIntAbove("4294967295", true, 0xFFFFFFFFu, v, rest));
}

// The result is 16.16 fixed point: the integer part in the upper 16 bits, the fraction times 65536
// in the lower 16, rounded down. "12.05" gives 12 * 65536 + 3276, because 0.05 * 65536 is 3276.8.
TEST(AtParseNumber, ParseFixedPoint)
{
    // An integer part above 65535 is held at 0xFFFF while the fraction is kept: "70000.5" gives
    // 0xFFFF0000 + 32768. A dot without digits is not consumed, so "12." ends at 2, on the dot.
    // Surplus fraction digits are still consumed, however many there are: the 34 after "1." bring
    // the cursor to 36. An integer part is required, so ".5" fails.
    struct Row {
        const char* name;
        const char* text;
        bool ok;
        DWORD value;
        long consumed;
    } rows[] = {
        {"half", "12.5", true, 12 * 65536 + 32768, 4},
        {"leading zero fraction", "12.05", true, 12 * 65536 + 3276, 5},
        {"no fraction stores the integer", "12\"", true, 12 * 65536, 2},
        {"dot without digits", "12.\"", true, 12 * 65536, 2},
        {"long fraction", "1.0000000000000000000000000000000001", true, 65536, 36},
        {"32 fraction digits no division by zero", "0.99999999999999999999999999999999", true, 65535, 34},
        {"six fraction digits", "0.999999", true, 65535, 8},
        {"integer saturates", "70000.5", true, 0xFFFF0000u + 32768, 7},
        {"huge integer saturates", "99999999999999", true, 0xFFFF0000u, 14},
        {"empty", "", false, 0, 0},
        {"fraction only", ".5", false, 0, 0},
        {"price", "1.5000\"", true, 65536 + 32768, 6},
    };
    for (const auto& r : rows) {
        DWORD v = 0xDEADBEEF;
        bool ok;
        long n = Consumed(r.text, [&](const char* t, const char*& rest) { return ParseFixedPoint(t, v, rest); }, ok);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(n, r.consumed) << r.name;
        EXPECT_EQ(v, r.ok ? r.value : 0xDEADBEEF) << r.name;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Ranges and lists

TEST(AtParseRange, ParseRange)
{
    // One parenthesised value or range. A single value fills both ends, so "(3)" is 3 to 3, and
    // leading zeros are accepted. A comma list is refused here; that is the work of the list
    // parsers below.
    struct Row {
        const char* text;
        bool ok;
        DWORD lo, hi;
        long consumed;
    } rows[] = {
        {"(3)", true, 3, 3, 3},
        {"(0-4294967295),", true, 0, 0xFFFFFFFFu, 14},
        {"(01-05)", true, 1, 5, 7},
        {"(1,2)", false, 0, 0, 0},
        {"(1-)", false, 0, 0, 0},
        {"()", false, 0, 0, 0},
        {"(1", false, 0, 0, 0},
        {"1-2", false, 0, 0, 0},
    };
    for (const auto& r : rows) {
        // Marker values: a row such as "(1-)" fails after its lower bound has been read, and the
        // pair must not show that half result.
        RangePair p{7, 7};
        bool ok;
        long n = Consumed(r.text, [&](const char* t, const char*& rest) { return ParseRange(t, p, rest); }, ok);
        EXPECT_EQ(ok, r.ok) << r.text;
        EXPECT_EQ(n, r.consumed) << r.text;
        if (r.ok) {
            EXPECT_EQ(p.dwMin, r.lo) << r.text;
            EXPECT_EQ(p.dwMax, r.hi) << r.text;
        } else {
            EXPECT_EQ(p.dwMin, 7u) << r.text;
        }
    }
}

// Covers lists without the surrounding parentheses. An item is a number, a range, or a number
// followed by "x", which stands for a whole decade: "2x" becomes 20 to 29.
TEST(AtParseRange, ParseRangeList)
{
    RangePair out[4];
    size_t count = 0;
    const char* rest;
    const char* t = "1,3-5,2x)";
    ASSERT_TRUE(ParseRangeList(t, out, 4, count, rest));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(out[0].dwMin, 1u);
    EXPECT_EQ(out[0].dwMax, 1u);
    EXPECT_EQ(out[1].dwMin, 3u);
    EXPECT_EQ(out[1].dwMax, 5u);
    EXPECT_EQ(out[2].dwMin, 20u);
    EXPECT_EQ(out[2].dwMax, 29u);
    // The list ends at the first character that does not continue it, and that character is left
    // for the caller.
    EXPECT_EQ(*rest, ')');

    // Capacity reached: the cursor is behind the comma after the last item taken.
    const char* t2 = "1,2,3";
    // Running out of array space is a success with two items, not an error. Offset 4 is behind
    // "1,2,", so a caller can go on with the rest from there.
    ASSERT_TRUE(ParseRangeList(t2, out, 2, count, rest));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(rest, t2 + 4);

    // A bad item fails the whole list and leaves the array alone.
    RangePair keep[2] = {{9, 9}, {9, 9}};
    count = 77;
    EXPECT_FALSE(ParseRangeList("1,,2", keep, 2, count, rest));
    EXPECT_EQ(keep[0].dwMin, 9u);
    EXPECT_EQ(count, 77u);
    EXPECT_FALSE(ParseRangeList("1,a", keep, 2, count, rest));
    // With room for no item at all the call fails, in contrast to a list that merely fills the
    // array.
    EXPECT_FALSE(ParseRangeList("1", keep, 0, count, rest));

    // "x" of a number whose tenfold does not fit saturates.
    ASSERT_TRUE(ParseRangeList("429496730x", out, 1, count, rest));
    EXPECT_EQ(out[0].dwMin, 0xFFFFFFFFu);
    EXPECT_EQ(out[0].dwMax, 0xFFFFFFFFu);
}

// Codes ascend, and each has a bit of its own, so a resulting mask tells exactly which codes were
// hit. The gaps between the codes and the entry at the 32-bit maximum are there for the range rows
// below.
const CodeMask kCmgfTable[] = {{0, 0x1}, {1, 0x2}, {4, 0x10}, {255, 0x80}, {0xFFFFFFFFu, 0x100}};

TEST(AtParseRange, RangeListToMask)
{
    // Ascending order is what the mask parser is given to work with; the check keeps a later edit
    // of the table from making the rows below misleading.
    ASSERT_TRUE(IsSortedTable(kCmgfTable, std::size(kCmgfTable)));
    // Masks are the OR of the table entries that a listed value or range covers: "(0-4)" hits
    // codes 0, 1 and 4, so 0x1 | 0x2 | 0x10 = 0x13. The decade "(0x)" means 0 to 9 and hits the
    // same three. Values without an entry are ignored, so a list can succeed with mask 0, and so
    // can a reversed range. An empty list is an error, as are missing parentheses.
    struct Row {
        const char* name;
        const char* text;
        bool ok;
        DWORD mask;
        long consumed;
    } rows[] = {
        {"cmgf answer", "(0,1)\r\n", true, 0x3, 5},
        {"range", "(0-4)", true, 0x13, 5},
        {"whole 32-bit range ends at once", "(0-4294967295)", true, 0x193, 14},
        {"top value", "(4294967295)", true, 0x100, 12},
        {"decade", "(0x)", true, 0x13, 4},
        {"values not in table", "(2,3,5-9)", true, 0, 9},
        {"reversed range is empty", "(4-1)", true, 0, 5},
        {"missing close", "(0,1", false, 0, 0},
        {"empty list", "()", false, 0, 0},
        {"no open", "0,1)", false, 0, 0},
    };
    for (const auto& r : rows) {
        // Marker for the failing rows: in "(0,1" both values match before the missing parenthesis
        // is noticed, and the mask must still stay as it was.
        DWORD m = 0xDEAD;
        bool ok;
        long n = Consumed(
            r.text,
            [&](const char* t, const char*& rest) {
                return ParseRangeListToMask(t, kCmgfTable, std::size(kCmgfTable), m, rest);
            },
            ok);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(n, r.consumed) << r.name;
        EXPECT_EQ(m, r.ok ? r.mask : 0xDEAD) << r.name;
    }
}

// The same idea for quoted names. Unknown names are ignored, and the comparison is case-sensitive.
TEST(AtParseRange, StringListToMask)
{
    // Sorted by character code, where capitals come before small letters; so "hex" stands last and
    // is a different entry from "HEX".
    const StringMask table[] = {{"GSM", 0x1}, {"HEX", 0x2}, {"IRA", 0x4}, {"UCS2", 0x8}, {"hex", 0x10}};
    ASSERT_TRUE(IsSortedTable(table, std::size(table)));
    DWORD m = 0;
    const char* rest;
    const char* t = "(\"IRA\",\"GSM\",\"UCS2\",\"8859-1\")\r\n";
    ASSERT_TRUE(ParseStringListToMask(t, table, std::size(table), m, rest));
    // IRA 0x4, GSM 0x1 and UCS2 0x8 add up to 0xD. "8859-1" has no entry and contributes nothing.
    EXPECT_EQ(m, 0xDu);
    EXPECT_EQ(std::string(rest), "\r\n");
    EXPECT_TRUE(ParseStringListToMask("(\"hex\")", table, std::size(table), m, rest));
    EXPECT_EQ(m, 0x10u);
    m = 0xDEAD;
    // The second item lacks its quotes. The first one had already matched, but a malformed list
    // must not deliver part of a mask.
    EXPECT_FALSE(ParseStringListToMask("(\"GSM\",IRA)", table, std::size(table), m, rest));
    EXPECT_FALSE(ParseStringListToMask("(\"GSM\"", table, std::size(table), m, rest));
    EXPECT_EQ(m, 0xDEADu);
    // An item longer than 259 characters fails.
    std::string longItem = "(\"" + std::string(260, 'A') + "\")";
    EXPECT_FALSE(ParseStringListToMask(longItem.c_str(), table, std::size(table), m, rest));
    std::string fits = "(\"" + std::string(259, 'A') + "\")";
    // At the limit of 259 characters the item is read and then treated as an unknown name: success
    // with mask 0.
    EXPECT_TRUE(ParseStringListToMask(fits.c_str(), table, std::size(table), m, rest));
    EXPECT_EQ(m, 0u);
}

TEST(AtParseTable, Lookups)
{
    // The two upper codes have the top bit set. They come last only when compared as unsigned
    // numbers; a signed comparison would order them before 1 and break the search.
    const KeyValue sorted[] = {{1, 10}, {3, 30}, {0x80000000u, 40}, {0xFFFFFFFFu, 50}};
    ASSERT_TRUE(IsSortedTable(sorted, std::size(sorted)));
    DWORD v = 7;
    EXPECT_TRUE(LookupSorted(3, sorted, std::size(sorted), v));
    EXPECT_EQ(v, 30u);
    EXPECT_TRUE(LookupSorted(0xFFFFFFFFu, sorted, std::size(sorted), v));
    EXPECT_EQ(v, 50u);
    EXPECT_TRUE(LookupSorted(0x80000000u, sorted, std::size(sorted), v));
    EXPECT_EQ(v, 40u);
    EXPECT_FALSE(LookupSorted(2, sorted, std::size(sorted), v));
    // A miss in LookupSorted overwrites the output with 0, so a caller cannot preset a default.
    // LookupByCode further down behaves the other way and leaves the output alone.
    EXPECT_EQ(v, 0u);
    v = 7;
    // A count of 0 is a plain miss, and the output is zeroed here as well.
    EXPECT_FALSE(LookupSorted(0, sorted, 0, v));
    EXPECT_EQ(v, 0u);

    // The number 5 occurs twice, which fixes the rule for duplicates: the first entry wins, so the
    // result is 100 and not 300. The lookup runs backwards, from the second member to the first.
    const CodeToNumber byCode[] = {{100, 5}, {200, 6}, {300, 5}};
    DWORD r = 0;
    EXPECT_TRUE(LookupByCode(5, byCode, std::size(byCode), r));
    EXPECT_EQ(r, 100u);
    r = 1;
    EXPECT_FALSE(LookupByCode(7, byCode, std::size(byCode), r));
    EXPECT_EQ(r, 1u);
    const CodeToText texts[] = {{"SM", 1}, {"ME", 2}};
    const char* s = nullptr;
    EXPECT_TRUE(LookupByCode(2, texts, std::size(texts), s));
    EXPECT_STREQ(s, "ME");
    const CodeToWText wtexts[] = {{u"SM", 1}};
    const char16_t* ws = nullptr;
    EXPECT_TRUE(LookupByCode(1, wtexts, std::size(wtexts), ws));
    EXPECT_EQ(W(ws), u"SM");
}

// ---------------------------------------------------------------------------------------------------------------
// DecodeAtString

struct DecodeRow {
    const char* name;
    DWORD encoding;
    const char* text;  // from the opening quote
    // Capacity in 16-bit units, terminator included: "414243" needs 4 for its three characters.
    size_t cap;
    bool ok;
    // Compared on failure too. Failing rows expect an empty text, so the decoder has to terminate
    // the output at its start before giving up.
    const char16_t* out;
    long consumed;
};

TEST(AtParseDecode, DecodeAtString)
{
    // After the leading 0x80 come big-endian 16-bit characters: 04 10 and 04 11 are U+0410 and
    // U+0411.
    static const char kUcs2Raw[] = "\"\x80\x04\x10\x04\x11\"";  // 0x80 form, raw octets
    // Layout: form octet, character count, base. The base octet is shifted left by 7, so 0x08
    // gives 0x0400. An octet with the top bit set adds its low 7 bits, B0 giving 0x0430; one
    // without it is a character of the GSM default alphabet.
    static const char k81Raw[] = "\"\x81\x02\x08\xB0\x41\"";      // base 0x0400, then 0x0430 and 'A'
    // The 0x82 form carries a 16-bit base: in "8202041081" base 0x0410 plus 1 gives U+0411,
    // although the count promised two characters. SIM hex is lenient: an invalid pair or FF ends
    // the text, yet the cursor still passes the closing quote. UCS2 hex and UTF-8 fail on broken
    // input. One UTF-8 literal is split before its "e", because "e" is a hex digit and would
    // otherwise be read as part of the \x9F escape.
    const DecodeRow rows[] = {
        {"hex gsm name", ATSTR_SIMALPHAHEX, "\"4A6F686E\",129\r\n", 32, true, u"John", 10},
        {"hex lower case", ATSTR_SIMALPHAHEX, "\"4a6f\"", 32, true, u"Jo", 6},
        {"hex padding ends text", ATSTR_SIMALPHAHEX, "\"41FFFF\"", 32, true, u"A", 8},
        {"hex at sign", ATSTR_SIMALPHAHEX, "\"00\"", 32, true, u"@", 4},
        {"hex ucs2 form", ATSTR_SIMALPHAHEX, "\"80041F0440\"", 32, true, u"\u041F\u0440", 12},
        {"hex ucs2 lone byte ignored", ATSTR_SIMALPHAHEX, "\"8000410A\"", 32, true, u"A", 10},
        {"hex 81 form", ATSTR_SIMALPHAHEX, "\"810308B0B141\"", 32, true, u"\u0430\u0431A", 14},
        {"hex 82 form", ATSTR_SIMALPHAHEX, "\"8202041081\"", 32, true, u"\u0411", 12},
        {"hex 82 form header only", ATSTR_SIMALPHAHEX, "\"82020410\"", 32, true, u"", 10},
        {"hex 81 form too short", ATSTR_SIMALPHAHEX, "\"810108\"", 32, false, u"", 0},
        {"hex stops at bad pair", ATSTR_SIMALPHAHEX, "\"4142ZZ43\"", 32, true, u"AB", 10},
        {"hex empty", ATSTR_SIMALPHAHEX, "\"\"", 1, true, u"", 2},
        {"hex exactly fits", ATSTR_SIMALPHAHEX, "\"414243\"", 4, true, u"ABC", 8},
        {"hex one too long", ATSTR_SIMALPHAHEX, "\"41424344\"", 4, false, u"", 0},
        {"raw gsm", ATSTR_SIMALPHA, "\"Home\"", 32, true, u"Home", 6},
        {"raw ucs2 form", ATSTR_SIMALPHA, kUcs2Raw, 32, true, u"\u0410\u0411", 7},
        {"raw 81 form", ATSTR_SIMALPHA, k81Raw, 32, true, u"\u0430A", 7},
        {"ucs2 hex", ATSTR_UCS2HEX, "\"004100420043\"", 32, true, u"ABC", 14},
        {"ucs2 hex exactly fits", ATSTR_UCS2HEX, "\"00410042\"", 3, true, u"AB", 10},
        {"ucs2 hex one too long", ATSTR_UCS2HEX, "\"004100420043\"", 3, false, u"", 0},
        {"ucs2 hex bad digit", ATSTR_UCS2HEX, "\"00G1\"", 32, false, u"", 0},
        {"utf8", ATSTR_UTF8, "\"Gr\xC3\xBC\xC3\x9F" "e\"", 32, true, u"Gr\u00FC\u00DFe", 9},
        {"utf8 exactly fits", ATSTR_UTF8, "\"ab\"", 3, true, u"ab", 4},
        {"utf8 one too long", ATSTR_UTF8, "\"abc\"", 3, false, u"", 0},
        {"utf8 broken", ATSTR_UTF8, "\"\xC3\"", 32, false, u"", 0},
        {"unterminated", ATSTR_SIMALPHAHEX, "\"4142", 32, false, u"", 0},
        {"not on a quote", ATSTR_SIMALPHAHEX, "4142\"", 32, false, u"", 0},
        {"unsupported encoding 2", 2, "\"41\"", 32, false, u"", 0},
        {"unsupported encoding 3", 3, "\"41\"", 32, false, u"", 0},
    };
    for (const auto& r : rows) {
        // Twice the largest capacity in the table, so the unit at index cap always exists and can
        // carry the marker checked below.
        char16_t out[64];
        std::fill(std::begin(out), std::end(out), u'Z');
        bool ok;
        long n = Consumed(
            r.text,
            [&](const char* t, const char*& rest) { return DecodeAtString(r.encoding, t, out, out + r.cap, rest); },
            ok);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(n, r.consumed) << r.name;
        EXPECT_EQ(W(out), W(r.out)) << r.name;
        EXPECT_EQ(out[r.cap], u'Z') << r.name << ": written beyond the buffer";
    }
}

// Works on octets directly, without quotes or hex digits around them. Capacity 2 fails since "Hi"
// needs three units, and a null pointer is accepted together with length 0.
TEST(AtParseDecode, SimAlphaBytes)
{
    const uint8_t bytes[] = {0x80, 0x00, 0x48, 0x00, 0x69};
    char16_t out[8];
    ASSERT_TRUE(DecodeSimAlpha(bytes, sizeof(bytes), out, 8));
    EXPECT_EQ(W(out), u"Hi");
    EXPECT_FALSE(DecodeSimAlpha(bytes, sizeof(bytes), out, 2));
    EXPECT_TRUE(DecodeSimAlpha(nullptr, 0, out, 1));
    EXPECT_EQ(out[0], 0);
    // Every octet value decodes inside the tables.
    for (int first = 0; first < 256; ++first) {
        uint8_t all[257];
        all[0] = static_cast<uint8_t>(first);
        for (int i = 1; i < 257; ++i) {
            all[i] = static_cast<uint8_t>(i - 1);
        }
        char16_t big[300];
        EXPECT_TRUE(DecodeSimAlpha(all, sizeof(all), big, 300)) << first;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// EncodeAtString

struct EncodeRow {
    const char* name;
    DWORD encoding;
    const char16_t* text;
    // Whether the 0x80 form may be used when a character is missing from the GSM alphabet. Without
    // it such characters are dropped.
    bool fallback;
    // Bytes available from the cursor to the end, with both quotes and the terminator included. An
    // empty text therefore needs 3, and "AB" in hex needs 7.
    size_t room;
    HRESULT hr;
    const char* out;  // expected buffer content (success)
};

TEST(AtParseEncode, EncodeAtString)
{
    // Hex output can carry control characters and quotes, as they become digits. Raw output
    // cannot: such characters are skipped, and so is "@", whose GSM code is 0 and would end the
    // string. Raw fallback is refused as a whole if an octet would disturb the command: "A"
    // becomes 00 41 with a NUL, U+4E22 holds a quote, U+010D a CR. UTF-8 refuses rather than
    // skips. E_INVALIDARG marks content or encoding that cannot be sent, E_FAIL a lack of room.
    const EncodeRow rows[] = {
        {"hex plain", ATSTR_SIMALPHAHEX, u"John", false, 64, S_OK, "\"4A6F686E\""},
        {"hex at sign", ATSTR_SIMALPHAHEX, u"@", false, 64, S_OK, "\"00\""},
        {"hex control and quote allowed", ATSTR_SIMALPHAHEX, u"a\"\r", false, 64, S_OK, "\"61220D\""},
        {"hex unmappable skipped", ATSTR_SIMALPHAHEX, u"A\u4E2DB", false, 64, S_OK, "\"4142\""},
        {"hex ucs2 fallback", ATSTR_SIMALPHAHEX, u"A\u4E2D", true, 64, S_OK, "\"8000414E2D\""},
        {"hex no fallback needed", ATSTR_SIMALPHAHEX, u"AB", true, 64, S_OK, "\"4142\""},
        {"hex exactly fits", ATSTR_SIMALPHAHEX, u"AB", false, 7, S_OK, "\"4142\""},
        {"hex one short", ATSTR_SIMALPHAHEX, u"AB", false, 6, E_FAIL, ""},
        {"hex empty", ATSTR_SIMALPHAHEX, u"", false, 3, S_OK, "\"\""},
        {"hex null text", ATSTR_SIMALPHAHEX, nullptr, false, 3, S_OK, "\"\""},
        {"raw plain", ATSTR_SIMALPHA, u"Home", false, 64, S_OK, "\"Home\""},
        {"raw at sign skipped", ATSTR_SIMALPHA, u"a@b", false, 64, S_OK, "\"ab\""},
        {"raw quote skipped", ATSTR_SIMALPHA, u"a\"b", false, 64, S_OK, "\"ab\""},
        {"raw CR LF skipped", ATSTR_SIMALPHA, u"a\r\nb", false, 64, S_OK, "\"ab\""},
        {"raw greek skipped", ATSTR_SIMALPHA, u"\u0394x", false, 64, S_OK, "\"x\""},
        {"raw fallback refused (NUL octets)", ATSTR_SIMALPHA, u"A\u4E2D", true, 64, E_INVALIDARG, ""},
        {"raw fallback refused (quote octet)", ATSTR_SIMALPHA, u"\u4E22", true, 64, E_INVALIDARG, ""},
        {"raw fallback refused (CR octet)", ATSTR_SIMALPHA, u"\u010D", true, 64, E_INVALIDARG, ""},
        {"raw fallback refused (backspace octet)", ATSTR_SIMALPHA, u"\u4E08", true, 64, E_INVALIDARG, ""},
        {"raw fallback written when every octet is safe", ATSTR_SIMALPHA, u"\u4E2D\u6587", true, 64, S_OK,
         "\"\x80\x4E\x2D\x65\x87\""},
        {"raw exactly fits", ATSTR_SIMALPHA, u"ab", false, 5, S_OK, "\"ab\""},
        {"raw one short", ATSTR_SIMALPHA, u"ab", false, 4, E_FAIL, ""},
        {"ucs2", ATSTR_UCS2HEX, u"A\u4E2D", false, 64, S_OK, "\"00414E2D\""},
        {"ucs2 exactly fits", ATSTR_UCS2HEX, u"A", false, 7, S_OK, "\"0041\""},
        {"ucs2 one short", ATSTR_UCS2HEX, u"A", false, 6, E_FAIL, ""},
        {"utf8", ATSTR_UTF8, u"Gr\u00FC", false, 64, S_OK, "\"Gr\xC3\xBC\""},
        {"utf8 quote refused", ATSTR_UTF8, u"a\"b", false, 64, E_INVALIDARG, ""},
        {"utf8 CR refused", ATSTR_UTF8, u"a\rb", false, 64, E_INVALIDARG, ""},
        {"utf8 ctrl-z refused", ATSTR_UTF8, u"a\x1A", false, 64, E_INVALIDARG, ""},
        {"utf8 exactly fits", ATSTR_UTF8, u"\u00FC", false, 5, S_OK, "\"\xC3\xBC\""},
        {"utf8 one short", ATSTR_UTF8, u"\u00FC", false, 4, E_FAIL, ""},
        {"encoding 2 unsupported", 2, u"a", false, 64, E_INVALIDARG, ""},
        {"no room", ATSTR_SIMALPHAHEX, u"", false, 2, E_FAIL, ""},
    };
    for (const auto& r : rows) {
        char buf[80];
        std::memset(buf, 'Z', sizeof(buf));
        char* cur = buf;
        // The end is passed as a pointer one past the last usable byte, and the cursor by
        // reference so that the call can advance it.
        HRESULT hr = EncodeAtStringHr(r.encoding, r.text, cur, buf + r.room, r.fallback);
        EXPECT_EQ(hr, r.hr) << r.name;
        EXPECT_EQ(buf[r.room], 'Z') << r.name << ": written beyond the end";
        if (hr == S_OK) {
            EXPECT_STREQ(buf, r.out) << r.name;
            // The cursor ends on the terminator, not behind it, so that the next piece can be
            // appended right there.
            EXPECT_EQ(cur, buf + std::strlen(r.out)) << r.name;
        } else {
            // After a failure the cursor is unmoved and the byte under it is 0, so the command
            // built so far remains a terminated string.
            EXPECT_EQ(cur, buf) << r.name;
            if (r.room > 0) {
                EXPECT_EQ(buf[0], 0) << r.name;
            }
        }
        // The bool form agrees.
        char* cur2 = buf;
        EXPECT_EQ(EncodeAtString(r.encoding, r.text, cur2, buf + r.room, r.fallback), r.hr == S_OK) << r.name;
    }
}

// Shows how a command is put together in one buffer: StartAtCommand writes "AT" and returns the
// position behind it, then pieces are added at the moving cursor.
TEST(AtParseEncode, AppendsAtCursor)
{
    char cmd[64];
    char* p = StartAtCommand(cmd, sizeof(cmd));
    ASSERT_NE(p, nullptr);
    // Two bytes are already taken by "AT", so the capacity has to shrink with them. StrCopy does
    // not move the pointer, hence the strlen step that follows.
    ASSERT_TRUE(StrCopy(p, sizeof(cmd) - 2, "+CPBW=1,\"123\",129,"));
    p += std::strlen(p);
    ASSERT_TRUE(EncodeAtString(ATSTR_SIMALPHAHEX, u"Bob", p, cmd + sizeof(cmd), false));
    EXPECT_STREQ(cmd, "AT+CPBW=1,\"123\",129,\"426F62\"");
    EXPECT_EQ(*p, 0);
}

// Encoding followed by decoding must give back the same text, including the empty one.
TEST(AtParseEncode, RoundTrip)
{
    // Chosen for different paths: plain letters, Cyrillic that needs the 0x80 form, and "@", "_"
    // and "$", whose GSM codes differ from ASCII and so must be mapped in both directions.
    const char16_t* texts[] = {u"John Smith", u"\u041F\u0440\u0438\u0432\u0435\u0442", u"a@b_c$", u""};
    for (const char16_t* t : texts) {
        char buf[128];
        char* cur = buf;
        // The fallback is switched on because the Cyrillic text would otherwise lose characters.
        // The UCS2 pass below does without it, since that encoding can write these characters
        // directly.
        ASSERT_TRUE(EncodeAtString(ATSTR_SIMALPHAHEX, t, cur, buf + sizeof(buf), true));
        char16_t back[64];
        const char* rest;
        ASSERT_TRUE(DecodeAtString(ATSTR_SIMALPHAHEX, buf, back, back + 64, rest));
        EXPECT_EQ(W(back), W(t));
        cur = buf;
        ASSERT_TRUE(EncodeAtString(ATSTR_UCS2HEX, t, cur, buf + sizeof(buf), false));
        ASSERT_TRUE(DecodeAtString(ATSTR_UCS2HEX, buf, back, back + 64, rest));
        EXPECT_EQ(W(back), W(t));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Builders

TEST(AtParseBuild, BuildHexCommand)
{
    // 0x00 and 0x0F check that small values keep their leading zero, and that a zero octet does
    // not end the data; 0xff checks for capital digits.
    const BYTE apdu[] = {0x00, 0xA4, 0x0F, 0xff};
    auto cmd = BuildHexCommand("AT+CSIM=8,\"", apdu, sizeof(apdu), "\"\r");
    ASSERT_TRUE(cmd);
    EXPECT_STREQ(cmd.get(), "AT+CSIM=8,\"00A40FFF\"\r");
    // A null data pointer is fine with length 0 and yields prefix plus suffix. With length 3 it is
    // refused below, as is a null prefix.
    auto empty = BuildHexCommand("AT", nullptr, 0, "\r");
    ASSERT_TRUE(empty);
    EXPECT_STREQ(empty.get(), "AT\r");
    EXPECT_FALSE(BuildHexCommand(nullptr, apdu, 1, ""));
    EXPECT_FALSE(BuildHexCommand("AT", nullptr, 3, ""));
}

TEST(AtParseBuild, StartAtCommandAndScale)
{
    // Three bytes is the smallest buffer that works: "AT" and the terminator.
    char buf[3];
    char* p = StartAtCommand(buf, 3);
    ASSERT_EQ(p, buf + 2);
    EXPECT_STREQ(buf, "AT");
    EXPECT_EQ(StartAtCommand(buf, 2), nullptr);
    // The refused call still empties the buffer, so the "AT" of the previous call cannot be sent
    // by mistake.
    EXPECT_EQ(buf[0], 0);

    // Encodings 0 and 5 double the value and 1 keeps it. Encoding 4 halves it with truncation, so
    // 5 becomes 2. Encodings 2 and 3 are refused and leave the output as it was.
    DWORD s = 0;
    EXPECT_TRUE(ScaleByEncoding(0, 5, s));
    EXPECT_EQ(s, 10u);
    EXPECT_TRUE(ScaleByEncoding(5, 5, s));
    EXPECT_EQ(s, 10u);
    EXPECT_TRUE(ScaleByEncoding(1, 5, s));
    EXPECT_EQ(s, 5u);
    EXPECT_TRUE(ScaleByEncoding(4, 5, s));
    EXPECT_EQ(s, 2u);
    s = 9;
    EXPECT_FALSE(ScaleByEncoding(2, 5, s));
    EXPECT_FALSE(ScaleByEncoding(3, 5, s));
    EXPECT_EQ(s, 9u);
}

TEST(AtParseBuild, FilterChars)
{
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'Z');
    ASSERT_EQ(FilterChars(out, 4, u"1-2-3-4-5", u"0123456789"), S_OK);
    EXPECT_EQ(W(out), u"12");  // only the first capacity (4) source characters are looked at
    // With an explicit source length the scan is no longer tied to the capacity. It goes on past
    // the dashes until the output is full.
    ASSERT_EQ(FilterChars(out, 4, u"1-2-3-4-5", 9, u"0123456789"), S_OK);
    EXPECT_EQ(W(out), u"123");  // capacity 4: three characters and the NUL
    EXPECT_EQ(out[4], u'Z');
    // A null set lets characters through unfiltered, and so does the empty set below. The ten
    // letters are cut to seven plus the terminator.
    ASSERT_EQ(FilterChars(out, 8, u"abcdefghij", nullptr), S_OK);
    EXPECT_EQ(W(out), u"abcdefg");
    ASSERT_EQ(FilterChars(out, 8, u"abc", u""), S_OK);
    EXPECT_EQ(W(out), u"abc");
    // All capacity source characters allowed: still only capacity - 1 written.
    std::fill(std::begin(out), std::end(out), u'Z');
    ASSERT_EQ(FilterChars(out, 3, u"123", u"123"), S_OK);
    EXPECT_EQ(W(out), u"12");
    EXPECT_EQ(out[3], u'Z');
    // The source bound: only the first capacity source characters are looked at.
    ASSERT_EQ(FilterChars(out, 4, u"-----12", u"12"), S_OK);
    EXPECT_EQ(W(out), u"");
    EXPECT_EQ(FilterChars(nullptr, 4, u"1", nullptr), E_INVALIDARG);
    EXPECT_EQ(FilterChars(out, 0, u"1", nullptr), E_INVALIDARG);
    EXPECT_EQ(FilterChars(out, 4, nullptr, nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------------------------
// Addresses

struct FromAtRow {
    const char* name;
    const char* number;
    BYTE toa;
    DWORD encoding;
    bool ok;
    // Bits of params, as the rows show: 0x1 type is valid, 0x2 plan is valid, 0x4 address is
    // present. A value whose bit is clear is expected to be 0.
    DWORD params, type, plan;
    const char16_t* address;
};

TEST(AtParseAddress, AddressFromAt)
{
    // The type is in bits 4 to 6 of toa and the plan in the low four bits: 0xA1 gives type 2, plan
    // 1. A leading plus is dropped for type 1, since the type already says it. In encoding 4 a
    // leading plus also turns an unknown type into 1: "002B0034" is "+4" and yields type 1 with
    // "4". For type 5 the number is packed 7-bit text in hex, C8329BFD06 being "Hello".
    const FromAtRow rows[] = {
        {"international with plus", "+441234567", 0x91, 1, true, 0x7, 1, 1, u"441234567"},
        {"international without plus", "441234567", 0x91, 1, true, 0x7, 1, 1, u"441234567"},
        {"national", "01234567", 0xA1, 1, true, 0x7, 2, 1, u"01234567"},
        {"unknown type", "123", 0x81, 1, true, 0x7, 0, 1, u"123"},
        {"plus kept for unknown type", "+123", 0x81, 1, true, 0x7, 0, 1, u"+123"},
        {"unknown plan nibble", "123", 0x82, 1, true, 0x5, 0, 0, u"123"},
        {"type 7 not set", "123", 0xF1, 1, true, 0x6, 0, 1, u"123"},
        {"subscriber has no plan", "123", 0xC1, 1, true, 0x5, 4, 0, u"123"},
        {"alphanumeric packed hex", "C8329BFD06", 0xD0, 1, true, 0x5, 5, 0, u"Hello"},
        {"ucs2 number with plus", "002B0034", 0x81, 4, true, 0x7, 1, 1, u"4"},
        {"ucs2 bad", "00ZZ", 0x81, 4, false, 0, 0, 0, u""},
        {"empty number", "", 0x81, 1, true, 0x7, 0, 1, u""},
    };
    for (const auto& r : rows) {
        AddressRecord rec;
        // Fills the record with a pattern, so that a failing row can show that its size member was
        // not touched.
        std::memset(&rec, 0xAB, sizeof(rec));
        bool ok = AddressFromAt(r.number, r.toa, rec, r.encoding);
        EXPECT_EQ(ok, r.ok) << r.name;
        if (!r.ok) {
            EXPECT_EQ(rec.cbSize, 0xABABABABu) << r.name << ": record written on failure";
            continue;
        }
        // Four 32-bit members and 256 characters of two bytes: 16 + 512.
        EXPECT_EQ(rec.cbSize, 528u) << r.name;
        EXPECT_EQ(rec.dwParams, r.params) << r.name;
        EXPECT_EQ(rec.dwType, r.type) << r.name;
        EXPECT_EQ(rec.dwNumPlan, r.plan) << r.name;
        EXPECT_EQ(W(rec.wszAddress), W(r.address)) << r.name;
    }
}

TEST(AtParseAddress, AddressFromAtLongNumberBounded)
{
    std::string longNumber(400, '1');
    AddressRecord rec;
    // Excess digits are cut without an error: 255 characters remain, and the last place holds the
    // terminator.
    ASSERT_TRUE(AddressFromAt(longNumber.c_str(), 0x81, rec, 1));
    EXPECT_EQ(WStrNLen(rec.wszAddress, 256), 255u);
}

// Builds input records for AddressToAt. The record is zeroed first, so whatever the text does not
// cover is 0.
AddressRecord MakeAddress(DWORD params, DWORD type, DWORD plan, const char16_t* text)
{
    AddressRecord a{};
    a.cbSize = sizeof(a);
    a.dwParams = params;
    a.dwType = type;
    a.dwNumPlan = plan;
    StrCopy(a.wszAddress, RIL_ADDR_MAXLEN, text);
    return a;
}

// The opposite direction to AddressFromAt. The type octet is 0x80 plus the type in bits 4 to 6
// plus a code for the plan, so type 1 with plan 1 gives 0x91.
TEST(AtParseAddress, AddressToAt)
{
    // Dialled numbers are filtered to characters a dial string may hold: from a text with a quote
    // and a semicolon, 1, +, C and 0 remain. The plan is mapped, not copied: plan 6 becomes 0xA,
    // giving 0xAA. Type 5 depends on the encoding: 1 writes packed hex ("ABC" is 41 E1 10), 0 the
    // packed octets themselves, 2 unpacked ones. Raw output is refused if an octet would be NUL or
    // a semicolon.
    struct Row {
        const char* name;
        AddressRecord rec;
        DWORD encoding;
        size_t size;
        HRESULT hr;
        const char* out;
        BYTE toa;
    } rows[] = {
        {"international", MakeAddress(0x7, 1, 1, u"441234567"), 1, 64, S_OK, "441234567", 0x91},
        {"question mark dials D", MakeAddress(0x7, 1, 1, u"12?4"), 1, 64, S_OK, "12D4", 0x91},
        {"no plan flag", MakeAddress(0x5, 1, 1, u"123"), 1, 64, S_OK, "123", 0x90},
        {"filtered", MakeAddress(0x7, 0, 1, u"1\";+CFUN=0\r"), 1, 64, S_OK, "1+C0", 0x81},
        {"dial set kept", MakeAddress(0x5, 0, 0, u"*#+ABCD,TPp!Ww@"), 1, 64, S_OK, "*#+ABCD,TPp!Ww@", 0x80},
        {"plan ignored for subscriber", MakeAddress(0x7, 4, 1, u"12"), 1, 64, S_OK, "12", 0xC0},
        {"plan 6", MakeAddress(0x7, 2, 6, u"12"), 1, 64, S_OK, "12", 0xAA},
        {"plan 7 ignored", MakeAddress(0x7, 2, 7, u"12"), 1, 64, S_OK, "12", 0xA0},
        {"exactly fits", MakeAddress(0x7, 1, 1, u"1234"), 1, 5, S_OK, "1234", 0x91},
        {"does not fit", MakeAddress(0x7, 1, 1, u"12345"), 1, 5, E_FAIL, "", 0},
        {"ucs2", MakeAddress(0x7, 1, 1, u"12"), 4, 64, S_OK, "00310032", 0x91},
        {"ucs2 does not fit", MakeAddress(0x7, 1, 1, u"12"), 4, 8, E_FAIL, "", 0},
        {"alphanumeric packed hex", MakeAddress(0x5, 5, 0, u"ABC"), 1, 64, S_OK, "41E110", 0xD0},
        {"alphanumeric raw at sign refused", MakeAddress(0x5, 5, 0, u"@"), 2, 64, E_INVALIDARG, "", 0},
        {"alphanumeric raw unpacked", MakeAddress(0x5, 5, 0, u"AB"), 2, 64, S_OK, "AB", 0xD0},
        // Fuzz finding: "Tw" packs to the octets D4 3B, and 0x3B is ';'.
        {"fuzz: packed octet is a semicolon", MakeAddress(0x5, 5, 3, u"Tw"), 0, 10, E_INVALIDARG, "", 0},
        {"single packed digit", MakeAddress(0x5, 5, 0, u"1"), 0, 64, S_OK, "1", 0xD0},
        {"packed at sign is NUL", MakeAddress(0x5, 5, 0, u"@"), 0, 64, E_INVALIDARG, "", 0},
        {"no type", MakeAddress(0x4, 1, 1, u"1"), 1, 64, E_INVALIDARG, "", 0},
        {"no address", MakeAddress(0x3, 1, 1, u"1"), 1, 64, E_INVALIDARG, "", 0},
        {"type 7", MakeAddress(0x7, 7, 1, u"1"), 1, 64, E_INVALIDARG, "", 0},
        {"bad encoding for alpha", MakeAddress(0x5, 5, 0, u"1"), 9, 64, E_FAIL, "", 0},
    };
    for (auto& r : rows) {
        char buf[80];
        std::memset(buf, 'Z', sizeof(buf));
        buf[0] = 0;
        // Marker: the type octet may be written on success alone, so a failing row must still find
        // 0x55.
        BYTE toa = 0x55;
        HRESULT hr = AddressToAt(r.rec, buf, r.size, toa, r.encoding);
        EXPECT_EQ(hr, r.hr) << r.name;
        EXPECT_EQ(buf[r.size], 'Z') << r.name << ": written beyond the buffer";
        if (hr == S_OK) {
            EXPECT_STREQ(buf, r.out) << r.name;
            EXPECT_EQ(toa, r.toa) << r.name;
        } else {
            EXPECT_EQ(toa, 0x55) << r.name;
        }
    }
}

// The record's array is filled to the end, so reading must stop at its 256th character and not
// search for a terminator beyond it.
TEST(AtParseAddress, AddressToAtReadsAtMost256Characters)
{
    AddressRecord a{};
    a.cbSize = sizeof(a);
    a.dwParams = 0x7;
    a.dwType = 0;
    for (auto& c : a.wszAddress) {
        c = u'5';  // no terminator in the record
    }
    char buf[300];
    BYTE toa;
    ASSERT_EQ(AddressToAt(a, buf, sizeof(buf), toa, 1), S_OK);
    EXPECT_EQ(std::strlen(buf), 256u);
}

TEST(AtParseAddress, Subaddress)
{
    SubaddressRecord rec;
    SubaddressFromAt("A1B2", 0x80, rec);
    // Three 32-bit members and 256 characters of two bytes: 12 + 512. This record has no plan
    // member, so the two flags in dwParams stand for type and address.
    EXPECT_EQ(rec.cbSize, 524u);
    EXPECT_EQ(rec.dwParams, 0x3u);
    EXPECT_EQ(rec.dwType, 0x80u);
    EXPECT_EQ(W(rec.wszSubAddress), u"A1B2");

    char buf[32];
    BYTE type = 0;
    ASSERT_EQ(SubaddressToAt(rec, buf, sizeof(buf), type), S_OK);
    EXPECT_STREQ(buf, "A1B2");
    EXPECT_EQ(type, 0x80);

    // Where AddressToAt drops unsuitable characters, SubaddressToAt refuses the whole text: a
    // quote, a semicolon, a CR or an LF could end the quoted argument or the command line.
    const char16_t* bad[] = {u"1\";+CFUN=0;\"", u"12\r", u"1\n", u"a;b"};
    for (const char16_t* b : bad) {
        SubaddressRecord r2 = rec;
        StrCopy(r2.wszSubAddress, 256, b);
        EXPECT_EQ(SubaddressToAt(r2, buf, sizeof(buf), type), E_INVALIDARG);
    }
    SubaddressRecord r3 = rec;
    // The type flag alone is left, so the text in the record does not count as present.
    r3.dwParams = 0x1;
    EXPECT_EQ(SubaddressToAt(r3, buf, sizeof(buf), type), E_INVALIDARG);
    // "A1B2" needs five bytes with the terminator. Lack of room is reported as E_INVALIDARG here,
    // whereas AddressToAt uses E_FAIL for it.
    EXPECT_EQ(SubaddressToAt(rec, buf, 4, type), E_INVALIDARG);  // does not fit
    EXPECT_EQ(SubaddressToAt(rec, buf, 5, type), S_OK);

    std::string longText(400, '7');
    SubaddressFromAt(longText.c_str(), 1, rec);
    EXPECT_EQ(WStrNLen(rec.wszSubAddress, 256), 255u);
}

// ---------------------------------------------------------------------------------------------------------------
// SIM utilities

TEST(AtParseSim, StatusWords)
{
    // 0x90, 0x91 and 0x9F are successes whatever their second byte in these rows. For 0x92 the
    // second byte decides: up to 0x0F it is still a success, at 0x10 an error. Some first bytes
    // have an error code of their own, the remaining ones shown end in E_FAIL.
    struct Row {
        DWORD sw1, sw2;
        HRESULT hr;
    } rows[] = {
        {0x90, 0x00, S_OK},
        {0x91, 0x12, S_OK},
        {0x9F, 0x22, S_OK},
        {0x92, 0x00, S_OK},
        {0x92, 0x0F, S_OK},
        {0x92, 0x10, static_cast<HRESULT>(0x81000912u)},
        {0x94, 0x04, static_cast<HRESULT>(0x81000913u)},
        {0x98, 0x04, static_cast<HRESULT>(0x8100005Cu)},
        {0x6F, 0x00, static_cast<HRESULT>(0x8100020Cu)},
        {0x6A, 0x82, E_FAIL},
        {0x00, 0x00, E_FAIL},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(SimStatusToError(r.sw1, r.sw2), r.hr) << std::hex << r.sw1 << " " << r.sw2;
    }
}

// The high byte decides: 6F, 2F and 4F mark elementary files, while 3F00 and 7F20 are directories.
TEST(AtParseSim, FileIds)
{
    EXPECT_TRUE(IsSimFileId(0x6F07));
    EXPECT_TRUE(IsSimFileId(0x2FE2));
    EXPECT_TRUE(IsSimFileId(0x4F30));
    EXPECT_FALSE(IsSimFileId(0x3F00));
    EXPECT_FALSE(IsSimFileId(0x7F20));
    // Its low 16 bits are a valid id, so the check has to look at the full value and not cut it
    // down first.
    EXPECT_FALSE(IsSimFileId(0x16F07));
    EXPECT_FALSE(IsSimFileId(0x6F));
}

// ---------------------------------------------------------------------------------------------------------------
// CByteBuffer

TEST(AtParseByteBuffer, GranuleAndSpareByte)
{
    CByteBuffer b;
    EXPECT_EQ(b.Length(), 0u);
    // An empty buffer that has allocated nothing still hands out a terminated string, not null.
    EXPECT_STREQ(b.Data(), "");
    ASSERT_TRUE(b.Append("OK\r\n", 4));
    EXPECT_EQ(b.Allocated(), 1024u);
    EXPECT_STREQ(b.Data(), "OK\r\n");

    // 4 + 1019 = 1023 bytes, and one spare byte for the terminator makes exactly 1024. One more
    // byte of content no longer leaves that spare, so the block grows by a further 1024.
    std::string chunk(1019, 'x');
    ASSERT_TRUE(b.Append(chunk.data(), chunk.size()));  // 1023 used: fits with the spare byte
    EXPECT_EQ(b.Length(), 1023u);
    EXPECT_EQ(b.Allocated(), 1024u);
    ASSERT_TRUE(b.Append("y", 1));  // 1024 used needs 2048
    EXPECT_EQ(b.Length(), 1024u);
    EXPECT_EQ(b.Allocated(), 2048u);
    EXPECT_EQ(b.Data()[1024], 0);
}

TEST(AtParseByteBuffer, OffsetFromEndDetachMove)
{
    CByteBuffer b;
    ASSERT_TRUE(b.Append("+CSQ: 2", 7));
    // Writing begins one byte before the end, so the "2" is overwritten by the "2" of "21,99".
    ASSERT_TRUE(b.AppendAtOffsetFromEnd(1, "21,99\r\n", 7));
    EXPECT_STREQ(b.Data(), "+CSQ: 21,99\r\n");
    // Stepping back 100 in a shorter content goes to its start. The content then ends behind the
    // new data, so nothing of the old text is left after "X".
    ASSERT_TRUE(b.AppendAtOffsetFromEnd(100, "X", 1));  // back limited to the content
    EXPECT_STREQ(b.Data(), "X");

    ASSERT_TRUE(b.Append("YZ", 2));
    CByteBuffer other;
    // Move hands the content over and leaves the source empty instead of copying.
    other.Move(b);
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_STREQ(other.Data(), "XYZ");

    size_t len = 0;
    // Ownership of the block passes to the caller, who has to release it with free. The buffer
    // itself is back to having no allocation.
    char* raw = other.Detach(&len);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(len, 3u);
    EXPECT_STREQ(raw, "XYZ");
    std::free(raw);
    EXPECT_EQ(other.Length(), 0u);
    EXPECT_EQ(other.Allocated(), 0u);

    ASSERT_TRUE(other.Append("abcdef", 6));
    // Removes bytes from the front, and the remaining content moves up to the start of Data.
    other.Consume(2);
    EXPECT_STREQ(other.Data(), "cdef");
    other.Clear();
    EXPECT_EQ(other.Length(), 0u);
    EXPECT_FALSE(other.Append(nullptr, 3));
}

TEST(AtParseByteBuffer, AppendOwnContentAcrossGrowth)
{
    CByteBuffer b;
    std::string s(1000, 'q');
    ASSERT_TRUE(b.Append(s.data(), s.size()));
    // The source lies in the buffer's own block, and 2000 bytes do not fit into 1024. The old
    // block must therefore stay readable until its content has been copied, or the second half
    // would be read from released memory.
    ASSERT_TRUE(b.AppendAtOffsetFromEnd(0, b.Data(), 1000));  // grows while reading itself
    EXPECT_EQ(b.Length(), 2000u);
    EXPECT_EQ(std::string(b.Data(), b.Length()), std::string(2000, 'q'));
}

// ---------------------------------------------------------------------------------------------------------------
// Chained parse of a real answer

TEST(AtParseChain, CopsAnswer)
{
    // +COPS: <mode>,<format>,"<oper>",<act>
    const char* text = "\r\n+COPS: 0,0,\"T-Mobile D\",2\r\n\r\nOK\r\n";
    // Serves as input and output cursor in the same call. Each step relies on the position left by
    // the one before, hence ASSERT, which ends the test at the first step that fails.
    const char* p;
    DWORD mode = 0, format = 0, act = 0;
    char oper[32];
    ASSERT_TRUE(SkipLineStart(text, p));
    ASSERT_TRUE(MatchPrefix(p, "+COPS: ", p));
    ASSERT_TRUE(ParseUInt(p, false, mode, p));
    ASSERT_TRUE(MatchPrefix(p, ",", p));
    ASSERT_TRUE(ParseUInt(p, false, format, p));
    ASSERT_TRUE(MatchPrefix(p, ",", p));
    ASSERT_TRUE(ParseQuotedString(p, oper, sizeof(oper), p));
    ASSERT_TRUE(MatchPrefix(p, ",", p));
    ASSERT_TRUE(ParseUInt(p, false, act, p));
    // Takes the line end of the answer line. The CR LF in front of "OK" is a separate one and
    // stays in the remaining text.
    ASSERT_TRUE(MatchLineStart(p, p));
    EXPECT_STREQ(oper, "T-Mobile D");
    EXPECT_EQ(act, 2u);
    EXPECT_STREQ(p, "\r\nOK\r\n");
}

}  // namespace
