// Character conversions between the driver's 16-bit wide text and the octet forms the modem and the SIM use:
// the GSM 7-bit default alphabet (packed and one septet per octet), hexadecimal text, UCS2 as hexadecimal text
// and UTF-8.
//
// Every function is stateless, thread-safe, allocates nothing and works on caller-supplied buffers; nothing is
// ever written beyond the capacity given. No function writes a terminating NUL unless its comment says so.
//
// Alphabet notes:
// - The default-alphabet table maps the 128 septets to wide characters; septet 0x1B (the escape to the
//   extension table) decodes as a space, and extension characters ('[', '\\', ']', '^', '{', '|', '}', '~',
//   '\u20AC') have no septet: encoders write '?' for them.
// - The reverse direction maps LF, CR, ' '..'#', '%'..'?', 'A'..'Z' and 'a'..'z' to themselves and everything
//   else through a table sorted by wide character: the exact inverses of the alphabet's non-ASCII positions plus
//   fallbacks for accented Latin letters the alphabet lacks ('\u00C0' -> 'A', '\u00E7' -> septet 0x09, ...).
#pragma once

#include <cstddef>
#include <cstdint>

// Octet forms used by EncodeText and DecodeText. Lengths of the hexadecimal kinds count characters.
enum class TextKind : uint32_t {
    GsmPacked = 0,       // GSM default alphabet, septets packed into octets (first septet in the low bits)
    GsmPackedHex = 1,    // GsmPacked written as hexadecimal text
    GsmUnpacked = 2,     // GSM default alphabet, one septet per octet
    GsmUnpackedHex = 3,  // GsmUnpacked written as hexadecimal text
    Ucs2Hex = 4,         // UCS2, each character as four hexadecimal digits, most significant first
    Utf8 = 5,            // UTF-8 (one to three octets per 16-bit unit)
};

// The septet that the character maps to. Fails (septet left unchanged) for a character the default alphabet
// cannot represent, even by fallback.
bool GsmFromUnicode(char16_t wc, uint8_t& septet);

// The wide character of a septet (bit 7 is ignored, so any octet indexes the 128-entry table safely).
char16_t UnicodeFromGsm(uint8_t septet);

// Value of one hexadecimal digit ('0'-'9', 'A'-'F', 'a'-'f'), or -1.
int HexDigitValue(char c);

// Upper-case digits used by every hexadecimal writer.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// Converts pairs of hexadecimal digits into octets while at least two characters and one octet of room remain.
// Stops at the first pair that is not two hexadecimal digits; a trailing odd digit is ignored. Returns the
// number of octets written.
size_t HexToBytes(const char* hex, size_t len, uint8_t* out, size_t cap);

// Writes each octet as two upper-case hexadecimal digits while room for a pair remains before the last
// character of the buffer (at most (cap - 1) / 2 pairs). Writes no terminator. Returns the characters written.
size_t BytesToHex(const uint8_t* bytes, size_t count, char* out, size_t cap);

// Terminated form: writes all 2 * count digits and a NUL and returns 2 * count. When cap < 2 * count + 1 it
// writes an empty string (if cap > 0) and returns 0, so a caller never sends a truncated hexadecimal field.
size_t BytesToHexTerminated(const uint8_t* bytes, size_t count, char* out, size_t cap);

// Encodes count wide characters into out (capacity cap octets, or characters for the hexadecimal kinds) and
// stores the output length in outLen.
// - GSM kinds never fail on a character: one without a septet becomes '?'. They stop silently when the output
//   is full. Packed output follows the fill rules of the alphabet: 7 characters mod 8 put CR in the spare top
//   bits of the last octet; when count mod 8 is 0 and the last octet is 0x1A, one 0x0D octet is appended if it
//   fits.
// - GsmUnpacked reports the octets it actually wrote (min(count, cap)).
// - Ucs2Hex writes four digits per character while four characters of room remain.
// - Utf8 fails when the output runs out before the text ends.
// A kind outside the enumeration fails.
bool EncodeText(TextKind kind, const char16_t* text, size_t count, uint8_t* out, size_t cap, size_t& outLen);
inline bool EncodeText(TextKind kind, const char16_t* text, size_t count, char* out, size_t cap, size_t& outLen)
{
    return EncodeText(kind, text, count, reinterpret_cast<uint8_t*>(out), cap, outLen);
}

// Decodes len octets (characters for the hexadecimal kinds) into at most cap wide characters and stores the
// character count in outCount.
// - GsmPacked produces a septet for every 7 bits of input (after every seventh octet one more), stopping when the
//   input ends or cap is reached: callers bound cap by the septet count they expect.
// - GsmUnpacked ends successfully at the first octet of 0x80 or above.
// - The hexadecimal kinds fail on any character that is not a hexadecimal digit ('a'-'f' accepted); a trailing
//   odd digit (kinds 1 and 3) or an incomplete group of four (kind 4) is ignored.
// - Utf8 accepts one-, two- and three-octet forms; another lead octet, a continuation octet without the 10
//   prefix, or a sequence cut off by the end of the input fails. A full output ends decoding successfully.
bool DecodeText(TextKind kind, const uint8_t* in, size_t len, char16_t* out, size_t cap, size_t& outCount);
inline bool DecodeText(TextKind kind, const char* in, size_t len, char16_t* out, size_t cap, size_t& outCount)
{
    return DecodeText(kind, reinterpret_cast<const uint8_t*>(in), len, out, cap, outCount);
}

// Packs count septets (values 0..0x7F, taken as they are, no character mapping) into out, first septet in the
// low bits of the first octet, with no fill rule. Returns the octets written: ceil(7 * count / 8), or fewer when
// cap is reached. Used for message content the codec carries already packed.
size_t PackSeptets(const uint8_t* septets, size_t count, uint8_t* out, size_t cap);

// Unpacks up to maxSeptets septets from len packed octets into out (no character mapping). Returns the septets
// written; never reads beyond len octets.
size_t UnpackSeptets(const uint8_t* in, size_t len, uint8_t* out, size_t maxSeptets);
