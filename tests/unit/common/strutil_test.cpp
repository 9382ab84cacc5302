// Bounded copy/append, bounded formatting with %s/%S, code-page conversion, the wide buffer and sorted search.
#include "common/strutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ril/types.h"

namespace {

// Checks the bounded string helpers in their narrow and wide forms: copying, appending,
// formatting, conversion, a growing wide buffer and searches in a sorted table. The shared pattern
// is that a result which does not fit is cut, stays terminated and is reported, while the length
// output tells what was kept. Filler characters placed behind the permitted size reveal writes
// that go too far. W turns a wide C string into a comparable string object, with null read as
// empty, and the comparisons of wide results go through it.
std::u16string W(const char16_t* s)
{
    return s ? std::u16string(s) : std::u16string();
}

// ---------------------------------------------------------------------------------------------------------------
// Copy and append

struct CopyRow {
    const char* name;
    // The size told to StrCopy, not that of the real buffer; it has to stay below 16 because
    // buf[size] is inspected afterwards.
    size_t size;
    const char* src;
    bool whole;
    const char* out;
};

TEST(StrUtilCopy, NarrowCopy)
{
    const CopyRow rows[] = {
        {"fits", 8, "COM6:", true, "COM6:"},
        {"exactly full", 6, "COM6:", true, "COM6:"},
        {"one short", 5, "COM6:", false, "COM6"},
        {"size one", 1, "abc", false, ""},
        {"empty source", 4, "", true, ""},
        {"null source", 4, nullptr, true, ""},
    };
    for (const auto& r : rows) {
        char buf[16];
        std::memset(buf, 'Z', sizeof(buf));
        size_t len = 99;
        EXPECT_EQ(StrCopy(buf, r.size, r.src, &len), r.whole) << r.name;
        EXPECT_STREQ(buf, r.out) << r.name;
        // The length counts what was kept, not what the source held: "COM6:" copied with size 5
        // leaves "COM6" and reports 4.
        EXPECT_EQ(len, std::strlen(r.out)) << r.name;
        EXPECT_EQ(buf[r.size], 'Z') << r.name << ": written beyond size";
    }
    char z = 'Z';
    // With size zero there is no room even for a terminator, so the call fails and the byte stays
    // untouched.
    EXPECT_FALSE(StrCopy(&z, 0, "a"));
    EXPECT_EQ(z, 'Z');
}

TEST(StrUtilCopy, WideCopyAndCount)
{
    char16_t buf[8];
    EXPECT_TRUE(StrCopy(buf, 8, u"SMD1:"));
    EXPECT_EQ(W(buf), u"SMD1:");
    // Three places hold two characters and the NUL.
    EXPECT_FALSE(StrCopy(buf, 3, u"SMD1:"));
    EXPECT_EQ(W(buf), u"SM");
    // The counted form reads no further than count characters of an unterminated source.
    const char16_t raw[4] = {u'1', u'2', u'3', u'4'};
    size_t len = 0;
    EXPECT_TRUE(StrCopyN(buf, 8, raw, 4, &len));
    EXPECT_EQ(W(buf), u"1234");
    EXPECT_EQ(len, 4u);
    // Four characters need five places, so size 4 keeps "123" and reports a cut.
    EXPECT_FALSE(StrCopyN(buf, 4, raw, 4, &len));
    EXPECT_EQ(W(buf), u"123");
    const char nraw[3] = {'a', 'b', 'c'};
    char nb[8];
    EXPECT_TRUE(StrCopyN(nb, 8, nraw, 3));
    EXPECT_STREQ(nb, "abc");
}

TEST(StrUtilCopy, Append)
{
    char buf[8] = "AT";
    size_t len = 0;
    EXPECT_TRUE(StrAppend(buf, sizeof(buf), "+CSQ", &len));
    EXPECT_STREQ(buf, "AT+CSQ");
    EXPECT_EQ(len, 6u);
    // Six characters, the CR and the NUL fill the 8 bytes, which still counts as success.
    EXPECT_TRUE(StrAppend(buf, sizeof(buf), "\r"));  // exactly full
    EXPECT_STREQ(buf, "AT+CSQ\r");
    EXPECT_FALSE(StrAppend(buf, sizeof(buf), "x"));
    EXPECT_STREQ(buf, "AT+CSQ\r");
    // A destination without a NUL inside its size is terminated in its last character.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(StrAppend(full, sizeof(full), "e", &len));
    EXPECT_STREQ(full, "abc");
    EXPECT_EQ(len, 3u);

    char16_t w[6] = u"ab";
    // The joined text has six characters and would need seven places; the five that fit are kept
    // and the call returns false.
    EXPECT_FALSE(StrAppend(w, 6, u"cdef"));
    EXPECT_EQ(W(w), u"abcde");
    char16_t w2[6] = u"ab";
    // The count limits the source to "cd", so the same destination size is now enough.
    EXPECT_TRUE(StrAppendN(w2, 6, u"cdef", 2));
    EXPECT_EQ(W(w2), u"abcd");
}

// ---------------------------------------------------------------------------------------------------------------
// Formatting

TEST(StrUtilFormat, NarrowConversions)
{
    char buf[128];
    struct Row {
        const char* name;
        FmtResult r;
        const char* out;
    };
    // Each row formats into buf first; keep the results and compare in order.
    std::string got;
    // Formats with the full buffer size and saves the text in got, which holds only the latest
    // result; the text check must follow its call directly. The returned FmtResult tests true when
    // the text was neither cut nor rejected.
    auto fmt = [&](auto... args) {
        FmtResult r = StrFormat(buf, sizeof(buf), args...);
        got = buf;
        return r;
    };
    EXPECT_TRUE(fmt("AT+CLCK=\"%s\",%u\r", "SC", 2u));
    EXPECT_EQ(got, "AT+CLCK=\"SC\",2\r");
    // In a narrow format %S and %C take wide arguments. U+00E9 becomes the single byte E9, while
    // U+4E2D has no one-byte form and turns into '?'.
    EXPECT_TRUE(fmt("%S|%c|%C", u"wide\u00E9\u4E2D", 'n', u'W'));
    EXPECT_EQ(got, "wide\xE9?|n|W");
    // An explicit l or h prefix fixes the argument's width whatever the width of the format
    // string.
    EXPECT_TRUE(fmt("%ls %hs %lc", u"a", "b", u'c'));
    EXPECT_EQ(got, "a b c");
    // The sign counts towards a zero-padded width: -3 in %05d gives "-0003", five characters in
    // total.
    EXPECT_TRUE(fmt("%d %i %5d|%-5d|%05d", -7, 42, 3, 3, -3));
    EXPECT_EQ(got, "-7 42     3|3    |-0003");
    EXPECT_TRUE(fmt("%x %X %08X %#x %o", 0xABu, 0xABu, 0x1Fu, 0x10u, 8u));
    EXPECT_EQ(got, "ab AB 0000001F 0x10 10");
    // The h and hh prefixes cut the number to 16 and 8 bits: 70000 - 65536 = 4464 and 300 - 256 =
    // 44.
    EXPECT_TRUE(fmt("%lu %llu %I64u %zu %hu %hhu", 4000000000ul, 18446744073709551615ull,
                    static_cast<uint64_t>(1) << 40, static_cast<size_t>(12), 70000u, 300u));
    EXPECT_EQ(got, "4000000000 18446744073709551615 1099511627776 12 4464 44");
    // The double nearest to 1.005 lies slightly below it, so two decimals round down to 1.00.
    EXPECT_TRUE(fmt("%.2f %e %g", 1.005, 1.0, 0.5));
    EXPECT_EQ(got, "1.00 1.000000e+00 0.5");
    EXPECT_TRUE(fmt("%u.%.4u", 1u, 5000u));
    EXPECT_EQ(got, "1.5000");
    // A star takes its number from the arguments, ahead of the string: 4 and "x" give a field of
    // four, and a precision of 1 keeps only the first z.
    EXPECT_TRUE(fmt("%5s|%-5s|%.2s|%*s|%-*s|%.*s", "ab", "ab", "abc", 4, "x", 3, "y", 1, "zz"));
    EXPECT_EQ(got, "   ab|ab   |ab|   x|y  |z");
    EXPECT_TRUE(fmt("%s %S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(got, "(null) (null)");
    EXPECT_TRUE(fmt("100%%"));
    EXPECT_EQ(got, "100%");
}

TEST(StrUtilFormat, WideConversions)
{
    char16_t buf[64];
    // In a wide format the roles swap: %s takes a wide string and %S a narrow one, whose byte E9
    // becomes U+00E9.
    EXPECT_TRUE(StrFormat(buf, 64, u"RIL_Init: %s %S %d", u"w\u4E2D", "n\xE9", -1));
    EXPECT_EQ(W(buf), u"RIL_Init: w\u4E2D n\u00E9 -1");
    EXPECT_TRUE(StrFormat(buf, 64, u"%c%C%hs%ls", u'\u4E2D', 'x', "h", u"l"));
    EXPECT_EQ(W(buf), u"\u4E2Dxhl");
    EXPECT_TRUE(StrFormat(buf, 64, u"dwRadioDebugFlags: %x.", 0x1000010u));
    EXPECT_EQ(W(buf), u"dwRadioDebugFlags: 1000010.");
}

TEST(StrUtilFormat, TruncationKeepsWhatFits)
{
    char buf[8];
    std::memset(buf, 'Z', sizeof(buf));
    FmtResult r = StrFormat(buf, 6, "%s", "COM6:");  // exactly full
    EXPECT_TRUE(r);
    EXPECT_EQ(r.len, 5u);
    // "AT+CSQ" and the CR make seven characters; size 6 leaves room for five and the NUL.
    r = StrFormat(buf, 6, "AT+%s\r", "CSQ");
    EXPECT_FALSE(r);
    EXPECT_TRUE(r.truncated);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.len, 5u);
    EXPECT_STREQ(buf, "AT+CS");
    // Index 6 is the first byte behind the permitted size, and it still holds the filler.
    EXPECT_EQ(buf[6], 'Z');
    r = StrFormat(buf, 4, "%d", 123456);
    EXPECT_TRUE(r.truncated);
    EXPECT_STREQ(buf, "123");

    char16_t w[4];
    r = StrFormat(w, 4, u"%S", "abcdef");
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(W(w), u"abc");
}

TEST(StrUtilFormat, FailureYieldsEmpty)
{
    char buf[16];
    // Broken, unknown or refused conversions, including widths and precisions of 1000. The first
    // entry shows that ordinary text ahead of the fault is discarded too.
    const char* bad[] = {"abc%", "%n", "%q", "%1000d", "%.1000s", "%Ld", "%I16d"};
    for (const char* f : bad) {
        // Leaves old text in the buffer, so an empty result proves that the failing call cleared
        // it.
        StrCopy(buf, sizeof(buf), "junk");
        int n = 0;
        FmtResult r = StrFormat(buf, sizeof(buf), f, &n);
        EXPECT_TRUE(r.failed) << f;
        EXPECT_FALSE(r);
        EXPECT_STREQ(buf, "") << f;
        EXPECT_EQ(r.len, 0u) << f;
    }
    char z = 'Z';
    // Size zero counts as a failure, not as truncation, and nothing is written.
    EXPECT_TRUE(StrFormat(&z, 0, "x").failed);
    EXPECT_EQ(z, 'Z');
}

TEST(StrUtilFormat, AppendFormat)
{
    char buf[16] = "AT";
    FmtResult r = StrAppendFormat(buf, sizeof(buf), "+CMGR=%u\r", 3u);
    EXPECT_TRUE(r);
    // The length covers the whole string, including the "AT" that was there before the call.
    EXPECT_EQ(r.len, 10u);
    EXPECT_STREQ(buf, "AT+CMGR=3\r");
    // Ten characters are present and six more would need 17 places with the NUL; five are added,
    // for a length of 15.
    r = StrAppendFormat(buf, sizeof(buf), "%s", "123456");
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.len, 15u);
    EXPECT_STREQ(buf, "AT+CMGR=3\r12345");
    char16_t w[8] = u"a";
    EXPECT_TRUE(StrAppendFormat(w, 8, u"%u", 42u));
    EXPECT_EQ(W(w), u"a42");
}

// ---------------------------------------------------------------------------------------------------------------
// Conversion

TEST(StrUtilConvert, CodePage)
{
    char n[8];
    // Starts as true, so the first conversion has to clear it itself.
    bool cut = true;
    // SIZE_MAX leaves the source length to its terminator and 0 names no stop character. Units up
    // to U+00FF become the byte of the same value; the two above it become '?'.
    EXPECT_EQ(WideToNarrow(n, 8, u"a\u00FF\u0100\u4E2D", SIZE_MAX, 0, &cut), 4u);
    EXPECT_STREQ(n, "a\xFF??");
    EXPECT_FALSE(cut);
    EXPECT_EQ(WideToNarrow(n, 3, u"abcdef", SIZE_MAX, 0, &cut), 2u);
    EXPECT_TRUE(cut);
    EXPECT_STREQ(n, "ab");
    // The stop character ends the conversion and is not copied, so the four characters before the
    // colon remain.
    EXPECT_EQ(WideToNarrow(n, 8, u"COM6:x", SIZE_MAX, u':'), 4u);
    EXPECT_STREQ(n, "COM6");
    EXPECT_EQ(WideToNarrow(n, 8, u"abcdef", 2), 2u);
    EXPECT_STREQ(n, "ab");

    char16_t w[8];
    // The literal is split because a hex escape takes in as many hex digits as follow, and the
    // letter a is one.
    EXPECT_EQ(NarrowToWide(w, 8, "\xE9\xFF" "a"), 3u);
    EXPECT_EQ(W(w), u"\u00E9\u00FFa");
    EXPECT_EQ(NarrowToWide(w, 8, "key=value", SIZE_MAX, '='), 3u);
    EXPECT_EQ(W(w), u"key");
}

TEST(StrUtilConvert, Allocating)
{
    size_t len = 0;
    auto n = WideToNarrowAlloc(u"Drivers\\BuiltIn\\RIL", u'\\', &len);
    ASSERT_TRUE(n);
    EXPECT_STREQ(n.get(), "Drivers");
    EXPECT_EQ(len, 7u);
    auto all = WideToNarrowAlloc(u"x\u4E2D");
    ASSERT_TRUE(all);
    EXPECT_STREQ(all.get(), "x?");
    auto w = NarrowToWideAlloc("netmsgui.exe -x", ' ', &len);
    ASSERT_TRUE(w);
    EXPECT_EQ(W(w.get()), u"netmsgui.exe");
    EXPECT_EQ(len, 12u);
    // A null source gives a null pointer, whereas an empty source below gives an allocated string
    // holding just its terminator.
    EXPECT_FALSE(NarrowToWideAlloc(nullptr));
    auto e = NarrowToWideAlloc("");
    ASSERT_TRUE(e);
    EXPECT_EQ(e[0], 0);
}

// ---------------------------------------------------------------------------------------------------------------
// CWideBuffer

TEST(StrUtilWideBuffer, GrowsAndDetaches)
{
    CWideBuffer b;
    EXPECT_EQ(W(b.c_str()), u"");
    EXPECT_TRUE(b.Append(u"+CLCC: "));
    EXPECT_TRUE(b.AppendNarrow("1,0"));
    EXPECT_TRUE(b.AppendChar(u','));
    EXPECT_EQ(W(b.c_str()), u"+CLCC: 1,0,");
    std::u16string big;
    // Adds 2390 characters in small pieces, so text appended earlier has to survive as the buffer
    // grows.
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(b.AppendFormat(u"%s%u;", u"n", static_cast<unsigned>(i)));
        std::string digits = std::to_string(i);
        big += u"n" + std::u16string(digits.begin(), digits.end()) + u";";
    }
    EXPECT_EQ(W(b.c_str()), u"+CLCC: 1,0," + big);
    // The 11 is the prefix: seven characters of "+CLCC: ", three of "1,0" and the comma.
    EXPECT_EQ(b.length(), 11 + big.size());
    // A rejected format leaves both the content and the length as they were.
    EXPECT_FALSE(b.AppendFormat(u"%n"));
    EXPECT_EQ(b.length(), 11 + big.size());

    CWideBuffer moved(std::move(b));
    EXPECT_EQ(b.length(), 0u);
    // Detach passes the text to the caller and leaves the buffer empty; detaching again still
    // returns an allocated empty string, not null.
    auto owned = moved.Detach();
    ASSERT_TRUE(owned);
    EXPECT_EQ(W(owned.get()).substr(0, 6), u"+CLCC:");
    EXPECT_EQ(moved.length(), 0u);
    auto empty = moved.Detach();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty[0], 0);

    CWideBuffer c;
    const char16_t withNul[3] = {u'a', 0, u'b'};
    // With an explicit count an embedded NUL is ordinary data, so the length is 3 and not 1.
    EXPECT_TRUE(c.Append(withNul, 3));
    EXPECT_EQ(c.length(), 3u);
    c.Clear();
    EXPECT_EQ(W(c.c_str()), u"");
}

// ---------------------------------------------------------------------------------------------------------------
// Search

struct Entry {
    DWORD code;
    const char* text;
};
// Must stay sorted by ascending unsigned code, since both searches rely on that order. The largest
// DWORD would sort first if codes were compared as signed numbers.
const Entry kTable[] = {{1, "one"}, {5, "five"}, {9, "nine"}, {0xFFFFFFFFu, "max"}};

// The key comes first and the table element second. Codes are compared, not subtracted: 0xFFFFFFFF
// - 1 turned into an int would be negative and send the search the wrong way.
int CmpEntry(const void* key, const void* elem)
{
    DWORD k = *static_cast<const DWORD*>(key);
    DWORD c = static_cast<const Entry*>(elem)->code;
    return k < c ? -1 : (k > c ? 1 : 0);
}

TEST(StrUtilSearch, BinarySearch)
{
    // The four hits are followed by misses below the first code, between two codes, and just under
    // the last one.
    const DWORD keys[] = {1, 5, 9, 0xFFFFFFFFu, 0, 4, 10};
    const char* want[] = {"one", "five", "nine", "max", nullptr, nullptr, nullptr};
    for (size_t i = 0; i < std::size(keys); ++i) {
        auto* e = static_cast<const Entry*>(BinarySearch(&keys[i], kTable, std::size(kTable), sizeof(Entry), CmpEntry));
        if (want[i] == nullptr) {
            EXPECT_EQ(e, nullptr) << keys[i];
        } else {
            ASSERT_NE(e, nullptr) << keys[i];
            EXPECT_STREQ(e->text, want[i]);
        }
        auto* t = SortedFind(kTable, std::size(kTable), keys[i],
                             [](DWORD k, const Entry& en) { return k < en.code ? -1 : (k > en.code ? 1 : 0); });
        // The typed search must return the very element, or the null, that the untyped one found.
        EXPECT_EQ(t, e);
    }
    DWORD k = 1;
    EXPECT_EQ(BinarySearch(&k, kTable, 0, sizeof(Entry), CmpEntry), nullptr);
}

TEST(StrUtilWide, Helpers)
{
    EXPECT_EQ(WStrLen(u"abc"), 3u);
    EXPECT_EQ(WStrNLen(u"abc", 2), 2u);
    EXPECT_EQ(WStrCmp(u"abc", u"abd") < 0, true);
    EXPECT_EQ(WStrCmp(u"abc", u"abc"), 0);
    EXPECT_EQ(WStrCmpI(u"COM6:", u"com6:"), 0);
    EXPECT_NE(WStrCmpI(u"COM6:", u"com7:"), 0);
    const char16_t* s = u"a:b";
    EXPECT_EQ(WStrChr(s, u':'), s + 1);
    EXPECT_EQ(WStrChr(s, u'x'), nullptr);
    // Searching for NUL finds the terminator, as strchr does.
    EXPECT_EQ(WStrChr(s, 0), s + 3);
}

}  // namespace
