// Byte-exact record building and reading.
#include "tools/rilctl/wire.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "tools/rilctl/rilhost.h"

namespace rilctl {

// Converts between field values and the raw bytes of a record, and between text arguments and
// numbers. A writer appends fields and its methods return the writer for chaining; a reader walks
// the same layout with m_pos, so fields must be read in the order and width they were written. A
// read past the end sets m_short and moves to the end instead of failing, so a caller can decode a
// whole record and check Short once. Address and ReadAddress are the matching pair for phone
// numbers.
RecordWriter& RecordWriter::Dword(DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        m_data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return *this;
}

RecordWriter& RecordWriter::Narrow(const std::string& text, size_t width)
{
    if (width == 0) {
        return *this;
    }
    // The early return above keeps width - 1 from wrapping. At least one zero always follows: ABCD
    // in width 4 gives ABC and a NUL.
    size_t n = std::min(text.size(), width - 1);
    m_data.insert(m_data.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    m_data.insert(m_data.end(), width - n, 0);
    return *this;
}

RecordWriter& RecordWriter::Wide(const std::string& utf8, size_t chars)
{
    if (chars == 0) {
        return *this;
    }
    std::u16string wide = rilhost::Utf8ToUtf16(utf8);
    size_t n = std::min(wide.size(), chars - 1);
    for (size_t i = 0; i < chars; ++i) {
        char16_t c = i < n ? wide[i] : 0;
        m_data.push_back(static_cast<uint8_t>(c & 0xFF));
        m_data.push_back(static_cast<uint8_t>(c >> 8));
    }
    return *this;
}

RecordWriter& RecordWriter::Bytes(const std::vector<uint8_t>& bytes)
{
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    return *this;
}

RecordWriter& RecordWriter::Zeros(size_t count)
{
    m_data.insert(m_data.end(), count, 0);
    return *this;
}

RecordWriter& RecordWriter::Address(const std::string& number)
{
    // Four 32-bit fields and 256 wide characters: 16 + 512 bytes.
    constexpr DWORD kSize = 528;
    if (number.empty()) {
        Dword(kSize).Dword(0).Dword(0).Dword(0).Zeros(512);
        return *this;
    }
    bool international = number[0] == '+';
    std::string digits = international ? number.substr(1) : number;
    // type, numbering plan and address valid; international or unknown type, telephone plan
    Dword(kSize).Dword(0x7).Dword(international ? 1 : 0).Dword(1).Wide(digits, 256);
    return *this;
}

DWORD RecordReader::Dword()
{
    // With three bytes left nothing is decoded: the result is 0 and the rest is given up, so later
    // fields cannot be read from a shifted position.
    if (m_pos + 4 > m_size) {
        m_short = true;
        m_pos = m_size;
        return 0;
    }
    DWORD v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<DWORD>(m_data[m_pos + i]) << (8 * i);
    }
    m_pos += 4;
    return v;
}

std::string RecordReader::Narrow(size_t width)
{
    std::string out;
    size_t end = std::min(m_pos + width, m_size);
    if (m_pos + width > m_size) {
        m_short = true;
    }
    // The text ends at the first NUL, but m_pos moves over the whole width so the next field
    // starts in the right place.
    for (size_t i = m_pos; i < end && m_data[i] != 0; ++i) {
        out += static_cast<char>(m_data[i]);
    }
    m_pos = end;
    return out;
}

std::string RecordReader::Wide(size_t chars)
{
    std::u16string wide;
    // Counts whole characters; the subtraction relies on m_pos never passing m_size.
    size_t avail = (m_size - m_pos) / 2;
    if (chars > avail) {
        m_short = true;
    }
    size_t n = std::min(chars, avail);
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<char16_t>(m_data[m_pos + 2 * i] | (m_data[m_pos + 2 * i + 1] << 8));
        if (c == 0) {
            break;
        }
        wide += c;
    }
    m_pos = std::min(m_pos + 2 * chars, m_size);
    return rilhost::Utf16ToUtf8(wide.c_str(), wide.size());
}

void RecordReader::Skip(size_t bytes)
{
    if (m_pos + bytes > m_size) {
        m_short = true;
        m_pos = m_size;
        return;
    }
    m_pos += bytes;
}

AddressText ReadAddress(RecordReader& r)
{
    AddressText a;
    r.Dword();  // size
    DWORD params = r.Dword();
    a.type = r.Dword();
    a.numPlan = r.Dword();
    std::string text = r.Wide(256);
    a.valid = (params & 0x4) != 0;
    if (a.valid) {
        // Restores the plus that Address removed: type 1 with 4930 gives +4930. A text that
        // already has one is not given a second, and without the type-valid bit it stays as
        // stored.
        a.number = ((params & 0x1) != 0 && a.type == 1 && (text.empty() || text[0] != '+')) ? "+" + text : text;
    }
    return a;
}

std::string ToHex(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xF];
    }
    return out;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    // The first digit of a pair waiting for its second, or -1; one still waiting at the end means
    // an odd count.
    int high = -1;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    return high < 0;
}

bool ParseNumber(const std::string& text, DWORD& value)
{
    // strtoull would skip leading blanks and accept a sign, turning -1 into a huge value, so these
    // are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // Base 10 rather than 0 keeps a leading zero from meaning octal: 010 is 10.
    int base = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != 0 || v > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<DWORD>(v);
    return true;
}

bool ParseSigned(const std::string& text, int32_t& value)
{
    if (text.empty()) {
        return false;
    }
    if (text[0] == '-') {
        DWORD magnitude = 0;
        if (!ParseNumber(text.substr(1), magnitude) || magnitude > 0x80000000u) {
            return false;
        }
        // Negating in 64 bits lets 0x80000000 become -2147483648 without overflow.
        value = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
        return true;
    }
    DWORD v = 0;
    if (!ParseNumber(text, v) || v > 0x7FFFFFFFu) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace rilctl
