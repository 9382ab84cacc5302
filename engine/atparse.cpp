// Cursor primitives over modem text, text-field codecs, address conversion, SIM status words, CByteBuffer.
#include "engine/atparse.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/strutil.h"
#include "messaging/textenc.h"

namespace {

// A plain range test with no locale dependence; a char with a negative value fails it.
inline bool IsDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

// Skips blanks only, so CR, LF and tab stop it and a number parser never runs over the end of its
// response line. cur must not be null here; callers test that first.
inline const char* SkipSpaces(const char* p)
{
    while (*p == ' ') {
        ++p;
    }
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Text matching and structure

bool MatchPrefix(const char* cur, const char* literal, const char*& rest)
{
    // The cursor convention of these parsers: rest starts as cur, so a failed match leaves the
    // caller where it was, and it moves only on success. A null cur gives a null rest.
    rest = cur;
    if (cur == nullptr || literal == nullptr) {
        return false;
    }
    const char* p = cur;
    // No length check is needed: a text shorter than the literal mismatches at its NUL, because
    // the literal's current character is not NUL there. An empty literal matches at once with rest
    // equal to cur.
    while (*literal != 0) {
        if (*p != *literal) {
            return false;
        }
        ++p;
        ++literal;
    }
    rest = p;
    return true;
}

// Unlike MatchPrefix this skips whatever stands before the literal, including line ends, and
// leaves rest just behind the first occurrence. The search covers the remaining response, not just
// the current line.
bool FindText(const char* cur, const char* literal, const char*& rest)
{
    rest = cur;
    if (cur == nullptr || literal == nullptr) {
        return false;
    }
    const char* hit = std::strstr(cur, literal);
    if (hit == nullptr) {
        return false;
    }
    rest = hit + std::strlen(literal);
    return true;
}

bool MatchLineStart(const char* cur, const char*& rest)
{
    return MatchPrefix(cur, "\r\n", rest);
}

// The optional form of MatchLineStart: it consumes one CR LF when present and succeeds either way,
// so the return value tells nothing about whether a line start was there. With a null cur it also
// returns true, with rest null.
bool SkipLineStart(const char* cur, const char*& rest)
{
    if (!MatchPrefix(cur, "\r\n", rest)) {
        rest = cur;
    }
    return true;
}

// Moves rest behind the next CR LF, to the first character of the following line; what lies in
// between is skipped unread.
bool FindLineEnd(const char* cur, const char*& rest)
{
    return FindText(cur, "\r\n", rest);
}

// Copies the text before stop into a fixed buffer. The stop character itself is not consumed: rest
// points at it, so the caller must step over it before parsing on. When stop is missing, buf is
// left untouched.
bool ParseUntilChar(const char* cur, char stop, char* buf, size_t size, const char*& rest)
{
    rest = cur;
    if (cur == nullptr || buf == nullptr || size == 0) {
        return false;
    }
    const char* end = std::strchr(cur, stop);
    if (end == nullptr) {
        return false;
    }
    size_t n = static_cast<size_t>(end - cur);
    // A long field is cut to fit and still counts as success, while rest moves past the whole
    // field. With size 4, "abcdef," stores "abc" and leaves rest on the comma.
    if (n > size - 1) {
        n = size - 1;
    }
    std::memcpy(buf, cur, n);
    buf[n] = 0;
    rest = end;
    return true;
}

// The variant for fields of unknown length: nothing is cut, because the buffer is made to measure.
// size counts the NUL, so a three-character field reports 4. text and size change only on success,
// which lets a caller keep an earlier value after a failure.
bool ParseUntilCharAlloc(const char* cur, char stop, std::unique_ptr<char[]>& text, size_t& size,
                         const char*& rest)
{
    rest = cur;
    if (cur == nullptr) {
        return false;
    }
    const char* end = std::strchr(cur, stop);
    if (end == nullptr) {
        return false;
    }
    size_t n = static_cast<size_t>(end - cur);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (!copy) {
        return false;
    }
    std::memcpy(copy.get(), cur, n);
    copy[n] = 0;
    text = std::move(copy);
    size = n + 1;
    rest = end;
    return true;
}

// Here a text that does not fit is a failure, not a cut as in ParseUntilChar. buf is terminated on
// every path once it is known to be usable, but after a failure it may hold the part already
// copied.
bool ParseQuotedString(const char* cur, char* buf, size_t size, const char*& rest)
{
    rest = cur;
    if (buf == nullptr || size == 0) {
        return false;
    }
    if (cur == nullptr || *cur != '"') {
        buf[0] = 0;
        return false;
    }
    const char* p = cur + 1;
    size_t n = 0;
    // The quote is tested before the room, so a text that fills the buffer exactly is accepted.
    // With size 4, "abc" in quotes succeeds, whereas "abcd" fails with "abc" left in buf.
    while (*p != '"') {
        if (*p == 0 || n + 1 >= size) {
            buf[n] = 0;
            return false;
        }
        buf[n++] = *p++;
    }
    buf[n] = 0;
    rest = p + 1;
    return true;
}

// rest ends behind the closing quote and size includes the NUL. An empty pair of quotes is valid
// and gives a one-byte allocation. There is no escape handling: the first quote after the opening
// one closes the text.
bool ParseQuotedStringAlloc(const char* cur, std::unique_ptr<char[]>& text, size_t& size, const char*& rest)
{
    rest = cur;
    if (cur == nullptr || *cur != '"') {
        return false;
    }
    const char* close = std::strchr(cur + 1, '"');
    if (close == nullptr) {
        return false;
    }
    size_t n = static_cast<size_t>(close - (cur + 1));
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (!copy) {
        return false;
    }
    std::memcpy(copy.get(), cur + 1, n);
    copy[n] = 0;
    text = std::move(copy);
    size = n + 1;
    rest = close + 1;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Numbers

bool ParseUInt(const char* cur, bool leadingZeros, DWORD& value, const char*& rest)
{
    // Blanks are accepted on both sides of the number, which is why callers can test for ',' or
    // ')' directly at rest. value is written only on success.
    rest = cur;
    if (cur == nullptr) {
        return false;
    }
    const char* p = SkipSpaces(cur);
    if (!IsDigitChar(*p)) {
        return false;
    }
    // Without leadingZeros a single "0" is still a number, but "07" is refused. Reading p[1] is in
    // bounds because p[0] is a digit and not the NUL.
    if (!leadingZeros && p[0] == '0' && IsDigitChar(p[1])) {
        return false;
    }
    DWORD v = 0;
    while (IsDigitChar(*p)) {
        // The arithmetic is modulo 2^32 and overflow is not reported: "4294967296" gives 0.
        v = v * 10u + static_cast<DWORD>(*p - '0');
        ++p;
    }
    value = v;
    rest = SkipSpaces(p);
    return true;
}

// Unlike ParseUInt, this skips no blanks before or after the number and expects no "0x" prefix. It
// takes digits until the first character that HexDigitValue rejects, so a following letter from A
// to F is read as part of the number.
bool ParseHexUInt(const char* cur, bool leadingZeros, DWORD& value, const char*& rest)
{
    rest = cur;
    if (cur == nullptr) {
        return false;
    }
    const char* p = cur;
    if (HexDigitValue(*p) < 0) {
        return false;
    }
    if (!leadingZeros && p[0] == '0' && HexDigitValue(p[1]) >= 0) {
        return false;
    }
    DWORD v = 0;
    int d;
    while ((d = HexDigitValue(*p)) >= 0) {
        v = v * 16u + static_cast<DWORD>(d);
        ++p;
    }
    value = v;
    rest = p;
    return true;
}

// The minus sign has to be the first character, since blanks are skipped only after it: "- 5"
// gives -5 but " -5" fails. Leading zeros are refused.
bool ParseSignedInt(const char* cur, int32_t& value, const char*& rest)
{
    rest = cur;
    if (cur == nullptr) {
        return false;
    }
    const char* p = cur;
    bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    DWORD v;
    const char* after;
    if (!ParseUInt(p, false, v, after)) {
        return false;
    }
    // Negating in unsigned arithmetic avoids signed overflow. For "-5" it computes 0 - 5 =
    // 0xFFFFFFFB, which converts to -5, and "-2147483648" works the same way.
    value = static_cast<int32_t>(negative ? 0u - v : v);
    rest = after;
    return true;
}

// The bound is exclusive: with bound 10, "9" passes and "10" fails. value is not touched when the
// number is out of range.
bool ParseUIntBelow(const char* cur, bool leadingZeros, DWORD bound, DWORD& value, const char*& rest)
{
    DWORD v;
    if (!ParseUInt(cur, leadingZeros, v, rest)) {
        return false;
    }
    if (v >= bound) {
        // ParseUInt has already moved rest behind the number, so it must be put back to keep the
        // rule that a failure consumes nothing.
        rest = cur;
        return false;
    }
    value = v;
    return true;
}

// The mirror of ParseUIntBelow, also exclusive: with bound 0 it accepts 1 and above and refuses 0.
bool ParseUIntAbove(const char* cur, bool leadingZeros, DWORD bound, DWORD& value, const char*& rest)
{
    DWORD v;
    if (!ParseUInt(cur, leadingZeros, v, rest)) {
        return false;
    }
    if (v <= bound) {
        rest = cur;
        return false;
    }
    value = v;
    return true;
}

// Parses a decimal number into 16.16 fixed point: integer part in the high word, fraction in the
// low word. "1.5" gives a = 1 and fraction = 5 * 65536 / 10 = 32768, so value is 0x00018000. The
// fraction is rounded down.
bool ParseFixedPoint(const char* cur, DWORD& value, const char*& rest)
{
    rest = cur;
    if (cur == nullptr) {
        return false;
    }
    // Integer part: digits after spaces, saturating at 0xFFFF (the 16-bit integer range of the result).
    const char* p = SkipSpaces(cur);
    if (!IsDigitChar(*p)) {
        return false;
    }
    uint64_t a = 0;
    while (IsDigitChar(*p)) {
        // Accumulation stops once the value has passed 0xFFFF, so a can reach at most 655359 and a
        // long run of digits cannot overflow. The remaining digits are still consumed, so that
        // rest ends behind the number.
        if (a <= 0xFFFF) {
            a = a * 10 + static_cast<uint64_t>(*p - '0');
        }
        ++p;
    }
    if (a > 0xFFFF) {
        a = 0xFFFF;
    }
    p = SkipSpaces(p);
    uint64_t fraction = 0;
    if (*p == '.') {
        const char* q = SkipSpaces(p + 1);
        // A point without a digit after it is not part of the number: for "3." the result is
        // 0x00030000 and rest stays on the point.
        if (IsDigitChar(*q)) {
            // Only the first 9 fraction digits carry weight; 10^9 keeps b * 65536 and the divisor in 64 bits.
            uint64_t b = 0;
            uint64_t scale = 1;
            int k = 0;
            while (IsDigitChar(*q)) {
                if (k < 9) {
                    b = b * 10 + static_cast<uint64_t>(*q - '0');
                    scale *= 10;
                    ++k;
                }
                ++q;
            }
            fraction = (b * 65536u) / scale;
            p = SkipSpaces(q);
        }
    }
    // a is at most 0xFFFF and fraction is below 65536 because b is smaller than scale, so the sum
    // fits in 32 bits. "70000.5" therefore gives 0xFFFF8000: the integer part saturates and the
    // fraction is kept.
    value = static_cast<DWORD>(a * 65536u + fraction);
    rest = p;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Lists, ranges and tables

bool ParseRange(const char* cur, RangePair& range, const char*& rest)
{
    // Accepts "(lo-hi)" or "(n)", the latter as a range with equal ends. The order of the two ends
    // is not checked, so dwMin may exceed dwMax in the result.
    rest = cur;
    const char* p;
    DWORD lo;
    DWORD hi;
    // Passing p both as the input and as rest is possible because the input pointer is taken by
    // value; the parser works on its own copy while it updates p.
    if (!MatchPrefix(cur, "(", p) || !ParseUInt(p, true, lo, p)) {
        return false;
    }
    hi = lo;
    if (*p == '-') {
        if (!ParseUInt(p + 1, true, hi, p)) {
            return false;
        }
    }
    if (*p != ')') {
        return false;
    }
    range.dwMin = lo;
    range.dwMax = hi;
    rest = p + 1;
    return true;
}

namespace {

// One item of a range list: n, n "-" m or n "x". False when it does not start with a number or the "-" is
// not followed by one.
bool ParseRangeItem(const char* cur, RangePair& range, const char*& rest)
{
    const char* p;
    DWORD n;
    if (!ParseUInt(cur, true, n, p)) {
        return false;
    }
    if (*p == '-') {
        DWORD m;
        if (!ParseUInt(p + 1, true, m, p)) {
            return false;
        }
        range = {n, m};
    } else if (*p == 'x') {
        // "n x" stands for the ten numbers that begin with n: "2x" gives 20 to 29. The product is
        // formed in 64 bits so that a large n is clamped to 0xFFFFFFFF and does not wrap to a
        // small range.
        uint64_t base = static_cast<uint64_t>(n) * 10u;
        uint64_t top = base + 9;
        range = {base > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(base),
                 top > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(top)};
        ++p;
    } else {
        range = {n, n};
    }
    rest = p;
    return true;
}

// The first table entry whose code is >= code (table sorted by code).
const CodeMask* LowerBound(const CodeMask* table, size_t count, DWORD code)
{
    // Binary search over the half-open span lo to hi. When every code is smaller, the result is
    // table + count, which must not be dereferenced; the caller compares against the end first.
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (table[mid].dwCode < code) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return table + lo;
}

}  // namespace

// Parses comma-separated items without parentheses. The caller's count, array and cursor stay
// unchanged when an item is malformed.
bool ParseRangeList(const char* cur, RangePair* ranges, size_t capacity, size_t& count, const char*& rest)
{
    rest = cur;
    if (cur == nullptr || ranges == nullptr || capacity == 0) {
        return false;
    }
    // First pass validates, so that the caller's array is written only for a list that parses.
    const char* p = cur;
    size_t n = 0;
    const char* end = nullptr;
    for (;;) {
        RangePair r;
        if (!ParseRangeItem(p, r, p)) {
            return false;
        }
        ++n;
        if (*p != ',') {
            end = p;
            break;
        }
        ++p;
        // A full array ends the list successfully, with rest behind the comma, so the caller can
        // continue with the next item. With capacity 2, "1,2,3" stores two ranges and leaves rest
        // at "3". A list that fits leaves rest on the character that ended it.
        if (n == capacity) {
            end = p;
            break;
        }
    }
    p = cur;
    for (size_t i = 0; i < n; ++i) {
        ParseRangeItem(p, ranges[i], p);
        ++p;  // the ',' (or the stop character, not used after the last item)
    }
    count = n;
    rest = end;
    return true;
}

// Turns a list such as "(0-2,5)" into the OR of the masks of the table entries it covers. Codes
// without a table entry are ignored, and an empty "()" fails because an item must start with a
// number. The table must be sorted by code, as IsSortedTable checks.
bool ParseRangeListToMask(const char* cur, const CodeMask* table, size_t count, DWORD& mask, const char*& rest)
{
    rest = cur;
    const char* p;
    if (!MatchPrefix(cur, "(", p) || (table == nullptr && count != 0)) {
        return false;
    }
    // Each range is matched against the sorted table, so the cost does not depend on the range sizes.
    DWORD m = 0;
    for (;;) {
        RangePair r;
        if (!ParseRangeItem(p, r, p)) {
            return false;
        }
        // LowerBound finds the first entry not below the range, then the walk continues while
        // codes stay within it. With table codes 1, 3 and 7, the range 2-6 starts at 3 and stops
        // at 7, so only the mask of 3 is added. A reversed range such as 5-3 adds nothing.
        for (const CodeMask* e = LowerBound(table, count, r.dwMin); e < table + count && e->dwCode <= r.dwMax;
             ++e) {
            m |= e->dwMask;
        }
        if (*p != ',') {
            break;
        }
        ++p;
    }
    if (*p != ')') {
        return false;
    }
    mask = m;
    rest = p + 1;
    return true;
}

// The string counterpart of ParseRangeListToMask. Unknown strings are skipped, so new values
// reported by a modem do not fail the parse. No blanks are accepted around the commas or
// parentheses.
bool ParseStringListToMask(const char* cur, const StringMask* table, size_t count, DWORD& mask,
                           const char*& rest)
{
    rest = cur;
    const char* p;
    if (!MatchPrefix(cur, "(", p) || (table == nullptr && count != 0)) {
        return false;
    }
    DWORD m = 0;
    // Bounds one item to 259 characters and the NUL. A longer item makes ParseQuotedString fail
    // and with it the whole list; it is not cut, since a shortened text could match another table
    // entry.
    char item[260];
    for (;;) {
        if (!ParseQuotedString(p, item, sizeof(item), p)) {
            return false;
        }
        // The comparison must use the same strcmp order that IsSortedTable verifies for this table
        // type, otherwise entries could be missed. It is case-sensitive.
        const StringMask* hit = SortedFind(table, count, item, [](const char* key, const StringMask& e) {
            return std::strcmp(key, e.szString);
        });
        if (hit != nullptr) {
            m |= hit->dwMask;
        }
        if (*p != ',') {
            break;
        }
        ++p;
    }
    if (*p != ')') {
        return false;
    }
    mask = m;
    rest = p + 1;
    return true;
}

namespace {

// The `field` of the first row whose code equals code into result.
template <class Row, class T>
bool FirstByCode(DWORD code, const Row* table, size_t count, T Row::*field, T& result)
{
    // A linear search, so these tables need no order and the first of several rows with one code
    // wins. A null table counts as empty, and result keeps its earlier value when nothing is
    // found; LookupSorted, in contrast, sets it to 0.
    for (size_t i = 0; table != nullptr && i < count; ++i) {
        if (table[i].dwCode == code) {
            result = table[i].*field;
            return true;
        }
    }
    return false;
}

}  // namespace

bool LookupByCode(DWORD code, const CodeToNumber* table, size_t count, DWORD& result)
{
    return FirstByCode(code, table, count, &CodeToNumber::dwResult, result);
}

bool LookupByCode(DWORD code, const CodeToText* table, size_t count, const char*& result)
{
    return FirstByCode(code, table, count, &CodeToText::szResult, result);
}

bool LookupByCode(DWORD code, const CodeToWText* table, size_t count, const char16_t*& result)
{
    return FirstByCode(code, table, count, &CodeToWText::wszResult, result);
}

// Needs a table in ascending key order. A miss both returns false and stores 0, so a caller that
// ignores the result still reads a defined value.
bool LookupSorted(DWORD key, const KeyValue* table, size_t count, DWORD& value)
{
    const KeyValue* hit =
        table == nullptr ? nullptr : SortedFind(table, count, key, [](DWORD k, const KeyValue& e) {
            // Three-way comparison by tests, because the difference of two unsigned keys cannot
            // express a negative result reliably.
            return k < e.dwKey ? -1 : (k > e.dwKey ? 1 : 0);
        });
    if (hit == nullptr) {
        value = 0;
        return false;
    }
    value = hit->dwValue;
    return true;
}

// Demands strictly ascending codes, so duplicates fail too. Tables with no entry or one entry pass
// without being read.
bool IsSortedTable(const CodeMask* table, size_t count)
{
    for (size_t i = 1; i < count; ++i) {
        if (table[i - 1].dwCode >= table[i].dwCode) {
            return false;
        }
    }
    return true;
}

bool IsSortedTable(const KeyValue* table, size_t count)
{
    for (size_t i = 1; i < count; ++i) {
        if (table[i - 1].dwKey >= table[i].dwKey) {
            return false;
        }
    }
    return true;
}

// Order is by strcmp, that is by byte value: upper-case letters come before lower-case ones and a
// string comes before its own extensions.
bool IsSortedTable(const StringMask* table, size_t count)
{
    for (size_t i = 1; i < count; ++i) {
        if (std::strcmp(table[i - 1].szString, table[i].szString) >= 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Text fields

namespace {

// SIM alpha decoding over an octet accessor (octets 0..count-1). Writes at most cap - 1 characters and a NUL;
// false when the text and its NUL do not fit or a 0x81/0x82 header is short.
template <class OctetAt>
bool DecodeSimAlphaWith(OctetAt at, size_t count, char16_t* out, size_t cap)
{
    // The accessor lets the same decoder read raw octets and octets spelled as hexadecimal pairs
    // without an intermediate buffer. The first octet selects the form: 0x80, 0x81, 0x82, or plain
    // default alphabet.
    if (out == nullptr || cap == 0) {
        return false;
    }
    size_t n = 0;
    auto put = [&](char16_t c) {
        // Keeps one element back for the NUL, so the terminator written at the end is in bounds
        // whatever the text length.
        if (n + 1 >= cap) {
            return false;
        }
        out[n++] = c;
        return true;
    };
    bool ok = true;
    if (count == 0) {
        // empty text
    } else if (at(0) == 0x80) {
        // Big-endian UCS2 pairs; a lone last octet is ignored.
        for (size_t i = 1; ok && i + 1 < count; i += 2) {
            ok = put(static_cast<char16_t>((at(i) << 8) | at(i + 1)));
        }
    } else if (at(0) == 0x81 || at(0) == 0x82) {
        // The 0x81 header takes three octets and needs at least one text octet after it; the 0x82
        // header takes four and may be followed by no text at all.
        if (count < 4) {
            ok = false;
        } else {
            // Octet 1 is the character count, which is not used: the text ends with the field.
            size_t i;
            DWORD base;
            if (at(0) == 0x81) {
                // The base octet supplies bits 7 to 14 of the character. With base octet 0x08 the
                // base is 0x0400, and a text octet 0x95 becomes 0x0400 + 0x15 = U+0415.
                base = static_cast<DWORD>(at(2)) << 7;
                i = 3;
            } else {
                // Here the base is a full 16-bit value: octets 0x05 and 0x30 give 0x0530.
                base = (static_cast<DWORD>(at(2)) << 8) | at(3);
                i = 4;
            }
            for (; ok && i < count; ++i) {
                uint8_t b = at(i);
                // The high bit of a text octet chooses between an offset of 0 to 127 from the base
                // and a default-alphabet character, so both kinds can be mixed in one text.
                ok = put((b & 0x80) ? static_cast<char16_t>(base + (b & 0x7F)) : UnicodeFromGsm(b));
            }
        }
    } else {
        // Default alphabet octets; the first octet of 0x80 or above (0xFF padding) ends the text.
        for (size_t i = 0; ok && i < count; ++i) {
            uint8_t b = at(i);
            if (b >= 0x80) {
                break;
            }
            ok = put(UnicodeFromGsm(b));
        }
    }
    // A failure discards the characters already written, so callers see either the complete text
    // or an empty string.
    out[ok ? n : 0] = 0;
    return ok;
}

}  // namespace

bool DecodeSimAlpha(const uint8_t* bytes, size_t count, char16_t* out, size_t cap)
{
    if (bytes == nullptr && count != 0) {
        return false;
    }
    return DecodeSimAlphaWith([bytes](size_t i) { return bytes[i]; }, count, out, cap);
}

// Decodes one quoted field. outEnd is one past the last element of out, and the NUL has to fit
// before it. On failure out becomes an empty string, provided it has room for one element, and
// rest stays at cur.
bool DecodeAtString(DWORD encoding, const char* cur, char16_t* out, const char16_t* outEnd, const char*& rest)
{
    rest = cur;
    if (out == nullptr || outEnd <= out) {
        return false;
    }
    if (cur == nullptr || *cur != '"') {
        out[0] = 0;
        return false;
    }
    const size_t cap = static_cast<size_t>(outEnd - out);
    const char* body = cur + 1;
    const char* close = std::strchr(body, '"');
    if (close == nullptr) {
        out[0] = 0;
        return false;
    }
    const size_t len = static_cast<size_t>(close - body);
    bool ok = false;
    switch (encoding) {
    case ATSTR_SIMALPHA:
        ok = DecodeSimAlphaWith([body](size_t i) { return static_cast<uint8_t>(body[i]); }, len, out, cap);
        break;
    case ATSTR_SIMALPHAHEX: {
        // The octets of the leading hexadecimal pairs; the first pair that is not two digits ends them.
        size_t octets = 0;
        // The test on octets * 2 + 1 makes sure that both digits of a pair lie before the closing
        // quote, so a lone last digit is ignored. The accessor below relies on this loop having
        // validated its pairs.
        while (octets * 2 + 1 < len && HexDigitValue(body[octets * 2]) >= 0 &&
               HexDigitValue(body[octets * 2 + 1]) >= 0) {
            ++octets;
        }
        ok = DecodeSimAlphaWith(
            [body](size_t i) {
                return static_cast<uint8_t>((HexDigitValue(body[2 * i]) << 4) | HexDigitValue(body[2 * i + 1]));
            },
            octets, out, cap);
        break;
    }
    case ATSTR_UCS2HEX: {
        size_t got = 0;
        // Four digits make one character, so the room for the text and its NUL is checked up
        // front. Twelve digits need cap to be at least 4.
        ok = len / 4 + 1 <= cap && DecodeText(TextKind::Ucs2Hex, body, len, out, cap - 1, got);
        if (ok) {
            out[got] = 0;
        }
        break;
    }
    case ATSTR_UTF8: {
        size_t got = 0;
        // The number of characters is not known from the byte length, so the decoder is offered
        // the whole buffer; filling it completely leaves no place for the NUL and is rejected.
        ok = DecodeText(TextKind::Utf8, body, len, out, cap, got) && got < cap;
        if (ok) {
            out[got] = 0;
        }
        break;
    }
    default:
        break;
    }
    if (!ok) {
        out[0] = 0;
        return false;
    }
    rest = close + 1;
    return true;
}

namespace {

// A GSM code that may stand between the quotes of a command field.
bool SafeGsmCode(char16_t wc, uint8_t& code)
{
    // In the GSM alphabet ordinary characters have codes below 0x20, for example '@' is 0x00, and
    // such a code written raw would act as a control character. code is written only on success.
    uint8_t s;
    if (!GsmFromUnicode(wc, s) || s < 0x20 || s == 0x22) {
        return false;
    }
    code = s;
    return true;
}

// An octet that cannot be written raw between the quotes of a command field: NUL, CR and LF end the line,
// other control characters edit it (backspace) or switch the modem's input mode, '"' ends the field.
bool UnsafeRawOctet(uint8_t b)
{
    return b < 0x20 || b == '"';
}

// The same for a number, which some commands write unquoted (a ';' there starts another command).
bool UnsafeRawNumberOctet(uint8_t b)
{
    return UnsafeRawOctet(b) || b == ';';
}

}  // namespace

// Writes the text with its quotes at cur and moves cur onto the final NUL, so the next part of a
// command can be appended there. On failure cur does not move. end is one past the last usable
// byte; a null text is encoded as an empty field.
HRESULT EncodeAtStringHr(DWORD encoding, const char16_t* text, char*& cur, const char* end, bool ucs2Fallback)
{
    if (cur == nullptr || end == nullptr || end < cur) {
        return E_INVALIDARG;
    }
    if (text == nullptr) {
        text = u"";
    }
    char* const start = cur;
    const size_t room = static_cast<size_t>(end - cur);  // bytes available, NUL included
    const size_t count = WStrLen(text);
    // Undoes a partly written field by putting a NUL back at the start, so that the command built
    // so far remains a terminated string. With no room at all, nothing is written.
    auto fail = [&](HRESULT hr) {
        if (room > 0) {
            *start = 0;
        }
        return hr;
    };
    if (encoding != ATSTR_SIMALPHA && encoding != ATSTR_SIMALPHAHEX && encoding != ATSTR_UCS2HEX &&
        encoding != ATSTR_UTF8) {
        return fail(E_INVALIDARG);
    }
    // Every form needs two quotes and the NUL.
    if (room < 3) {
        return fail(E_FAIL);
    }
    const size_t body = room - 3;  // bytes for the encoded text
    char* p = start;
    switch (encoding) {
    case ATSTR_SIMALPHA: {
        uint8_t code;
        bool allSafe = true;
        size_t n = 0;
        // The first pass counts what will be written so that the room is checked before the copy.
        // Without ucs2Fallback, characters that cannot be sent raw are left out and the call still
        // succeeds.
        for (size_t i = 0; i < count; ++i) {
            if (SafeGsmCode(text[i], code)) {
                ++n;
            } else {
                allSafe = false;
            }
        }
        *p++ = '"';
        if (!allSafe && ucs2Fallback) {
            // The 0x80 form puts raw UCS2 octets between the quotes; a control octet or '"' among them would
            // end or break the command, so such a text is refused.
            if (1 + 2 * count > body) {
                return fail(E_FAIL);
            }
            *p++ = static_cast<char>(0x80);
            for (size_t i = 0; i < count; ++i) {
                uint8_t hi = static_cast<uint8_t>(text[i] >> 8);
                uint8_t lo = static_cast<uint8_t>(text[i] & 0xFF);
                // Both halves of a character are tested. U+4E2D passes with 0x4E and 0x2D, but
                // U+0416 is refused because its high octet is 0x04; ASCII letters fail too, since
                // their high octet is 0. ATSTR_SIMALPHAHEX has no such limit.
                if (UnsafeRawOctet(hi) || UnsafeRawOctet(lo)) {
                    return fail(E_INVALIDARG);
                }
                *p++ = static_cast<char>(hi);
                *p++ = static_cast<char>(lo);
            }
        } else {
            if (n > body) {
                return fail(E_FAIL);
            }
            for (size_t i = 0; i < count; ++i) {
                // Must be the same test as in the counting pass; otherwise the number of octets
                // written could differ from the n that was checked against the room.
                if (SafeGsmCode(text[i], code)) {
                    *p++ = static_cast<char>(code);
                }
            }
        }
        break;
    }
    case ATSTR_SIMALPHAHEX: {
        // Hexadecimal pairs are always safe, so every GSM code counts here.
        uint8_t code;
        size_t n = 0;
        bool all = true;
        for (size_t i = 0; i < count; ++i) {
            if (GsmFromUnicode(text[i], code)) {
                ++n;
            } else {
                all = false;
            }
        }
        // One character outside the GSM alphabet switches the whole text to the 0x80 form; without
        // the fallback, that character is dropped instead. U+0416 alone becomes the digits 800416.
        const bool wide = !all && ucs2Fallback;
        const size_t octets = wide ? 1 + 2 * count : n;
        // Comparing with half of body, not doubling octets, checks for two digits per octet
        // without another multiplication.
        if (octets > body / 2) {
            return fail(E_FAIL);
        }
        *p++ = '"';
        auto hex = [&p](uint8_t b) {
            *p++ = kHexDigits[b >> 4];
            *p++ = kHexDigits[b & 0xF];
        };
        if (wide) {
            hex(0x80);
            for (size_t i = 0; i < count; ++i) {
                hex(static_cast<uint8_t>(text[i] >> 8));
                hex(static_cast<uint8_t>(text[i] & 0xFF));
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                if (GsmFromUnicode(text[i], code)) {
                    hex(code);
                }
            }
        }
        break;
    }
    case ATSTR_UCS2HEX: {
        if (count > body / 4) {
            return fail(E_FAIL);
        }
        *p++ = '"';
        // Four digits per 16-bit unit, high nibble first: 'A' becomes 0041. A surrogate pair is
        // written as two such groups.
        for (size_t i = 0; i < count; ++i) {
            char16_t c = text[i];
            *p++ = kHexDigits[(c >> 12) & 0xF];
            *p++ = kHexDigits[(c >> 8) & 0xF];
            *p++ = kHexDigits[(c >> 4) & 0xF];
            *p++ = kHexDigits[c & 0xF];
        }
        break;
    }
    case ATSTR_UTF8: {
        // UTF-8 writes ASCII as itself: a quote or a control character would break the command field.
        for (size_t i = 0; i < count; ++i) {
            // The check precedes the encoding, so a refused text is reported as E_INVALIDARG
            // whether or not it would have fitted.
            if (text[i] < 0x20 || text[i] == u'"') {
                return fail(E_INVALIDARG);
            }
        }
        size_t got = 0;
        *p = '"';
        // The encoder gets body bytes, which already excludes both quotes and the NUL, so the
        // closing writes below stay within room.
        if (!EncodeText(TextKind::Utf8, text, count, start + 1, body, got)) {
            return fail(E_FAIL);
        }
        p = start + 1 + got;
        break;
    }
    default:
        return fail(E_INVALIDARG);
    }
    *p++ = '"';
    *p = 0;
    cur = p;
    return S_OK;
}

// Reduces the result to success or failure; callers that must tell a forbidden text from a lack of
// room use EncodeAtStringHr.
bool EncodeAtString(DWORD encoding, const char16_t* text, char*& cur, const char* end, bool ucs2Fallback)
{
    return EncodeAtStringHr(encoding, text, cur, end, ucs2Fallback) == S_OK;
}

// Builds prefix, two digits per byte and suffix in one allocation owned by the caller. Null means
// a bad argument, a size overflow or no memory. prefix and suffix are copied as they are.
std::unique_ptr<char[]> BuildHexCommand(const char* prefix, const BYTE* bytes, size_t count, const char* suffix)
{
    if (prefix == nullptr || suffix == nullptr || (bytes == nullptr && count != 0)) {
        return nullptr;
    }
    const size_t lp = std::strlen(prefix);
    const size_t ls = std::strlen(suffix);
    // The comparison is arranged as a division so that the allocation size computed next cannot
    // wrap.
    if (count > (SIZE_MAX - lp - ls - 260) / 2) {
        return nullptr;
    }
    // 260 bytes are added to the text length; one holds the NUL and 259 remain unused behind it.
    const size_t alloc = lp + ls + 2 * count + 260;
    std::unique_ptr<char[]> out(new (std::nothrow) char[alloc]);
    if (!out) {
        return nullptr;
    }
    char* p = out.get();
    std::memcpy(p, prefix, lp);
    p += lp;
    for (size_t i = 0; i < count; ++i) {
        *p++ = kHexDigits[bytes[i] >> 4];
        *p++ = kHexDigits[bytes[i] & 0xF];
    }
    std::memcpy(p, suffix, ls);
    p[ls] = 0;
    return out;
}

// Returns the position of the NUL behind "AT", where the first part of the command is appended. A
// buffer too small for the three bytes gives null and, if it has a byte, an empty string.
char* StartAtCommand(char* buf, size_t size)
{
    if (buf == nullptr) {
        return nullptr;
    }
    if (size < 3) {
        if (size > 0) {
            buf[0] = 0;
        }
        return nullptr;
    }
    buf[0] = 'A';
    buf[1] = 'T';
    buf[2] = 0;
    return buf + 2;
}

bool ScaleByEncoding(DWORD encoding, DWORD count, DWORD& scaled)
{
    // Encodings outside the listed values return false and leave scaled unchanged. Halving drops a
    // remainder: encoding 4 with count 7 gives 3.
    switch (encoding) {
    case 0:
    case 5:
        scaled = count * 2u;
        return true;
    case 1:
        scaled = count;
        return true;
    case 4:
        scaled = count / 2u;
        return true;
    default:
        return false;
    }
}

// Copies the characters that occur in allowed; a null or empty allowed keeps everything. srcMax
// bounds the reading, so src needs no NUL within that length. A result that does not fit is cut
// and still returns S_OK.
HRESULT FilterChars(char16_t* dst, size_t capacity, const char16_t* src, size_t srcMax, const char16_t* allowed)
{
    if (dst == nullptr || src == nullptr || capacity == 0) {
        return E_INVALIDARG;
    }
    const bool all = allowed == nullptr || allowed[0] == 0;
    size_t n = 0;
    for (size_t i = 0; i < srcMax && src[i] != 0 && n + 1 < capacity; ++i) {
        if (all || WStrChr(allowed, src[i]) != nullptr) {
            dst[n++] = src[i];
        }
    }
    dst[n] = 0;
    return S_OK;
}

// Uses capacity as the read limit as well, and characters that are filtered out count towards it.
// With capacity 4 and digits allowed, "1-2-3" gives "12", because only the first four characters
// are looked at.
HRESULT FilterChars(char16_t* dst, size_t capacity, const char16_t* src, const char16_t* allowed)
{
    return FilterChars(dst, capacity, src, capacity, allowed);
}

// ---------------------------------------------------------------------------------------------------------------
// Addresses

namespace {

// Translates the plan nibble of a type-of-address octet into the platform's number plan, which is
// the position in kNumPlanCodes. AddressToAt uses the same table in the other direction.
bool NumPlanIndex(BYTE code, DWORD& index)
{
    for (DWORD i = 0; i < 7; ++i) {
        if (kNumPlanCodes[i] == code) {
            index = i;
            return true;
        }
    }
    return false;
}

}  // namespace

bool AddressFromAt(const char* number, BYTE toa, AddressRecord& rec, DWORD encoding)
{
    if (number == nullptr) {
        return false;
    }
    // The record is built in a local copy and assigned at the end, so rec is unchanged when
    // decoding fails.
    AddressRecord a;
    std::memset(&a, 0, sizeof(a));
    a.cbSize = sizeof(AddressRecord);
    // Bits 4 to 6 hold the type and bits 0 to 3 the plan: 0x91 gives type 1 and plan code 1. A
    // type above RIL_ADDRTYPE_ABBREV leaves dwType at 0 with RIL_PARAM_A_TYPE clear.
    const DWORD type = (toa >> 4) & 0x7;
    if (type <= RIL_ADDRTYPE_ABBREV) {
        a.dwType = type;
        a.dwParams |= RIL_PARAM_A_TYPE;
    }
    // The plan is read only for types up to RIL_ADDRTYPE_NATIONAL; an unknown plan code is no
    // error, the flag just stays clear.
    if (a.dwType <= RIL_ADDRTYPE_NATIONAL) {
        DWORD plan;
        if (NumPlanIndex(static_cast<BYTE>(toa & 0x0F), plan)) {
            a.dwNumPlan = plan;
            a.dwParams |= RIL_PARAM_A_NUMPLAN;
        }
    }
    if (a.dwType != RIL_ADDRTYPE_ALPHANUM && encoding != 3 && encoding != 4 && encoding != 5) {
        const char* s = number;
        // The type already says international, so the '+' is not kept in the address text.
        if (a.dwType == RIL_ADDRTYPE_INTERNATIONAL && *s == '+') {
            ++s;
        }
        NarrowToWide(a.wszAddress, RIL_ADDR_MAXLEN, s);
    } else {
        // This test comes before the cast because encoding is used directly as a TextKind. Plain
        // numbers do not reach it and so accept other encoding values.
        if (encoding > 5) {
            return false;
        }
        size_t got = 0;
        if (!DecodeText(static_cast<TextKind>(encoding), number, std::strlen(number), a.wszAddress,
                        RIL_ADDR_MAXLEN - 1, got)) {
            return false;
        }
        a.wszAddress[got] = 0;
        if (a.wszAddress[0] == u'+') {
            // For "+49" got is 3, so three units move: '4', '9' and the NUL.
            std::memmove(a.wszAddress, a.wszAddress + 1, got * sizeof(WCHAR));  // moves the NUL too
            a.dwType = RIL_ADDRTYPE_INTERNATIONAL;
            a.dwNumPlan = RIL_NUMPLAN_TELEPHONE;
            a.dwParams |= RIL_PARAM_A_NUMPLAN;
        }
    }
    a.dwParams |= RIL_PARAM_A_ADDRESS;
    rec = a;
    return true;
}

// The reverse of AddressFromAt. The international type is passed on in toa alone; no '+' is put in
// front of the number. toa is written only on success, and a failure after the argument checks
// leaves buf empty.
HRESULT AddressToAt(const AddressRecord& rec, char* buf, size_t size, BYTE& toa, DWORD encoding)
{
    if ((rec.dwParams & RIL_PARAM_A_TYPE) == 0 || (rec.dwParams & RIL_PARAM_A_ADDRESS) == 0 || rec.dwType >= 7) {
        return E_INVALIDARG;
    }
    if (buf == nullptr || size == 0) {
        return E_INVALIDARG;
    }
    // '?' dials as 'D'; only the dial characters survive, from at most the 256 characters of the record.
    char16_t digits[RIL_ADDR_MAXLEN + 1];
    size_t n = 0;
    for (size_t i = 0; i < RIL_ADDR_MAXLEN && rec.wszAddress[i] != 0; ++i) {
        char16_t c = rec.wszAddress[i] == u'?' ? u'D' : rec.wszAddress[i];
        // Characters outside kDialChars are dropped without an error, so separators in a stored
        // number do no harm. This filter also runs before alphanumeric addresses are encoded.
        if (WStrChr(kDialChars, c) != nullptr) {
            digits[n++] = c;
        }
    }
    digits[n] = 0;
    if (rec.dwType == RIL_ADDRTYPE_ALPHANUM || encoding == 3 || encoding == 4 || encoding == 5) {
        if (encoding > 5) {
            buf[0] = 0;
            return E_FAIL;
        }
        const TextKind kind = static_cast<TextKind>(encoding);
        size_t got = 0;
        if (!EncodeText(kind, digits, n, buf, size - 1, got)) {
            buf[0] = 0;
            return E_FAIL;
        }
        // Every kind must have taken the whole text: a number is never sent cut short.
        bool whole = true;
        switch (kind) {
        // n septets need 7 * n bits rounded up to octets: 8 characters need 63 / 8 = 7 octets and
        // 9 need 70 / 8 = 8. The hexadecimal form needs twice as many.
        case TextKind::GsmPacked: whole = got >= (7 * n + 7) / 8; break;
        case TextKind::GsmPackedHex: whole = got >= 2 * ((7 * n + 7) / 8); break;
        case TextKind::GsmUnpacked: whole = got == n; break;
        case TextKind::GsmUnpackedHex: whole = got == 2 * n; break;
        case TextKind::Ucs2Hex: whole = got == 4 * n; break;
        case TextKind::Utf8: whole = true; break;
        }
        if (!whole) {
            buf[0] = 0;
            return E_FAIL;
        }
        if (kind == TextKind::GsmPacked || kind == TextKind::GsmUnpacked) {
            // Raw septets: '@' is 0x00, and packing can produce CR, LF, '"' or ';'.
            for (size_t i = 0; i < got; ++i) {
                if (UnsafeRawNumberOctet(static_cast<uint8_t>(buf[i]))) {
                    buf[0] = 0;
                    return E_INVALIDARG;
                }
            }
        }
        buf[got] = 0;
    } else {
        if (n > size - 1) {
            buf[0] = 0;
            return E_FAIL;
        }
        WideToNarrow(buf, size, digits, n);
    }
    // Bit 7 is set in every type-of-address octet. Type 1 with plan code 1 gives 0x80 | 0x10 |
    // 0x01 = 0x91; without a valid plan the low nibble stays 0.
    BYTE t = static_cast<BYTE>(0x80 | (rec.dwType << 4));
    if (rec.dwType <= RIL_ADDRTYPE_NATIONAL && (rec.dwParams & RIL_PARAM_A_NUMPLAN) != 0 && rec.dwNumPlan < 7) {
        t |= kNumPlanCodes[rec.dwNumPlan];
    }
    toa = t;
    return S_OK;
}

// Both the type and the text must be flagged as present, and the type must fit the one-byte
// output. In contrast to AddressToAt, a text that is too long also answers E_INVALIDARG.
HRESULT SubaddressToAt(const SubaddressRecord& rec, char* buf, size_t size, BYTE& type)
{
    if ((rec.dwParams & RIL_PARAM_SA_TYPE) == 0 || (rec.dwParams & RIL_PARAM_SA_SUBADDR) == 0 ||
        rec.dwType > 0xFF || buf == nullptr || size == 0) {
        return E_INVALIDARG;
    }
    // The subaddress goes into a quoted command field: nothing that ends the field or the line may pass.
    size_t n = WStrNLen(rec.wszSubAddress, 256);
    for (size_t i = 0; i < n; ++i) {
        char16_t c = rec.wszSubAddress[i];
        if (c < 0x20 || c == u'"' || c == u';') {
            buf[0] = 0;
            return E_INVALIDARG;
        }
    }
    if (n > size - 1) {
        buf[0] = 0;
        return E_INVALIDARG;
    }
    WideToNarrow(buf, size, rec.wszSubAddress, n);
    type = static_cast<BYTE>(rec.dwType);
    return S_OK;
}

// A null text yields an empty subaddress, but both parameter flags are still set.
void SubaddressFromAt(const char* text, DWORD type, SubaddressRecord& rec)
{
    std::memset(&rec, 0, sizeof(rec));
    rec.cbSize = sizeof(SubaddressRecord);
    NarrowToWide(rec.wszSubAddress, 256, text != nullptr ? text : "");
    rec.dwType = type;
    rec.dwParams = RIL_PARAM_SA_TYPE | RIL_PARAM_SA_SUBADDR;
}

// ---------------------------------------------------------------------------------------------------------------
// SIM utilities

HRESULT SimStatusToError(DWORD sw1, DWORD sw2)
{
    // sw1 decides alone except for 0x92, where sw2 separates success from failure: 0x92 0x03
    // succeeds after retries, 0x92 0x40 is a memory problem and gives 0x81000912. Status words not
    // listed here become E_FAIL.
    switch (sw1) {
    case 0x90:
    case 0x91:
    case 0x9F:
        return S_OK;
    case 0x92:
        return sw2 <= 15 ? S_OK : static_cast<HRESULT>(0x81000912u);
    case 0x94:
        return static_cast<HRESULT>(0x81000913u);
    case 0x98:
        return static_cast<HRESULT>(0x8100005Cu);
    case 0x6F:
        return static_cast<HRESULT>(0x8100020Cu);
    default:
        return E_FAIL;
    }
}

// Judges an id by its high byte, which marks elementary files. 0x6F07 passes, while the
// directories 0x3F00 and 0x7F20 do not. It does not tell whether the file exists on the card.
bool IsSimFileId(DWORD id)
{
    if (id >= 0x10000) {
        return false;
    }
    DWORD hi = id >> 8;
    return hi == 0x2F || hi == 0x4F || hi == 0x6F;
}

// ---------------------------------------------------------------------------------------------------------------
// CByteBuffer

CByteBuffer::~CByteBuffer()
{
    Free();
}

// Makes room for used bytes plus a NUL without changing m_cbUsed. It allocates even for 0 bytes
// when there is no block yet, so a successful call guarantees a non-null m_pData.
bool CByteBuffer::Reserve(size_t used)
{
    // Keeps the rounding below from overflowing.
    if (used > SIZE_MAX - kGranule) {
        return false;
    }
    if (m_pData != nullptr && used + 1 <= m_cbAlloc) {
        return true;
    }
    // The next multiple of 1024 that leaves the spare byte.
    size_t alloc = (used / kGranule + 1) * kGranule;
    char* p = static_cast<char*>(std::realloc(m_pData, alloc));
    // A failed realloc leaves the old block valid, so the members are changed only afterwards and
    // the contents survive.
    if (p == nullptr) {
        return false;
    }
    m_pData = p;
    m_cbAlloc = alloc;
    return true;
}

// The NUL behind the data is not counted in m_cbUsed, so the buffer can be read as a C string
// after a successful append. Appending nothing to a new buffer creates an empty string. On failure
// the contents stay as they were.
bool CByteBuffer::Append(const void* data, size_t len)
{
    if (data == nullptr && len != 0) {
        return false;
    }
    if (len > SIZE_MAX - m_cbUsed || !Reserve(m_cbUsed + len)) {
        return false;
    }
    if (len != 0) {
        std::memmove(m_pData + m_cbUsed, data, len);
    }
    m_cbUsed += len;
    m_pData[m_cbUsed] = 0;
    return true;
}

// Replaces the last back bytes with data and ends the buffer behind them, so it can shrink as well
// as grow. With "abcdef", back 2 and data "X", writing starts at 4 and leaves "abcdX". A back
// larger than the contents replaces everything.
bool CByteBuffer::AppendAtOffsetFromEnd(size_t back, const void* data, size_t len)
{
    if (data == nullptr && len != 0) {
        return false;
    }
    if (back > m_cbUsed) {
        back = m_cbUsed;
    }
    const size_t at = m_cbUsed - back;
    if (len > SIZE_MAX - at) {
        return false;
    }
    const size_t used = at + len;
    if (used > m_cbUsed) {
        // data may point into this buffer, which Reserve can move: keep the offset.
        const char* src = static_cast<const char*>(data);
        bool inside = m_pData != nullptr && src >= m_pData && src < m_pData + m_cbAlloc;
        size_t off = inside ? static_cast<size_t>(src - m_pData) : 0;
        if (!Reserve(used)) {
            return false;
        }
        if (inside) {
            data = m_pData + off;
        }
    } else if (!Reserve(used)) {
        return false;
    }
    if (len != 0) {
        // memmove, because source and target may overlap when data lies in this buffer.
        std::memmove(m_pData + at, data, len);
    }
    m_cbUsed = used;
    m_pData[m_cbUsed] = 0;
    return true;
}

// Hands the block to the caller, who must release it with std::free since it comes from realloc.
// The result is null when nothing was ever reserved. The buffer is empty afterwards and can be
// used again.
char* CByteBuffer::Detach(size_t* len)
{
    char* p = m_pData;
    if (len != nullptr) {
        *len = m_cbUsed;
    }
    m_pData = nullptr;
    m_cbUsed = 0;
    m_cbAlloc = 0;
    return p;
}

// Takes over the other buffer's block without copying and leaves that buffer empty; the previous
// contents of this one are freed.
void CByteBuffer::Move(CByteBuffer& other)
{
    // Without this test a move onto itself would free the block that is about to be taken over.
    if (&other == this) {
        return;
    }
    Free();
    m_pData = other.m_pData;
    m_cbUsed = other.m_cbUsed;
    m_cbAlloc = other.m_cbAlloc;
    other.m_pData = nullptr;
    other.m_cbUsed = 0;
    other.m_cbAlloc = 0;
}

// Resetting the fields makes a second call harmless and lets the buffer be filled again.
void CByteBuffer::Free()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_cbUsed = 0;
    m_cbAlloc = 0;
}

// Drops n bytes from the front and shifts the rest down, so pointers into the contents no longer
// refer to the same data. The allocation is kept for reuse. Consuming more than is stored just
// empties the buffer.
void CByteBuffer::Consume(size_t n)
{
    if (m_pData == nullptr) {
        return;
    }
    if (n >= m_cbUsed) {
        m_cbUsed = 0;
    } else {
        std::memmove(m_pData, m_pData + n, m_cbUsed - n);
        m_cbUsed -= n;
    }
    m_pData[m_cbUsed] = 0;
}
