// String helpers: bounded copy/append, bounded formatting, code-page conversion, growable wide buffer, search.
#include "common/strutil.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

// ---------------------------------------------------------------------------------------------------------------
// Lengths and comparisons

size_t WStrLen(const char16_t* s)
{
    size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

namespace {

// Tests n < max before it reads s[n], so an unterminated buffer of max characters is not read past
// its end. A result equal to max tells AppendBounded that there is no NUL within the limit.
template <class C>
size_t BoundedLen(const C* s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

size_t WStrNLen(const char16_t* s, size_t max)
{
    return BoundedLen(s, max);
}

size_t StrNLen(const char* s, size_t max)
{
    return BoundedLen(s, max);
}

int WStrCmp(const char16_t* a, const char16_t* b)
{
    // Only a needs the NUL test: if b ends first, the characters differ and the loop stops.
    // char16_t is unsigned, so characters above 0x7FFF still sort after ASCII.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

namespace {
char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
}  // namespace

// Folding to lower case also decides the order: '_' (0x5F) sorts before 'A', because 'A' is
// compared as 'a' (0x61).
int WStrCmpI(const char16_t* a, const char16_t* b)
{
    while (*a != 0 && FoldAscii(*a) == FoldAscii(*b)) {
        ++a;
        ++b;
    }
    return static_cast<int>(FoldAscii(*a)) - static_cast<int>(FoldAscii(*b));
}

const char16_t* WStrChr(const char16_t* s, char16_t c)
{
    for (;; ++s) {
        // The match is tested before the end of the text, which is what lets a search for NUL
        // return the terminator instead of nullptr.
        if (*s == c) {
            return s;
        }
        if (*s == 0) {
            return nullptr;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Bounded copy and append

namespace {

// Does the work of the StrCopy forms and of AppendBounded; forms without a count pass SIZE_MAX. A
// null src acts as an empty text and returns true. With size 4, "abcd" leaves "abc" and returns
// false because src[3] is 'd', while "abc" stops at its NUL and returns true.
template <class C>
bool CopyBounded(C* dst, size_t size, const C* src, size_t count, size_t* outLen)
{
    if (dst == nullptr || size == 0) {
        if (outLen != nullptr) {
            *outLen = 0;
        }
        return false;
    }
    size_t n = 0;
    if (src != nullptr) {
        // count is tested before src[n], so a source without a NUL is not read past count. n + 1 <
        // size keeps one place for the terminator.
        while (n < count && n + 1 < size && src[n] != 0) {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = 0;
    if (outLen != nullptr) {
        *outLen = n;
    }
    // Everything fit when the source ended (NUL or count) at the stop point.
    return src == nullptr || n == count || src[n] == 0;
}

// Finds the end of dst and lets CopyBounded fill the rest, whose capacity size - len is at least 1
// at that point and so has room for the NUL. Appending "cde" to "ab" in size 5 passes a capacity
// of 3, stores "cd", sets *outLen to 4 and returns false.
template <class C>
bool AppendBounded(C* dst, size_t size, const C* src, size_t count, size_t* outLen)
{
    if (dst == nullptr || size == 0) {
        if (outLen != nullptr) {
            *outLen = 0;
        }
        return false;
    }
    size_t len = BoundedLen(dst, size);
    if (len == size) {
        dst[size - 1] = 0;
        if (outLen != nullptr) {
            *outLen = size - 1;
        }
        return false;
    }
    size_t added = 0;
    bool whole = CopyBounded(dst + len, size - len, src, count, &added);
    if (outLen != nullptr) {
        *outLen = len + added;
    }
    return whole;
}

}  // namespace

bool StrCopy(char* dst, size_t size, const char* src, size_t* outLen)
{
    return CopyBounded(dst, size, src, SIZE_MAX, outLen);
}
bool StrCopy(char16_t* dst, size_t size, const char16_t* src, size_t* outLen)
{
    return CopyBounded(dst, size, src, SIZE_MAX, outLen);
}
bool StrCopyN(char* dst, size_t size, const char* src, size_t count, size_t* outLen)
{
    return CopyBounded(dst, size, src, count, outLen);
}
bool StrCopyN(char16_t* dst, size_t size, const char16_t* src, size_t count, size_t* outLen)
{
    return CopyBounded(dst, size, src, count, outLen);
}
bool StrAppend(char* dst, size_t size, const char* src, size_t* outLen)
{
    return AppendBounded(dst, size, src, SIZE_MAX, outLen);
}
bool StrAppend(char16_t* dst, size_t size, const char16_t* src, size_t* outLen)
{
    return AppendBounded(dst, size, src, SIZE_MAX, outLen);
}
bool StrAppendN(char* dst, size_t size, const char* src, size_t count, size_t* outLen)
{
    return AppendBounded(dst, size, src, count, outLen);
}
bool StrAppendN(char16_t* dst, size_t size, const char16_t* src, size_t count, size_t* outLen)
{
    return AppendBounded(dst, size, src, count, outLen);
}

// ---------------------------------------------------------------------------------------------------------------
// Formatting

namespace {

// Output sink: writes into buf while room for the NUL remains, or only counts when buf is null.
template <class C>
struct Sink {
    C* buf;
    size_t size;  // capacity including the NUL (ignored when counting)
    size_t pos = 0;
    size_t total = 0;  // characters the whole output needs
    bool truncated = false;

    void Put(C c)
    {
        ++total;
        if (buf == nullptr) {
            return;
        }
        // Once pos reaches size - 1 it stays there. Later characters are dropped but still counted
        // in total, and the caller can store the NUL at buf[pos].
        if (pos + 1 < size) {
            buf[pos++] = c;
        } else {
            truncated = true;
        }
    }
    void Fill(C c, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            Put(c);
        }
    }
};

constexpr int kMaxFieldWidth = 400;  // widths and precisions above this are refused
constexpr int kMaxFloatPrecision = 100;

template <class C>
bool IsDigit(C c)
{
    return c >= C('0') && c <= C('9');
}

// Reads a decimal width/precision; false when it exceeds kMaxFieldWidth.
template <class C>
bool ReadCount(const C*& p, int& out)
{
    // Checking the limit after each digit also prevents overflow: v is at most 400 before a step,
    // so it cannot exceed 4009. Without a digit the result is 0, so "%.s" has a precision of 0.
    int v = 0;
    while (IsDigit(*p)) {
        v = v * 10 + static_cast<int>(*p - C('0'));
        if (v > kMaxFieldWidth) {
            return false;
        }
        ++p;
    }
    out = v;
    return true;
}

// None also covers I32, which the parser consumes without setting a length. BigL is accepted for
// floating-point conversions only.
enum class Len { None, Hh, H, L, Ll, Z, J, T, BigL, I64 };

// The precision cuts first, then the width pads: "hello" with width 6 and precision 3 becomes
// three spaces and "hel". A null pointer prints kNull under the same two rules, so precision 3
// gives "(nu".
template <class C, class S>
void PutString(Sink<C>& sink, const S* s, bool leftAlign, int width, int precision)
{
    static const char kNull[] = "(null)";
    size_t n = 0;
    size_t max = precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX;
    if (s == nullptr) {
        n = std::strlen(kNull);
        if (n > max) {
            n = max;
        }
    } else {
        // The precision bounds the read as well, so a string without a NUL may be passed when that
        // many characters are readable.
        n = BoundedLen(s, max);
    }
    size_t pad = (width > 0 && static_cast<size_t>(width) > n) ? static_cast<size_t>(width) - n : 0;
    if (!leftAlign) {
        sink.Fill(C(' '), pad);
    }
    for (size_t i = 0; i < n; ++i) {
        if (s == nullptr) {
            sink.Put(static_cast<C>(kNull[i]));
        } else if constexpr (std::is_same_v<C, S>) {
            sink.Put(s[i]);
        } else if constexpr (std::is_same_v<C, char>) {
            sink.Put(NarrowChar(static_cast<char16_t>(s[i])));
        } else {
            sink.Put(WidenChar(static_cast<char>(s[i])));
        }
    }
    if (leftAlign) {
        sink.Fill(C(' '), pad);
    }
}

// The core formatter. Returns false for an invalid format.
template <class C>
bool FormatCore(Sink<C>& sink, const C* fmt, va_list ap)
{
    // Literal text goes straight to the sink, strings and characters go through PutString, and
    // numbers are rebuilt as a small narrow format in pf and printed by snprintf into tmp. A full
    // sink does not stop the parsing, so total stays right and a later format error is still
    // found. On false the sink may already hold output, which the caller must discard.
    constexpr bool kWideFormat = std::is_same_v<C, char16_t>;
    const C* p = fmt;
    while (*p != 0) {
        if (*p != C('%')) {
            sink.Put(*p++);
            continue;
        }
        ++p;
        if (*p == C('%')) {
            sink.Put(C('%'));
            ++p;
            continue;
        }
        // The conversion in printf form, handed to snprintf for numbers.
        char pf[32];
        // At most 8 characters are stored up to the end of the flags. Then come up to 3 for the
        // width, 4 for the precision, 3 for length and conversion and the NUL: 19 in all, within
        // the 32 of pf.
        size_t sl = 0;
        pf[sl++] = '%';
        bool leftAlign = false;
        while (*p == C('-') || *p == C('+') || *p == C(' ') || *p == C('0') || *p == C('#')) {
            if (*p == C('-')) {
                leftAlign = true;
            }
            if (sl < 8) {
                pf[sl++] = static_cast<char>(*p);
            }
            ++p;
        }
        int width = -1;
        if (*p == C('*')) {
            width = va_arg(ap, int);
            // As in printf, a negative '*' width means left alignment in its absolute value: -6
            // with the number 42 builds "%-6lld" and prints 42 followed by four spaces.
            if (width < 0) {
                leftAlign = true;
                if (sl < 8) {
                    pf[sl++] = '-';
                }
                // INT32_MIN has no positive counterpart in an int, so it is mapped to just above
                // the limit and refused by the next test.
                width = width == INT32_MIN ? kMaxFieldWidth + 1 : -width;
            }
            if (width > kMaxFieldWidth) {
                return false;
            }
            ++p;
        } else if (IsDigit(*p)) {
            if (!ReadCount(p, width)) {
                return false;
            }
        }
        int precision = -1;
        if (*p == C('.')) {
            ++p;
            if (*p == C('*')) {
                // A negative '*' precision counts as none given, because the code below applies a
                // precision only when it is 0 or more. Only the upper limit needs a test.
                precision = va_arg(ap, int);
                if (precision > kMaxFieldWidth) {
                    return false;
                }
                ++p;
            } else if (!ReadCount(p, precision)) {
                return false;
            }
        }
        Len len = Len::None;
        switch (*p) {
        case C('h'):
            ++p;
            len = Len::H;
            if (*p == C('h')) {
                ++p;
                len = Len::Hh;
            }
            break;
        case C('l'):
            ++p;
            len = Len::L;
            if (*p == C('l')) {
                ++p;
                len = Len::Ll;
            }
            break;
        case C('z'):
            ++p;
            len = Len::Z;
            break;
        case C('j'):
            ++p;
            len = Len::J;
            break;
        case C('t'):
            ++p;
            len = Len::T;
            break;
        case C('L'):
            ++p;
            len = Len::BigL;
            break;
        case C('I'):
            if (p[1] == C('6') && p[2] == C('4')) {
                p += 3;
                len = Len::I64;
            } else if (p[1] == C('3') && p[2] == C('2')) {
                p += 3;
            } else {
                return false;
            }
            break;
        default:
            break;
        }
        C conv = *p;
        if (conv == 0) {
            return false;
        }
        ++p;

        // Strings and characters.
        if (conv == C('s') || conv == C('S') || conv == C('c') || conv == C('C')) {
            // The l and h modifiers decide before the letter does, so %hS is narrow in either kind
            // of format. Other lengths, as in %zs, make the whole format invalid.
            bool upper = conv == C('S') || conv == C('C');
            bool wide;
            if (len == Len::L) {
                wide = true;
            } else if (len == Len::H) {
                wide = false;
            } else if (len == Len::None) {
                wide = kWideFormat ? !upper : upper;
            } else {
                return false;
            }
            if (conv == C('s') || conv == C('S')) {
                if (wide) {
                    PutString(sink, va_arg(ap, const char16_t*), leftAlign, width, precision);
                } else {
                    PutString(sink, va_arg(ap, const char*), leftAlign, width, precision);
                }
            } else {
                // A character argument arrives as int through the default promotions. It becomes a
                // one-character string so that PutString can pad and convert it; the precision is
                // passed as -1, so "%.0c" still prints it.
                int v = va_arg(ap, int);
                char16_t one[2] = {wide ? static_cast<char16_t>(v) : WidenChar(static_cast<char>(v)), 0};
                // PutString would take a NUL as the end of the string and print nothing for it, so
                // this case does its own padding.
                if (v == 0) {
                    // A NUL character is written as such (it ends the text for readers).
                    size_t pad = width > 1 ? static_cast<size_t>(width) - 1 : 0;
                    if (!leftAlign) {
                        sink.Fill(C(' '), pad);
                    }
                    sink.Put(C(0));
                    if (leftAlign) {
                        sink.Fill(C(' '), pad);
                    }
                } else {
                    PutString(sink, one, leftAlign, width, -1);
                }
            }
            continue;
        }
        if (conv == C('n')) {
            return false;
        }

        // Numbers through snprintf.
        if (width >= 0) {
            sl += static_cast<size_t>(std::snprintf(pf + sl, sizeof(pf) - sl, "%d", width));
        }
        if (precision >= 0) {
            sl += static_cast<size_t>(std::snprintf(pf + sl, sizeof(pf) - sl, ".%d", precision));
        }
        // Holds 1040 characters. The longest %f output of a double has a sign, 309 digits, the
        // point and 100 decimals, 411 in all; width and integer precision stop at 400.
        char tmp[kMaxFieldWidth + 2 * 320];
        int n = -1;
        switch (conv) {
        case C('d'):
        case C('i'): {
            long long v;
            // Each case must read the type the caller passed; the value is then widened so that
            // one "lld" conversion serves every length. signed char and short arrive promoted to
            // int and are cut back here: %hhd of 300 prints 44.
            switch (len) {
            case Len::None: v = va_arg(ap, int); break;
            case Len::Hh: v = static_cast<signed char>(va_arg(ap, int)); break;
            case Len::H: v = static_cast<short>(va_arg(ap, int)); break;
            case Len::L: v = va_arg(ap, long); break;
            case Len::Ll: v = va_arg(ap, long long); break;
            case Len::Z: v = static_cast<long long>(va_arg(ap, size_t)); break;
            case Len::J: v = static_cast<long long>(va_arg(ap, intmax_t)); break;
            case Len::T: v = static_cast<long long>(va_arg(ap, ptrdiff_t)); break;
            case Len::I64: v = static_cast<long long>(va_arg(ap, int64_t)); break;
            case Len::BigL: return false;
            }
            pf[sl++] = 'l';
            pf[sl++] = 'l';
            pf[sl++] = 'd';
            pf[sl] = 0;
            n = std::snprintf(tmp, sizeof(tmp), pf, v);
            break;
        }
        case C('u'):
        case C('x'):
        case C('X'):
        case C('o'): {
            unsigned long long v;
            // Same scheme as above, but through unsigned types, so widening adds zero bits instead
            // of copying the sign: %hhx of 0x1FF prints ff.
            switch (len) {
            case Len::None: v = va_arg(ap, unsigned int); break;
            case Len::Hh: v = static_cast<unsigned char>(va_arg(ap, unsigned int)); break;
            case Len::H: v = static_cast<unsigned short>(va_arg(ap, unsigned int)); break;
            case Len::L: v = va_arg(ap, unsigned long); break;
            case Len::Ll: v = va_arg(ap, unsigned long long); break;
            case Len::Z: v = va_arg(ap, size_t); break;
            case Len::J: v = static_cast<unsigned long long>(va_arg(ap, uintmax_t)); break;
            case Len::T: v = static_cast<unsigned long long>(va_arg(ap, ptrdiff_t)); break;
            case Len::I64: v = static_cast<unsigned long long>(va_arg(ap, uint64_t)); break;
            case Len::BigL: return false;
            }
            pf[sl++] = 'l';
            pf[sl++] = 'l';
            pf[sl++] = static_cast<char>(conv);
            pf[sl] = 0;
            n = std::snprintf(tmp, sizeof(tmp), pf, v);
            break;
        }
        case C('p'): {
            if (len != Len::None) {
                return false;
            }
            void* v = va_arg(ap, void*);
            pf[sl++] = 'p';
            pf[sl] = 0;
            n = std::snprintf(tmp, sizeof(tmp), pf, v);
            break;
        }
        case C('e'):
        case C('E'):
        case C('f'):
        case C('F'):
        case C('g'):
        case C('G'): {
            if (precision > kMaxFloatPrecision) {
                return false;
            }
            if (len == Len::BigL) {
                // Long double is narrowed to double: the extra range is never needed here.
                double v = static_cast<double>(va_arg(ap, long double));
                pf[sl++] = static_cast<char>(conv);
                pf[sl] = 0;
                n = std::snprintf(tmp, sizeof(tmp), pf, v);
            } else if (len == Len::None || len == Len::L) {
                // A float argument is promoted to double in the call, so %f and %lf read the same
                // type.
                double v = va_arg(ap, double);
                pf[sl++] = static_cast<char>(conv);
                pf[sl] = 0;
                n = std::snprintf(tmp, sizeof(tmp), pf, v);
            } else {
                return false;
            }
            break;
        }
        default:
            return false;
        }
        // snprintf returns the length it needed, so n at or above the size of tmp means cut
        // digits. That counts as a failure, not as truncation.
        if (n < 0 || static_cast<size_t>(n) >= sizeof(tmp)) {
            return false;
        }
        // The cast through unsigned char keeps a byte above 0x7F from being sign-extended in wide
        // output.
        for (int i = 0; i < n; ++i) {
            sink.Put(static_cast<C>(static_cast<unsigned char>(tmp[i])));
        }
    }
    return true;
}

// Turns the final sink state into the result. Truncated output is kept, but a format error clears
// what was already written. With size 4, "%d" of 12345 leaves "123" with len 3 and truncated set.
template <class C>
FmtResult FormatInto(C* buf, size_t size, const C* fmt, va_list ap)
{
    FmtResult r;
    if (buf == nullptr || size == 0 || fmt == nullptr) {
        r.failed = true;
        return r;
    }
    Sink<C> sink{buf, size};
    if (!FormatCore(sink, fmt, ap)) {
        buf[0] = 0;
        r.failed = true;
        return r;
    }
    buf[sink.pos] = 0;
    r.len = sink.pos;
    r.truncated = sink.truncated;
    return r;
}

// Formats into the space behind the present text. On an invalid format, FormatInto puts its NUL at
// the old end, so the earlier text survives and len is its length. A buffer without a NUL is
// reported as truncated, and the format is not processed at all.
template <class C>
FmtResult AppendFormatInto(C* buf, size_t size, const C* fmt, va_list ap)
{
    FmtResult r;
    if (buf == nullptr || size == 0 || fmt == nullptr) {
        r.failed = true;
        return r;
    }
    size_t len = BoundedLen(buf, size);
    if (len == size) {
        buf[size - 1] = 0;
        r.len = size - 1;
        r.truncated = true;
        return r;
    }
    r = FormatInto(buf + len, size - len, fmt, ap);
    r.len += len;
    return r;
}

}  // namespace

// ap still belongs to the caller, who must call va_end on it and needs a va_copy made beforehand
// to walk the arguments again.
FmtResult StrFormatV(char* buf, size_t size, const char* fmt, va_list ap)
{
    return FormatInto(buf, size, fmt, ap);
}

FmtResult StrFormatV(char16_t* buf, size_t size, const char16_t* fmt, va_list ap)
{
    return FormatInto(buf, size, fmt, ap);
}

FmtResult StrFormat(char* buf, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    FmtResult r = FormatInto(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

FmtResult StrFormat(char16_t* buf, size_t size, const char16_t* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    FmtResult r = FormatInto(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

FmtResult StrAppendFormat(char* buf, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    FmtResult r = AppendFormatInto(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

FmtResult StrAppendFormat(char16_t* buf, size_t size, const char16_t* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    FmtResult r = AppendFormatInto(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

// ---------------------------------------------------------------------------------------------------------------
// Code-page conversion

namespace {

// conv turns one character into exactly one, so a single index serves both sides. With size 4 and
// stop ';', "ab;cd" gives "ab" and returns 2; without a stop it gives "ab;", returns 3 and sets
// *truncated.
template <class D, class S, class Conv>
size_t ConvertBounded(D* dst, size_t size, const S* src, size_t count, S stop, bool* truncated, Conv conv)
{
    if (truncated != nullptr) {
        *truncated = false;
    }
    if (dst == nullptr || size == 0) {
        // Without a destination, *truncated is set only if at least one character would have been
        // converted. count is tested before src[0] is read.
        if (truncated != nullptr && src != nullptr && count > 0 && src[0] != 0 && src[0] != stop) {
            *truncated = true;
        }
        return 0;
    }
    size_t n = 0;
    if (src != nullptr) {
        while (n < count && src[n] != 0 && (stop == 0 || src[n] != stop)) {
            // Reached only while another character is waiting, so a source of exactly size - 1
            // characters is not reported as cut.
            if (n + 1 >= size) {
                if (truncated != nullptr) {
                    *truncated = true;
                }
                break;
            }
            dst[n] = conv(src[n]);
            ++n;
        }
    }
    dst[n] = 0;
    return n;
}

// Measures the text first, then allocates n + 1 characters and converts. An empty source, or one
// that starts with the stop character, still yields an allocation holding just the NUL, so nullptr
// stays distinct from an empty text.
template <class D, class S, class Conv>
std::unique_ptr<D[]> ConvertAlloc(const S* src, S stop, size_t* outLen, Conv conv)
{
    if (outLen != nullptr) {
        *outLen = 0;
    }
    if (src == nullptr) {
        return nullptr;
    }
    size_t n = 0;
    while (src[n] != 0 && (stop == 0 || src[n] != stop)) {
        ++n;
    }
    std::unique_ptr<D[]> out(new (std::nothrow) D[n + 1]);
    if (!out) {
        return nullptr;
    }
    for (size_t i = 0; i < n; ++i) {
        out[i] = conv(src[i]);
    }
    out[n] = 0;
    if (outLen != nullptr) {
        *outLen = n;
    }
    return out;
}

}  // namespace

size_t WideToNarrow(char* dst, size_t size, const char16_t* src, size_t count, char16_t stop, bool* truncated)
{
    return ConvertBounded(dst, size, src, count, stop, truncated, NarrowChar);
}

size_t NarrowToWide(char16_t* dst, size_t size, const char* src, size_t count, char stop, bool* truncated)
{
    return ConvertBounded(dst, size, src, count, stop, truncated, WidenChar);
}

std::unique_ptr<char[]> WideToNarrowAlloc(const char16_t* src, char16_t stop, size_t* outLen)
{
    return ConvertAlloc<char>(src, stop, outLen, NarrowChar);
}

std::unique_ptr<char16_t[]> NarrowToWideAlloc(const char* src, char stop, size_t* outLen)
{
    return ConvertAlloc<char16_t>(src, stop, outLen, WidenChar);
}

// ---------------------------------------------------------------------------------------------------------------
// CWideBuffer

CWideBuffer::~CWideBuffer()
{
    Free();
}

// other must be reset, or both destructors would delete the same storage. It ends as an empty
// buffer that can be filled again.
CWideBuffer::CWideBuffer(CWideBuffer&& other) noexcept
    : m_pData(other.m_pData), m_cchUsed(other.m_cchUsed), m_cchAlloc(other.m_cchAlloc)
{
    other.m_pData = nullptr;
    other.m_cchUsed = 0;
    other.m_cchAlloc = 0;
}

CWideBuffer& CWideBuffer::operator=(CWideBuffer&& other) noexcept
{
    // Without this test, a self-move would free the storage it is about to take over.
    if (this != &other) {
        Free();
        m_pData = other.m_pData;
        m_cchUsed = other.m_cchUsed;
        m_cchAlloc = other.m_cchAlloc;
        other.m_pData = nullptr;
        other.m_cchUsed = 0;
        other.m_cchAlloc = 0;
    }
    return *this;
}

// The appending methods call this before they write. After success m_pData is not null and has
// room for need + 1 characters, while text and length are unchanged; pointers from data() or
// c_str() may be stale. A buffer without storage asked for 100 doubles 64 to 128, since 101 are
// needed.
bool CWideBuffer::Grow(size_t need)
{
    // need + 1 would wrap to 0 and pass the capacity test below.
    if (need == SIZE_MAX) {
        return false;
    }
    if (need + 1 <= m_cchAlloc) {
        return true;
    }
    size_t alloc = m_cchAlloc < 64 ? 64 : m_cchAlloc;
    while (alloc < need + 1) {
        // Further doubling could overflow, so the exact size is used instead.
        if (alloc > SIZE_MAX / 4) {
            alloc = need + 1;
            break;
        }
        alloc *= 2;
    }
    // The old block is deleted only after the new one is filled, so a failed allocation changes
    // nothing.
    char16_t* p = new (std::nothrow) char16_t[alloc];
    if (p == nullptr) {
        return false;
    }
    // A buffer without storage has length 0, so memcpy is not called with its null m_pData.
    if (m_cchUsed > 0) {
        std::memcpy(p, m_pData, m_cchUsed * sizeof(char16_t));
    }
    p[m_cchUsed] = 0;
    delete[] m_pData;
    m_pData = p;
    m_cchAlloc = alloc;
    return true;
}

bool CWideBuffer::Reserve(size_t chars)
{
    return Grow(chars);
}

bool CWideBuffer::Append(const char16_t* text, size_t count)
{
    if (count == 0) {
        // Even with nothing to add, Grow makes sure that storage exists, so after success data()
        // points to terminated text.
        return Grow(m_cchUsed);
    }
    // The count test comes before the sum is formed, so m_cchUsed + count plus the terminator
    // cannot wrap.
    if (text == nullptr || count > SIZE_MAX - m_cchUsed - 1 || !Grow(m_cchUsed + count)) {
        return false;
    }
    std::memcpy(m_pData + m_cchUsed, text, count * sizeof(char16_t));
    m_cchUsed += count;
    m_pData[m_cchUsed] = 0;
    return true;
}

bool CWideBuffer::Append(const char16_t* text)
{
    if (text == nullptr) {
        return Grow(m_cchUsed);
    }
    return Append(text, WStrLen(text));
}

bool CWideBuffer::AppendChar(char16_t c)
{
    // A NUL passed here is stored as content and counts in length(), because the counted Append
    // does not look for an end.
    return Append(&c, 1);
}

bool CWideBuffer::AppendNarrow(const char* text)
{
    if (text == nullptr) {
        return Grow(m_cchUsed);
    }
    // Each byte widens to one character, so the byte length is also the number of places needed.
    size_t n = std::strlen(text);
    if (n > SIZE_MAX - m_cchUsed - 1 || !Grow(m_cchUsed + n)) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        m_pData[m_cchUsed + i] = WidenChar(text[i]);
    }
    m_cchUsed += n;
    m_pData[m_cchUsed] = 0;
    return true;
}

bool CWideBuffer::AppendFormat(const char16_t* fmt, ...)
{
    if (fmt == nullptr) {
        return false;
    }
    va_list ap;
    va_start(ap, fmt);
    // A va_list can be walked only once, so the measuring pass uses a copy and ap remains for the
    // writing pass.
    va_list count;
    va_copy(count, ap);
    // With a null buf the first pass only counts. It gives the length to reserve and finds an
    // invalid format before the buffer is touched.
    Sink<char16_t> counter{nullptr, 0};
    bool ok = FormatCore(counter, fmt, count);
    va_end(count);
    if (ok) {
        ok = Grow(m_cchUsed + counter.total);
    }
    if (ok) {
        // The sink starts on the old terminator and gets the remaining capacity, NUL included.
        // m_cchUsed moves on only when the whole output was written; otherwise the NUL stored
        // below puts the text back to its old end.
        Sink<char16_t> sink{m_pData + m_cchUsed, m_cchAlloc - m_cchUsed};
        ok = FormatCore(sink, fmt, ap) && !sink.truncated;
        if (ok) {
            m_cchUsed += sink.pos;
        }
        m_pData[m_cchUsed] = 0;
    }
    va_end(ap);
    return ok;
}

void CWideBuffer::Clear()
{
    m_cchUsed = 0;
    // A buffer without storage needs no NUL, since c_str() returns a static empty text for it.
    if (m_pData != nullptr) {
        m_pData[0] = 0;
    }
}

void CWideBuffer::Free()
{
    delete[] m_pData;
    m_pData = nullptr;
    m_cchUsed = 0;
    m_cchAlloc = 0;
}

std::unique_ptr<char16_t[]> CWideBuffer::Detach()
{
    // This tests the storage, not the length: after Clear the old block still exists and is handed
    // over whole, holding an empty text.
    if (m_pData == nullptr) {
        std::unique_ptr<char16_t[]> empty(new (std::nothrow) char16_t[1]);
        if (empty) {
            empty[0] = 0;
        }
        return empty;
    }
    // The array form of unique_ptr releases with delete[], which matches the new[] in Grow. The
    // members are reset so that the destructor does not delete the block again.
    std::unique_ptr<char16_t[]> out(m_pData);
    m_pData = nullptr;
    m_cchUsed = 0;
    m_cchAlloc = 0;
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Binary search

const void* BinarySearch(const void* key, const void* base, size_t count, size_t elemSize,
                         int (*cmp)(const void* key, const void* elem))
{
    if (base == nullptr || cmp == nullptr || elemSize == 0) {
        return nullptr;
    }
    const unsigned char* b = static_cast<const unsigned char*>(base);
    size_t lo = 0;
    size_t hi = count;
    // A match can lie only in [lo, hi). With five elements and the key at index 3, mid 2 is too
    // small and lo becomes 3, mid 4 is too large and hi becomes 4, then mid 3 matches. Among equal
    // elements the first one probed is returned, not necessarily the lowest.
    while (lo < hi) {
        // Adding half the distance to lo avoids the overflow that lo + hi could cause.
        size_t mid = lo + (hi - lo) / 2;
        const void* elem = b + mid * elemSize;
        int c = cmp(key, elem);
        if (c == 0) {
            return elem;
        }
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}
