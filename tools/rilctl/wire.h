// Byte-exact building and reading of the driver's client records: little-endian 32-bit fields, narrow texts of
// a fixed width (NUL-terminated and zero-filled) and 16-bit wide texts of a fixed width in characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ril/types.h"

namespace rilctl {

// Appends fields in order; the record is the byte sequence built so far.
class RecordWriter {
public:
    RecordWriter& Dword(DWORD value);
    // `width` bytes: the text (cut to width - 1 bytes) and zeros behind it.
    RecordWriter& Narrow(const std::string& text, size_t width);
    // `chars` 16-bit characters: the UTF-8 text as UTF-16 (cut to chars - 1) and zeros behind it.
    RecordWriter& Wide(const std::string& utf8, size_t chars);
    RecordWriter& Bytes(const std::vector<uint8_t>& bytes);
    RecordWriter& Zeros(size_t count);
    // The platform address record (528 bytes) of a number: "+" makes it international (the "+" itself is
    // not stored), an empty number gives an empty record with no valid field.
    RecordWriter& Address(const std::string& number);
    const std::vector<uint8_t>& Data() const { return m_data; }
    size_t Size() const { return m_data.size(); }

private:
    std::vector<uint8_t> m_data;
};

// Reads fields in order; reading past the end yields zeros and marks the reader short.
class RecordReader {
public:
    RecordReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    DWORD Dword();
    std::string Narrow(size_t width);
    std::string Wide(size_t chars);   // as UTF-8
    void Skip(size_t bytes);
    size_t Offset() const { return m_pos; }
    size_t Left() const { return m_pos < m_size ? m_size - m_pos : 0; }
    bool Short() const { return m_short; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_short = false;
};

// A decoded platform address record: the number with "+" in front when it is international.
struct AddressText {
    std::string number;
    DWORD type = 0;
    DWORD numPlan = 0;
    bool valid = false;
};
AddressText ReadAddress(RecordReader& r);

// "0A1B" <-> bytes. ParseHex accepts upper and lower case and ignores spaces; false on an odd count or a
// character that is not a hexadecimal digit.
std::string ToHex(const uint8_t* data, size_t size);
bool ParseHex(const std::string& text, std::vector<uint8_t>& out);

// Number parsing for arguments: decimal or 0x-prefixed hexadecimal, the whole text, within 32 bits.
bool ParseNumber(const std::string& text, DWORD& value);
bool ParseSigned(const std::string& text, int32_t& value);

}  // namespace rilctl
