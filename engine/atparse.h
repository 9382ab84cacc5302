// Cursor primitives for reading modem answers and a few builders for command texts.
//
// Modem text is narrow and NUL-terminated. A primitive takes an input cursor and an output cursor (the last
// argument, `rest`): on success `rest` points just behind what was consumed; on failure `rest` equals the input
// cursor and the primitive returns false. Outputs (values, buffers, masks) are written only on success unless a
// comment says otherwise. Callers chain primitives by passing the `rest` of one as the cursor of the next:
//
//     // +CSQ: <rssi>,<ber>     e.g. "+CSQ: 21,99\r\n"
//     const char* p;
//     DWORD rssi, ber;
//     if (!MatchPrefix(text, "+CSQ: ", p) || !ParseUInt(p, true, rssi, p) || !MatchPrefix(p, ",", p) ||
//         !ParseUInt(p, true, ber, p) || !MatchLineStart(p, p)) return E_FAIL;
//
// No primitive reads beyond the terminating NUL of its text or writes beyond the capacity it is given; buffers
// are terminated within their capacity. Only space (0x20) is ever skipped, and only where a comment says so.
// Everything here is stateless and thread-safe; only the *Alloc forms, BuildHexCommand, EncodeAtString
// encoding 1 and CByteBuffer allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/localheap.h"
#include "engine/pinprotect.h"
#include "ril/ril.h"
#include "ril/rilmsg.h"
#include "ril/types.h"

// ---------------------------------------------------------------------------------------------------------------
// Text matching and structure

// The text at cur starts with literal; rest is behind it.
bool MatchPrefix(const char* cur, const char* literal, const char*& rest);
// literal occurs at or after cur; rest is behind its first occurrence.
bool FindText(const char* cur, const char* literal, const char*& rest);
// MatchPrefix with "\r\n".
bool MatchLineStart(const char* cur, const char*& rest);
// MatchPrefix with "\r\n", but always succeeds (rest == cur when no CR LF is at cur).
bool SkipLineStart(const char* cur, const char*& rest);
// FindText with "\r\n": rest is the start of the next line.
bool FindLineEnd(const char* cur, const char*& rest);

// Copies characters up to the stop character or until size - 1 were copied, and terminates buf. Succeeds when
// the stop character is at the stop point or, when buf filled up first, occurs later (the excess is dropped);
// rest is ON the stop character. Fails (rest == cur, buf untouched) when the stop character never occurs or
// size is 0.
bool ParseUntilChar(const char* cur, char stop, char* buf, size_t size, const char*& rest);
// Allocates the text up to (not including) the stop character, terminated; size receives the allocation in
// bytes, NUL included. rest is ON the stop character. Fails when the stop character does not occur or the
// allocation fails (text and size untouched).
bool ParseUntilCharAlloc(const char* cur, char stop, std::unique_ptr<char[]>& text, size_t& size,
                         const char*& rest);

// cur must be on '"'. Copies the characters up to the next '"'; succeeds only when the closing quote is
// reached with at most size - 1 characters copied; rest is behind the closing quote. buf is terminated on
// success and on failure (it then holds what was copied). A NUL before the closing quote fails. There are no
// escapes. size 0 fails without writing.
bool ParseQuotedString(const char* cur, char* buf, size_t size, const char*& rest);
// cur must be on '"' and a closing '"' must follow; allocates the content, terminated, and gives its size in
// bytes, NUL included; rest is behind the closing quote.
bool ParseQuotedStringAlloc(const char* cur, std::unique_ptr<char[]>& text, size_t& size, const char*& rest);

// ---------------------------------------------------------------------------------------------------------------
// Numbers

// Skips spaces, takes decimal digits (at least one; value * 10 + digit, wrapping modulo 2^32), skips spaces.
// leadingZeros false refuses a number that starts with '0' and has more digits ("05"); a single "0" passes.
bool ParseUInt(const char* cur, bool leadingZeros, DWORD& value, const char*& rest);
// No space skipping; digits 0-9, A-F, a-f (value * 16 + digit). leadingZeros false refuses a leading '0'
// followed by more digits.
bool ParseHexUInt(const char* cur, bool leadingZeros, DWORD& value, const char*& rest);
// An optional '-' directly at cur, then ParseUInt with leading zeros refused; negated when the sign was there.
bool ParseSignedInt(const char* cur, int32_t& value, const char*& rest);
// ParseUInt, then fails (rest == cur, value untouched) when the value is >= bound.
bool ParseUIntBelow(const char* cur, bool leadingZeros, DWORD bound, DWORD& value, const char*& rest);
// ParseUInt, then fails (rest == cur, value untouched) when the value is <= bound.
bool ParseUIntAbove(const char* cur, bool leadingZeros, DWORD bound, DWORD& value, const char*& rest);
// a[.b] with both parts by ParseUInt (leading zeros allowed) into 16.16 fixed point:
// a * 65536 + (b * 65536) / 10^k, k the number of digits of b. Only the first 9 fraction digits count (the
// rest are consumed); the integer part saturates at 0xFFFF. Without a fraction the value is a * 65536.
// "12.5" -> 0xC8000, "12.05" -> 12 * 65536 + 3276.
bool ParseFixedPoint(const char* cur, DWORD& value, const char*& rest);

// ---------------------------------------------------------------------------------------------------------------
// Lists, ranges and tables

struct RangePair {
    DWORD dwMin;
    DWORD dwMax;
};

// "(" n ")" -> (n, n); "(" n "-" m ")" -> (n, m); numbers by ParseUInt with leading zeros allowed.
bool ParseRange(const char* cur, RangePair& range, const char*& rest);
// Items separated by ",", without parentheses: n -> (n, n), n "-" m -> (n, m), n "x" -> (10n, 10n + 9).
// Stops at the first item not followed by "," (rest on that character) or after capacity items (rest behind
// the "," that followed the last item). Fails (rest == cur, outputs untouched) when an item does not start
// with a number or capacity is 0.
bool ParseRangeList(const char* cur, RangePair* ranges, size_t capacity, size_t& count, const char*& rest);

struct CodeMask {
    DWORD dwCode;
    DWORD dwMask;
};
// "(" range-list ")" (items as ParseRangeList, any number of them); the masks of every table code that lies in
// one of the ranges are OR-ed. The table is sorted by code. Costs table length x ranges, whatever the ranges.
bool ParseRangeListToMask(const char* cur, const CodeMask* table, size_t count, DWORD& mask, const char*& rest);

struct StringMask {
    const char* szString;
    DWORD dwMask;
};
// "(" quoted { "," quoted } ")" (each quoted string at most 259 characters); the masks of the strings found in
// the table (sorted by strcmp) are OR-ed.
bool ParseStringListToMask(const char* cur, const StringMask* table, size_t count, DWORD& mask,
                           const char*& rest);

struct CodeToNumber {
    DWORD dwResult;
    DWORD dwCode;
};
struct CodeToText {
    const char* szResult;
    DWORD dwCode;
};
struct CodeToWText {
    const char16_t* wszResult;
    DWORD dwCode;
};
// Linear search for the first entry whose code equals code; result untouched when none does.
bool LookupByCode(DWORD code, const CodeToNumber* table, size_t count, DWORD& result);
bool LookupByCode(DWORD code, const CodeToText* table, size_t count, const char*& result);
bool LookupByCode(DWORD code, const CodeToWText* table, size_t count, const char16_t*& result);

struct KeyValue {
    DWORD dwKey;
    DWORD dwValue;
};
// Bisection on a table sorted by key: the value is stored and true returned when found; otherwise value is set
// to 0 and false returned.
bool LookupSorted(DWORD key, const KeyValue* table, size_t count, DWORD& value);

// True when table[0..count) is strictly ascending by code / key / string (for tests and debug checks).
bool IsSortedTable(const CodeMask* table, size_t count);
bool IsSortedTable(const KeyValue* table, size_t count);
bool IsSortedTable(const StringMask* table, size_t count);

// ---------------------------------------------------------------------------------------------------------------
// Text fields

// Encodings of DecodeAtString and EncodeAtString.
constexpr DWORD ATSTR_SIMALPHA = 0;     // SIM alpha coding: GSM default alphabet octets or the 0x80/0x81/0x82 forms
constexpr DWORD ATSTR_SIMALPHAHEX = 1;  // the same octets as hexadecimal pairs
constexpr DWORD ATSTR_UCS2HEX = 4;      // UCS2, four hexadecimal digits per character
constexpr DWORD ATSTR_UTF8 = 5;         // UTF-8

// Encodings (text kinds) used by AddressFromAt, AddressToAt and ScaleByEncoding: 0 packed GSM, 1 its hex,
// 2 unpacked GSM, 3 its hex, 4 UCS2 hex, 5 UTF-8.

// cur must be on '"'; the closing '"' is the next one. The content is decoded by encoding (0, 1, 4 or 5) into
// out (capacity outEnd - out characters), which is terminated; rest is behind the closing quote. Fails when
// there is no closing quote, the content does not decode, or the text and its NUL do not fit (out is then
// left empty when it has room for the NUL).
bool DecodeAtString(DWORD encoding, const char* cur, char16_t* out, const char16_t* outEnd, const char*& rest);
// Writes '"', text encoded by encoding (0, 1, 4 or 5), '"' and NUL at cur (room up to end, exclusive); on
// success cur moves to the NUL. Fails (cur unchanged; *cur = NUL when there is room) when it does not fit or
// the encoding is not supported. The quoted field never holds '"' or a control octet below 0x20 (NUL, CR,
// LF, backspace, Ctrl-Z): encoding 0 writes only GSM codes from 0x20 up except 0x22 (other characters are
// skipped, or with ucs2Fallback the whole text goes in the 0x80 form, which is refused when one of its raw
// octets is unsafe, as it is for every character below U+0100); encoding 5 refuses text holding '"' or a
// character below 0x20. text may be null (empty).
bool EncodeAtString(DWORD encoding, const char16_t* text, char*& cur, const char* end, bool ucs2Fallback);
// As EncodeAtString, returning S_OK, E_INVALIDARG when the text cannot be written safely between quotes or the
// encoding is unsupported, or E_FAIL when it does not fit.
HRESULT EncodeAtStringHr(DWORD encoding, const char16_t* text, char*& cur, const char* end, bool ucs2Fallback);

// Decodes the SIM alpha octets (encoding 0) of a byte range into out (capacity cap characters, NUL included).
bool DecodeSimAlpha(const uint8_t* bytes, size_t count, char16_t* out, size_t cap);

// Newly allocated: prefix, each byte as two upper-case hexadecimal digits, suffix. The allocation holds
// strlen(prefix) + strlen(suffix) + 2 * count + 260 bytes. nullptr when an argument is null (bytes may be null
// when count is 0) or the allocation fails.
std::unique_ptr<char[]> BuildHexCommand(const char* prefix, const BYTE* bytes, size_t count, const char* suffix);

// Writes "AT" into buf and returns the position of its NUL, where the caller appends the body; nullptr when
// size < 3 (buf is then emptied when size > 0).
char* StartAtCommand(char* buf, size_t size);

// Encodings 0 and 5 double the count, 1 keeps it, 4 halves it; others fail.
bool ScaleByEncoding(DWORD encoding, DWORD count, DWORD& scaled);

// Copies src into dst (capacity characters, NUL included), keeping only characters in allowed (all of them
// when allowed is null or empty), stopping at src's NUL, after capacity source characters (srcMax in the second
// form) or after capacity - 1 output characters; always terminates. E_INVALIDARG for a null dst or src or a
// capacity of 0.
HRESULT FilterChars(char16_t* dst, size_t capacity, const char16_t* src, const char16_t* allowed);
HRESULT FilterChars(char16_t* dst, size_t capacity, const char16_t* src, size_t srcMax, const char16_t* allowed);

// ---------------------------------------------------------------------------------------------------------------
// Addresses

// Numbering-plan nibbles by platform numbering plan 0..6.
inline constexpr BYTE kNumPlanCodes[7] = {0, 1, 3, 4, 8, 9, 10};
// The characters an address may carry into a command.
inline constexpr char16_t kDialChars[] = u"1234567890*#+ABCD,TPp!Ww@";

// Platform subaddress record (524 bytes).
constexpr DWORD RIL_PARAM_SA_TYPE = 0x1u;
constexpr DWORD RIL_PARAM_SA_SUBADDR = 0x2u;
struct SubaddressRecord {
    DWORD cbSize;    // 524
    DWORD dwParams;  // RIL_PARAM_SA_*
    DWORD dwType;
    WCHAR wszSubAddress[256];
};
static_assert(sizeof(SubaddressRecord) == 524);
static_assert(offsetof(SubaddressRecord, wszSubAddress) == 12);

// Fills rec from a number text and its type-of-address octet; text decoded by encoding for alphanumeric
// addresses and for encodings 3, 4 and 5. Fails only when decoding fails (rec is then untouched).
bool AddressFromAt(const char* number, BYTE toa, AddressRecord& rec, DWORD encoding);
// The address text ('?' as 'D', only kDialChars kept, at most 256 source characters read) into buf (size
// bytes, terminated) and its type-of-address octet. S_OK; E_INVALIDARG when the record lacks a valid type or
// address or its type is 7 or more, or when a raw GSM encoding (0 or 2) would put a control octet, '"' or ';'
// into the text; E_FAIL when encoding fails or the text does not fit (a number is never cut short).
HRESULT AddressToAt(const AddressRecord& rec, char* buf, size_t size, BYTE& toa, DWORD encoding);
// Requires dwParams 0x1 and 0x2 and a type below 256; narrows the text (at most 256 source characters) into buf
// and gives the type. E_INVALIDARG otherwise, and for a text that holds '"', ';' or a character below 0x20 (it
// goes into a quoted command field) or does not fit.
HRESULT SubaddressToAt(const SubaddressRecord& rec, char* buf, size_t size, BYTE& type);
// cbSize 524, the widened text (at most 255 characters and NUL), the type, dwParams 0x3.
void SubaddressFromAt(const char* text, DWORD type, SubaddressRecord& rec);

// ---------------------------------------------------------------------------------------------------------------
// SIM utilities

// SW1 0x90, 0x91, 0x9F -> 0; 0x92 -> 0 when SW2 <= 15, else 0x81000912; 0x94 -> 0x81000913;
// 0x98 -> 0x8100005C; 0x6F -> 0x8100020C; anything else E_FAIL.
HRESULT SimStatusToError(DWORD sw1, DWORD sw2);
// The id is below 0x10000 and its high byte is 0x2F, 0x4F or 0x6F.
bool IsSimFileId(DWORD id);

// GrowRecordArray (local-heap record arrays) is declared in common/localheap.h.

// ---------------------------------------------------------------------------------------------------------------
// A growable byte buffer. The allocation is always a multiple of 1024 bytes and keeps a spare byte behind the
// content (used + 1 <= allocated), which always holds NUL, so the content is a terminated string when it
// holds no NUL itself. Allocation failures leave the content as it was and return false. Not thread-safe.
class CByteBuffer {
public:
    static constexpr size_t kGranule = 1024;

    CByteBuffer() = default;
    ~CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    bool Append(const void* data, size_t len);
    // Overwrites the last back bytes with data and appends the rest: used becomes used - back + len. back is
    // limited to used.
    bool AppendAtOffsetFromEnd(size_t back, const void* data, size_t len);
    // Hands the storage (free with free()) to the caller and resets; len receives the used length.
    char* Detach(size_t* len = nullptr);
    // Takes over other's storage (own storage freed) and resets other.
    void Move(CByteBuffer& other);
    void Free();
    // Drops the first n bytes (all when n >= used), keeping the allocation.
    void Consume(size_t n);
    void Clear() { Consume(m_cbUsed); }

    const char* Data() const { return m_pData ? m_pData : ""; }
    char* MutableData() { return m_pData; }
    size_t Length() const { return m_cbUsed; }
    size_t Allocated() const { return m_cbAlloc; }

private:
    bool Reserve(size_t used);  // an allocation for used bytes plus the spare byte

    char* m_pData = nullptr;
    size_t m_cbUsed = 0;
    size_t m_cbAlloc = 0;
};
