// GSM 7-bit default alphabet, hexadecimal text, UCS2-as-hexadecimal and UTF-8 conversions.
#include "messaging/textenc.h"

#include <algorithm>
#include <array>

namespace {

// Septet -> wide character. The escape septet 0x1B shows as a space: the extension table is not used.
constexpr std::array<char16_t, 128> kGsmToUnicode = {
    u'@',    u'\u00A3', u'$',     u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',  // 0x00
    u'\u00F2', u'\u00C7', u'\n',  u'\u00D8', u'\u00F8', u'\r',    u'\u00C5', u'\u00E5',  // 0x08
    u'\u0394', u'_',    u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',  // 0x10
    u'\u03A3', u'\u0398', u'\u039E', u' ',   u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',  // 0x18
    u' ', u'!', u'"', u'#', u'\u00A4', u'%', u'&', u'\'',                                  // 0x20
    u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',                                        // 0x28
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7',                                        // 0x30
    u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',                                        // 0x38
    u'\u00A1', u'A', u'B', u'C', u'D', u'E', u'F', u'G',                                   // 0x40
    u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',                                        // 0x48
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W',                                        // 0x50
    u'X', u'Y', u'Z', u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',               // 0x58
    u'\u00BF', u'a', u'b', u'c', u'd', u'e', u'f', u'g',                                   // 0x60
    u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',                                        // 0x68
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w',                                        // 0x70
    u'x', u'y', u'z', u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',               // 0x78
};

// One row of the reverse alphabet. GsmFromUnicode bisects on wc alone, so wc must be unique and
// the rows must ascend by it; several characters may share one septet.
struct ReverseEntry {
    char16_t wc;
    uint8_t septet;
};

// Wide character -> septet for every character that does not map to its own code: the exact inverses of the
// alphabet's non-ASCII positions and fallbacks for accented Latin letters the alphabet lacks. Sorted by wc.
constexpr ReverseEntry kUnicodeToGsm[] = {
    {u'$', 0x02},      {u'@', 0x00},      {u'_', 0x11},      {u'\u00A1', 0x40}, {u'\u00A3', 0x01},
    {u'\u00A4', 0x24}, {u'\u00A5', 0x03}, {u'\u00A7', 0x5F}, {u'\u00BF', 0x60}, {u'\u00C0', 0x41},
    {u'\u00C1', 0x41}, {u'\u00C2', 0x41}, {u'\u00C3', 0x41}, {u'\u00C4', 0x5B}, {u'\u00C5', 0x0E},
    {u'\u00C6', 0x1C}, {u'\u00C7', 0x09}, {u'\u00C8', 0x45}, {u'\u00C9', 0x1F}, {u'\u00CA', 0x45},
    {u'\u00CB', 0x45}, {u'\u00CC', 0x49}, {u'\u00CD', 0x49}, {u'\u00CE', 0x49}, {u'\u00CF', 0x49},
    {u'\u00D1', 0x5D}, {u'\u00D2', 0x4F}, {u'\u00D3', 0x4F}, {u'\u00D4', 0x4F}, {u'\u00D5', 0x4F},
    {u'\u00D6', 0x5C}, {u'\u00D8', 0x0B}, {u'\u00D9', 0x55}, {u'\u00DA', 0x55}, {u'\u00DB', 0x55},
    {u'\u00DC', 0x5E}, {u'\u00DD', 0x59}, {u'\u00DF', 0x1E}, {u'\u00E0', 0x7F}, {u'\u00E1', 0x61},
    {u'\u00E2', 0x61}, {u'\u00E3', 0x61}, {u'\u00E4', 0x7B}, {u'\u00E5', 0x0F}, {u'\u00E6', 0x1D},
    {u'\u00E7', 0x09}, {u'\u00E8', 0x04}, {u'\u00E9', 0x05}, {u'\u00EA', 0x65}, {u'\u00EB', 0x65},
    {u'\u00EC', 0x07}, {u'\u00ED', 0x69}, {u'\u00EE', 0x69}, {u'\u00EF', 0x69}, {u'\u00F1', 0x7D},
    {u'\u00F2', 0x08}, {u'\u00F3', 0x6F}, {u'\u00F4', 0x6F}, {u'\u00F5', 0x6F}, {u'\u00F6', 0x7C},
    {u'\u00F8', 0x0C}, {u'\u00F9', 0x06}, {u'\u00FA', 0x75}, {u'\u00FB', 0x75}, {u'\u00FC', 0x7E},
    {u'\u00FD', 0x79}, {u'\u00FF', 0x79}, {u'\u0393', 0x13}, {u'\u0394', 0x10}, {u'\u0398', 0x19},
    {u'\u039B', 0x14}, {u'\u039E', 0x1A}, {u'\u03A0', 0x16}, {u'\u03A3', 0x18}, {u'\u03A6', 0x12},
    {u'\u03A8', 0x17}, {u'\u03A9', 0x15},
};
// Pins the row count so that a row dropped or added by accident stops the build. Change the number
// together with the table.
static_assert(std::size(kUnicodeToGsm) == 77);

// Runs at compile time only. The comparison is >= rather than >, so a repeated character is
// rejected as well as a misplaced one; with a duplicate, lower_bound would settle on the first row
// and the second could never be reached.
constexpr bool ReverseTableSorted()
{
    for (size_t i = 1; i < std::size(kUnicodeToGsm); ++i) {
        if (kUnicodeToGsm[i - 1].wc >= kUnicodeToGsm[i].wc) {
            return false;
        }
    }
    return true;
}
static_assert(ReverseTableSorted(), "the reverse table is searched by bisection");

// Tells which characters have the same code in ASCII and in the GSM alphabet, which lets
// GsmFromUnicode skip the table for ordinary text. The ranges leave out '$', '@' and '_' on
// purpose: septet 0x24 is the currency sign, 0x40 the inverted exclamation mark and 0x5F the
// section sign, so those three characters go through kUnicodeToGsm.
constexpr bool MapsToItself(char16_t wc)
{
    return wc == u'\n' || wc == u'\r' || (wc >= u' ' && wc <= u'#') || (wc >= u'%' && wc <= u'?') ||
           (wc >= u'A' && wc <= u'Z') || (wc >= u'a' && wc <= u'z');
}

inline uint8_t SeptetOrQuestionMark(char16_t wc)
{
    // 0x3F is '?' in both alphabets. GsmFromUnicode leaves its output alone when it finds no
    // mapping, so this preset value is the substitute; '[' for instance is packed as '?'. One
    // character in always gives one septet out.
    uint8_t s = 0x3F;
    GsmFromUnicode(wc, s);
    return s;
}

// Bit-accumulating packer shared by the character and the raw-septet paths. Returns the octets written; sets
// complete when every septet was packed.
template <typename SeptetAt>
size_t PackWith(SeptetAt septetAt, size_t count, uint8_t* out, size_t cap, bool& complete)
{
    // Septets enter above the bits still waiting and octets leave from the bottom. At most 7 bits
    // wait when a new septet arrives, so the accumulator never holds more than 14. Example: "he"
    // is 0x68, 0x65; the accumulator becomes 0x68 | 0x65 << 7 = 0x32E8, octet 0xE8 is written, and
    // the six bits left give 0x32.
    uint32_t acc = 0;
    int bits = 0;
    size_t o = 0;
    complete = false;
    for (size_t i = 0; i < count; ++i) {
        acc |= static_cast<uint32_t>(septetAt(i) & 0x7F) << bits;
        bits += 7;
        while (bits >= 8) {
            // Capacity is tested before each write, so a short buffer receives a valid prefix. The
            // early return leaves complete false, which tells PackText that the last octet written
            // is not the end of the text.
            if (o >= cap) {
                return o;
            }
            out[o++] = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    // The last octet carries the leftover bits at its low end, with zeros above them.
    if (bits > 0) {
        if (o >= cap) {
            return o;
        }
        out[o++] = static_cast<uint8_t>(acc);
    }
    complete = true;
    return o;
}

// Unpacker over an octet accessor; never asks for an octet at or beyond len.
template <typename OctetAt, typename Emit>
size_t UnpackWith(OctetAt octetAt, size_t len, size_t maxSeptets, Emit emit)
{
    size_t n = 0;
    // p is the bit position of the next septet, split into octet idx and shift k. With k of 0 or 1
    // the septet lies within one octet; from 2 on its upper bits come from the next octet.
    // Example: p = 14 gives idx 1 and k 6, so two bits come from octet 1 and five from octet 2.
    for (size_t p = 0; n < maxSeptets; p += 7) {
        const size_t idx = p / 8;
        const unsigned k = static_cast<unsigned>(p % 8);
        if (idx >= len) {
            break;
        }
        unsigned s = static_cast<unsigned>(octetAt(idx)) >> k;
        if (k > 1) {
            // A septet whose second half lies beyond the input is dropped, not completed with
            // zeros. The result is at most len * 8 / 7 septets, rounded down: 7 octets yield 8.
            // Seven packed septets also fill 7 octets, so only maxSeptets can keep the padding
            // from being emitted as an eighth septet.
            if (idx + 1 >= len) {
                break;
            }
            s |= static_cast<unsigned>(octetAt(idx + 1)) << (8 - k);
        }
        emit(n++, static_cast<uint8_t>(s & 0x7F));
    }
    return n;
}

// Packs wide text as septets with the alphabet's fill rules.
size_t PackText(const char16_t* text, size_t count, uint8_t* out, size_t cap)
{
    bool complete = false;
    size_t o = PackWith([text](size_t i) { return SeptetOrQuestionMark(text[i]); }, count, out, cap, complete);
    // A truncated result gets no fill, since its last octet is in mid-text. The test for zero
    // octets protects the out[o - 1] reads below.
    if (!complete || o == 0) {
        return o;
    }
    // Seven septets are 49 bits, so the seventh octet holds one data bit in bit 0 and seven spare
    // ones. CR shifted above that bit is 0x0D << 1 = 0x1A. Without it the spare zeros would unpack
    // as septet 0, which is '@'.
    if (count % 8 == 7 && (out[o - 1] & 0xFE) == 0) {
        // Seven spare bits at the end: a CR there reads as padding, not as an '@'.
        out[o - 1] = static_cast<uint8_t>((out[o - 1] & 1) | 0x1A);
    } else if (count % 8 == 0 && out[o - 1] == 0x1A && o < cap) {
        // A final CR on an octet boundary is followed by one more CR so it is not taken as padding.
        out[o++] = 0x0D;
    }
    return o;
}

// Lets DecodeText refuse bad hexadecimal before it writes any output. An empty text passes, and so
// does an odd length, whose last digit is checked here but not used by the decoding.
bool AllHex(const uint8_t* in, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        if (HexDigitValue(static_cast<char>(in[i])) < 0) {
            return false;
        }
    }
    return true;
}

// Needs digits already checked by AllHex: the -1 that HexDigitValue returns for other characters
// is not tested here and would corrupt the octet. The index counts octets, not characters.
inline uint8_t HexPairAt(const uint8_t* in, size_t octet)
{
    return static_cast<uint8_t>((HexDigitValue(static_cast<char>(in[2 * octet])) << 4) |
                                HexDigitValue(static_cast<char>(in[2 * octet + 1])));
}

// Expands the first n octets of buf into 2n hexadecimal characters in place (buf must hold 2n).
void ExpandHexInPlace(uint8_t* buf, size_t n)
{
    // Going backwards is essential. Octet i lands on positions 2i and 2i + 1, which are never
    // below i, so octets not yet read stay intact; going forwards, expanding octet 0 would
    // overwrite octet 1. The octet is copied to b first because at i = 0 source and target
    // coincide.
    for (size_t i = n; i-- > 0;) {
        const uint8_t b = buf[i];
        buf[2 * i] = static_cast<uint8_t>(kHexDigits[b >> 4]);
        buf[2 * i + 1] = static_cast<uint8_t>(kHexDigits[b & 0x0F]);
    }
}

// All or nothing, unlike the GSM and UCS2 encoders, which cut the text to the capacity: when a
// character does not fit the result is false and outLen is not set, though earlier characters are
// already in out. Since o never exceeds cap, cap - o cannot wrap. Example: U+20AC becomes E2 82
// AC.
bool EncodeUtf8(const char16_t* text, size_t count, uint8_t* out, size_t cap, size_t& outLen)
{
    size_t o = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = text[i];
        if (c < 0x80) {
            if (cap - o < 1) {
                return false;
            }
            out[o++] = static_cast<uint8_t>(c);
        } else if (c < 0x800) {
            if (cap - o < 2) {
                return false;
            }
            out[o++] = static_cast<uint8_t>(0xC0 | (c >> 6));
            out[o++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else {
            if (cap - o < 3) {
                return false;
            }
            out[o++] = static_cast<uint8_t>(0xE0 | (c >> 12));
            out[o++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
    }
    outLen = o;
    return true;
}

// Running out of output space is a success with a shortened result, while a malformed sequence
// fails the whole call and leaves outCount unset. Characters decoded before the fault may already
// be in out.
bool DecodeUtf8(const uint8_t* in, size_t len, char16_t* out, size_t cap, size_t& outCount)
{
    size_t n = 0;
    size_t i = 0;
    while (i < len && n < cap) {
        const uint8_t lead = in[i];
        size_t extra;
        uint32_t c;
        if (lead < 0x80) {
            extra = 0;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
        } else {
            // Reached by a continuation octet in lead position and by leads of 0xF0 and above,
            // whose sequences would not fit a single char16_t.
            return false;
        }
        // i is below len here, so the subtraction cannot wrap. The check keeps the continuation
        // loop inside the input when the text ends in mid-sequence.
        if (len - i - 1 < extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t cont = in[i + k];
            if ((cont & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation octet adds six bits. For E2 82 AC, c goes from 0x02 to 0x82 to
            // 0x20AC.
            c = (c << 6) | (cont & 0x3F);
        }
        out[n++] = static_cast<char16_t>(c);
        i += 1 + extra;
    }
    outCount = n;
    return true;
}

}  // namespace

// On false septet keeps its previous value, which SeptetOrQuestionMark depends on. The fallback
// rows make the mapping lossy: U+00C0 becomes 0x41 and reads back as 'A'.
bool GsmFromUnicode(char16_t wc, uint8_t& septet)
{
    if (MapsToItself(wc)) {
        septet = static_cast<uint8_t>(wc);
        return true;
    }
    const auto* end = std::end(kUnicodeToGsm);
    const auto* it = std::lower_bound(std::begin(kUnicodeToGsm), end, wc,
                                      [](const ReverseEntry& e, char16_t key) { return e.wc < key; });
    if (it == end || it->wc != wc) {
        return false;
    }
    septet = it->septet;
    return true;
}

char16_t UnicodeFromGsm(uint8_t septet)
{
    // The mask keeps the index inside the 128-entry table whatever the caller passes, so an octet
    // with its top bit set is read as if that bit were clear.
    return kGsmToUnicode[septet & 0x7F];
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Stops quietly at the first pair that is not hexadecimal, at a lone last digit or at a full
// buffer, so the returned count is the only sign of a short conversion: "4142Z3" gives 2 octets.
size_t HexToBytes(const char* hex, size_t len, uint8_t* out, size_t cap)
{
    size_t n = 0;
    for (size_t i = 0; i + 2 <= len && n < cap; i += 2) {
        const int hi = HexDigitValue(hex[i]);
        const int lo = HexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            break;
        }
        out[n++] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return n;
}

size_t BytesToHex(const uint8_t* bytes, size_t count, char* out, size_t cap)
{
    if (cap == 0) {
        return 0;
    }
    // One character is held back for a terminator that this function does not write itself;
    // BytesToHexTerminated relies on that place. A capacity of 5 or 6 allows 2 pairs. The zero
    // test above keeps cap - 1 from wrapping.
    const size_t pairs = std::min(count, (cap - 1) / 2);
    for (size_t i = 0; i < pairs; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    return 2 * pairs;
}

size_t BytesToHexTerminated(const uint8_t* bytes, size_t count, char* out, size_t cap)
{
    if (cap == 0) {
        return 0;
    }
    // Too small a buffer yields an empty string rather than a shortened one. Dividing the capacity
    // instead of doubling count avoids overflow. A return of 0 can also mean an empty input.
    if (count > (cap - 1) / 2) {
        out[0] = '\0';
        return 0;
    }
    const size_t n = BytesToHex(bytes, count, out, cap);
    out[n] = '\0';
    return n;
}

// Packs septets as they stand, without the CR fill that PackText applies. The complete flag is
// discarded, so a caller has to size out for (count * 7 + 7) / 8 octets to be sure nothing is cut.
size_t PackSeptets(const uint8_t* septets, size_t count, uint8_t* out, size_t cap)
{
    bool complete = false;
    return PackWith([septets](size_t i) { return septets[i]; }, count, out, cap, complete);
}

// out must have room for maxSeptets. Pass the real septet count there when it is known, because
// padding bits are otherwise returned as a septet.
size_t UnpackSeptets(const uint8_t* in, size_t len, uint8_t* out, size_t maxSeptets)
{
    return UnpackWith([in](size_t i) { return in[i]; }, len, maxSeptets,
                      [out](size_t i, uint8_t s) { out[i] = s; });
}

// True does not mean that the whole text was encoded: apart from UTF-8, the kinds cut it to the
// capacity, and outLen tells how much was produced. No kind writes a terminator. On false outLen
// is left unset.
bool EncodeText(TextKind kind, const char16_t* text, size_t count, uint8_t* out, size_t cap, size_t& outLen)
{
    if (count > 0 && text == nullptr) {
        return false;
    }
    if (cap > 0 && out == nullptr) {
        return false;
    }
    switch (kind) {
    case TextKind::GsmPacked:
        outLen = PackText(text, count, out, cap);
        return true;
    case TextKind::GsmUnpacked: {
        const size_t n = std::min(count, cap);
        for (size_t i = 0; i < n; ++i) {
            out[i] = SeptetOrQuestionMark(text[i]);
        }
        outLen = n;
        return true;
    }
    case TextKind::GsmPackedHex:
    case TextKind::GsmUnpackedHex: {
        // The octets are built at the start of the output and widened to hexadecimal in place, back to front.
        if (cap < 3) {
            outLen = 0;
            return true;
        }
        // From a capacity of 3 on, this working limit never exceeds cap, so the octets fit in out
        // before they are widened. It is larger than the number of pairs that can be shown, and
        // the surplus is cut below: a capacity of 9 allows 5 octets here, but 4 pairs, or 8
        // characters.
        const size_t work = cap / 2 + 1;
        size_t octets = 0;
        if (kind == TextKind::GsmPackedHex) {
            octets = PackText(text, count, out, work);
        } else {
            octets = std::min(count, work);
            for (size_t i = 0; i < octets; ++i) {
                out[i] = SeptetOrQuestionMark(text[i]);
            }
        }
        const size_t pairs = std::min(octets, (cap - 1) / 2);
        ExpandHexInPlace(out, pairs);
        outLen = 2 * pairs;
        return true;
    }
    case TextKind::Ucs2Hex: {
        // Only whole groups of four digits are written, most significant first, and here the
        // entire capacity may be used, with no place kept for a terminator.
        const size_t n = std::min(count, cap / 4);
        for (size_t i = 0; i < n; ++i) {
            const char16_t c = text[i];
            out[4 * i] = static_cast<uint8_t>(kHexDigits[(c >> 12) & 0x0F]);
            out[4 * i + 1] = static_cast<uint8_t>(kHexDigits[(c >> 8) & 0x0F]);
            out[4 * i + 2] = static_cast<uint8_t>(kHexDigits[(c >> 4) & 0x0F]);
            out[4 * i + 3] = static_cast<uint8_t>(kHexDigits[c & 0x0F]);
        }
        outLen = 4 * n;
        return true;
    }
    case TextKind::Utf8:
        return EncodeUtf8(text, count, out, cap, outLen);
    }
    return false;
}

// Output beyond cap is dropped and still counts as success. For the hexadecimal kinds a single bad
// digit fails the call before out is touched.
bool DecodeText(TextKind kind, const uint8_t* in, size_t len, char16_t* out, size_t cap, size_t& outCount)
{
    if (len > 0 && in == nullptr) {
        return false;
    }
    if (cap > 0 && out == nullptr) {
        return false;
    }
    auto emit = [out](size_t i, uint8_t s) { out[i] = UnicodeFromGsm(s); };
    switch (kind) {
    case TextKind::GsmPacked:
        // cap doubles as the septet limit, so a caller that knows the message length must pass it
        // as cap to keep padding out of the text.
        outCount = UnpackWith([in](size_t i) { return in[i]; }, len, cap, emit);
        return true;
    case TextKind::GsmPackedHex:
        if (!AllHex(in, len)) {
            return false;
        }
        outCount = UnpackWith([in](size_t i) { return HexPairAt(in, i); }, len / 2, cap, emit);
        return true;
    case TextKind::GsmUnpacked: {
        size_t n = 0;
        // An octet with its top bit set is no septet and ends the text there; the call still
        // succeeds with the characters before it.
        while (n < len && n < cap && in[n] < 0x80) {
            out[n] = UnicodeFromGsm(in[n]);
            ++n;
        }
        outCount = n;
        return true;
    }
    case TextKind::GsmUnpackedHex: {
        if (!AllHex(in, len)) {
            return false;
        }
        size_t n = 0;
        while (n < len / 2 && n < cap) {
            const uint8_t b = HexPairAt(in, n);
            if (b >= 0x80) {
                break;
            }
            out[n++] = UnicodeFromGsm(b);
        }
        outCount = n;
        return true;
    }
    case TextKind::Ucs2Hex: {
        if (!AllHex(in, len)) {
            return false;
        }
        // A last group of fewer than four digits is ignored: "00410" decodes to the single
        // character 'A'.
        const size_t n = std::min(len / 4, cap);
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<char16_t>((HexPairAt(in, 2 * i) << 8) | HexPairAt(in, 2 * i + 1));
        }
        outCount = n;
        return true;
    }
    case TextKind::Utf8:
        return DecodeUtf8(in, len, out, cap, outCount);
    }
    return false;
}
