// String helpers used everywhere in the driver: bounded copy and append of narrow and 16-bit wide text,
// bounded formatting with the platform's %s/%S conventions, conversion between wide and narrow text through the
// driver's single-byte code page (Latin-1; every character above 255 narrows to '?'), a growable wide-string
// buffer and a binary search over sorted tables.
//
// Every function is stateless and thread-safe. Sizes are buffer capacities in characters, terminator included.
// A destination is always NUL-terminated when its size is not 0; no function writes beyond the size it is
// given or reads a source beyond its terminator (or beyond the count it is given).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

// ---------------------------------------------------------------------------------------------------------------
// Lengths and comparisons of wide text (char16_t has no library support).

size_t WStrLen(const char16_t* s);
// Length, but at most max characters are examined.
size_t WStrNLen(const char16_t* s, size_t max);
size_t StrNLen(const char* s, size_t max);
// Code-unit comparison, <0, 0 or >0 as strcmp.
int WStrCmp(const char16_t* a, const char16_t* b);
// Comparison that folds ASCII letters only.
int WStrCmpI(const char16_t* a, const char16_t* b);
// First occurrence of c, or nullptr. c == 0 finds the terminator.
const char16_t* WStrChr(const char16_t* s, char16_t c);

// ---------------------------------------------------------------------------------------------------------------
// Bounded copy and append. At most size - 1 characters end up in dst, always followed by a NUL (nothing is
// written when size is 0). The return value is true when the whole source fit, false when it was cut (or size
// is 0). outLen, when given, receives the length of dst afterwards.
//
// The N forms copy at most count characters of src (stopping earlier at its NUL); src need not be terminated
// when count characters are readable.

bool StrCopy(char* dst, size_t size, const char* src, size_t* outLen = nullptr);
bool StrCopy(char16_t* dst, size_t size, const char16_t* src, size_t* outLen = nullptr);
bool StrCopyN(char* dst, size_t size, const char* src, size_t count, size_t* outLen = nullptr);
bool StrCopyN(char16_t* dst, size_t size, const char16_t* src, size_t count, size_t* outLen = nullptr);

// Append to the terminated text already in dst. When dst holds no NUL within size, dst is left as it is apart
// from its last character, which becomes NUL, and false is returned.
bool StrAppend(char* dst, size_t size, const char* src, size_t* outLen = nullptr);
bool StrAppend(char16_t* dst, size_t size, const char16_t* src, size_t* outLen = nullptr);
bool StrAppendN(char* dst, size_t size, const char* src, size_t count, size_t* outLen = nullptr);
bool StrAppendN(char16_t* dst, size_t size, const char16_t* src, size_t count, size_t* outLen = nullptr);

// ---------------------------------------------------------------------------------------------------------------
// Bounded formatting.
//
// printf-style conversions: flags "-+ 0#", width and precision (digits or '*'), length modifiers h, hh, l, ll,
// I64, z, j, t, and the conversions d i u x X o c C s S p e E f F g G %. Strings and characters follow the
// platform's convention: in a narrow format %s and %c take a narrow string / char, %S and %C a wide
// (char16_t) string / character; in a wide format %s and %c take wide ones and %S and %C narrow ones. %ls/%lc
// are always wide and %hs/%hc always narrow. A null string prints "(null)". %n is refused.
//
// Result: ok when everything fit. When the output did not fit the buffer holds the part that fits (size - 1
// characters) and truncated is set; any other failure (an invalid format, size 0) leaves an empty string (when
// size > 0) and sets failed. len is the length of what the buffer holds. The result converts to true only when
// the whole output fit, so a command text is never sent cut short:
//     if (!StrFormat(sz, sizeof(sz), "AT+CLCK=\"%s\",%u\r", szFac, dwMode)) return E_INVALIDARG;

struct FmtResult {
    size_t len = 0;
    bool truncated = false;
    bool failed = false;
    explicit operator bool() const { return !truncated && !failed; }
};

FmtResult StrFormat(char* buf, size_t size, const char* fmt, ...);
FmtResult StrFormatV(char* buf, size_t size, const char* fmt, va_list ap);
FmtResult StrFormat(char16_t* buf, size_t size, const char16_t* fmt, ...);
FmtResult StrFormatV(char16_t* buf, size_t size, const char16_t* fmt, va_list ap);

// Appends formatted text behind the terminated text already in buf (same result rules; len is the total).
FmtResult StrAppendFormat(char* buf, size_t size, const char* fmt, ...);
FmtResult StrAppendFormat(char16_t* buf, size_t size, const char16_t* fmt, ...);

// ---------------------------------------------------------------------------------------------------------------
// Conversion between wide and narrow text through the code page (Latin-1: bytes 0-255 widen to the same code
// point; characters above 255 narrow to '?').

// The narrow character of a wide one.
inline char NarrowChar(char16_t c)
{
    return c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
}
inline char16_t WidenChar(char c)
{
    return static_cast<char16_t>(static_cast<unsigned char>(c));
}

// Into caller buffers: converts src up to its NUL, up to count characters, or up to the first stop
// character (not copied; 0 means none), whichever comes first, and at most size - 1 characters. Always
// terminates (size > 0). Returns the number of characters written; *truncated (optional) tells whether the
// source was cut by the size.
size_t WideToNarrow(char* dst, size_t size, const char16_t* src, size_t count = SIZE_MAX, char16_t stop = 0,
                    bool* truncated = nullptr);
size_t NarrowToWide(char16_t* dst, size_t size, const char* src, size_t count = SIZE_MAX, char stop = 0,
                    bool* truncated = nullptr);

// Into newly allocated, terminated buffers: the text up to its NUL or up to the first stop character (0 means
// none), which is not copied. outLen (optional) receives the character count, NUL excluded. Returns nullptr
// when src is null or the allocation fails.
std::unique_ptr<char[]> WideToNarrowAlloc(const char16_t* src, char16_t stop = 0, size_t* outLen = nullptr);
std::unique_ptr<char16_t[]> NarrowToWideAlloc(const char* src, char stop = 0, size_t* outLen = nullptr);

// ---------------------------------------------------------------------------------------------------------------
// A growable wide-string buffer. Its content is always terminated; an allocation failure leaves the content as
// it was and makes the operation return false. Not thread-safe.
class CWideBuffer {
public:
    CWideBuffer() = default;
    ~CWideBuffer();
    CWideBuffer(const CWideBuffer&) = delete;
    CWideBuffer& operator=(const CWideBuffer&) = delete;
    CWideBuffer(CWideBuffer&& other) noexcept;
    CWideBuffer& operator=(CWideBuffer&& other) noexcept;

    bool Append(const char16_t* text);                // up to its NUL; null appends nothing
    bool Append(const char16_t* text, size_t count);  // exactly count characters (NULs included)
    bool AppendChar(char16_t c);
    bool AppendNarrow(const char* text);              // widened through the code page
    bool AppendFormat(const char16_t* fmt, ...);      // StrFormat rules; false when the output is not whole
    bool Reserve(size_t chars);                       // room for chars characters plus the terminator

    void Clear();                                     // length 0, storage kept
    void Free();                                      // storage released
    // Hands the storage (allocated with new[]) to the caller and resets; an empty buffer yields a one-character
    // allocation holding NUL, or nullptr when that allocation fails.
    std::unique_ptr<char16_t[]> Detach();

    const char16_t* c_str() const { return m_pData ? m_pData : u""; }
    char16_t* data() { return m_pData; }
    size_t length() const { return m_cchUsed; }
    size_t capacity() const { return m_cchAlloc; }
    bool empty() const { return m_cchUsed == 0; }

private:
    bool Grow(size_t need);  // room for need characters plus the terminator

    char16_t* m_pData = nullptr;
    size_t m_cchUsed = 0;
    size_t m_cchAlloc = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Binary search over an array sorted in the order of cmp (cmp(key, element) < 0 when key sorts before the
// element). Returns the matching element or nullptr.

const void* BinarySearch(const void* key, const void* base, size_t count, size_t elemSize,
                         int (*cmp)(const void* key, const void* elem));

// Typed form: cmp(key, element) returns <0, 0 or >0.
template <class T, class K, class Cmp>
const T* SortedFind(const T* base, size_t count, const K& key, Cmp cmp)
{
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = cmp(key, base[mid]);
        if (c == 0) {
            return &base[mid];
        }
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}
