// Fuzz target for the parsing primitives and the text-field decoders/encoders.
//
// Input: the first octet selects small buffer sizes and flags; the rest is modem text (made NUL-terminated).
// Every primitive must return a result and keep its contract: on failure the cursor is unchanged, on success
// it moved forward within the text; decoders stay inside their buffers (each buffer is a separate heap block
// of the exact size, so AddressSanitizer sees any overrun); encoders never put NUL, CR, LF or '"' inside the
// quoted field; an address never carries anything but the dial characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/strutil.h"
#include "engine/atparse.h"

namespace {

#define CHECK(cond)              \
    do {                         \
        if (!(cond)) {           \
            __builtin_trap();    \
        }                        \
    } while (0)

const char* g_begin;
const char* g_end;  // the NUL

void CheckCursor(bool ok, const char* cur, const char* rest)
{
    if (!ok) {
        CHECK(rest == cur);
    } else {
        CHECK(rest >= cur && rest <= g_end);
    }
}

const CodeMask kMaskTable[] = {{0, 0x1}, {1, 0x2}, {2, 0x4}, {7, 0x8}, {255, 0x10}, {65535, 0x20},
                               {0xFFFFFFFEu, 0x40}, {0xFFFFFFFFu, 0x80}};
const StringMask kStringTable[] = {{"GSM", 0x1}, {"HEX", 0x2}, {"IRA", 0x4}, {"UCS2", 0x8}};

void FuzzCursorPrimitives(const char* cur, size_t small)
{
    const char* rest;
    bool ok;
    ok = MatchPrefix(cur, "+CSQ: ", rest);
    CheckCursor(ok, cur, rest);
    ok = FindText(cur, "\",", rest);
    CheckCursor(ok, cur, rest);
    ok = MatchLineStart(cur, rest);
    CheckCursor(ok, cur, rest);
    ok = SkipLineStart(cur, rest);
    CHECK(ok);
    ok = FindLineEnd(cur, rest);
    CheckCursor(ok, cur, rest);

    {
        std::unique_ptr<char[]> buf(new char[small]);
        ok = ParseUntilChar(cur, ',', buf.get(), small, rest);
        CheckCursor(ok, cur, rest);
        if (ok) {
            CHECK(*rest == ',');
            CHECK(std::strlen(buf.get()) < small);
        }
        ok = ParseQuotedString(cur, buf.get(), small, rest);
        CheckCursor(ok, cur, rest);
        CHECK(std::strlen(buf.get()) < small);
    }
    {
        std::unique_ptr<char[]> text;
        size_t size = 0;
        ok = ParseUntilCharAlloc(cur, '\r', text, size, rest);
        CheckCursor(ok, cur, rest);
        if (ok) {
            CHECK(std::strlen(text.get()) + 1 == size);
        }
        ok = ParseQuotedStringAlloc(cur, text, size, rest);
        CheckCursor(ok, cur, rest);
    }

    DWORD v = 0;
    int32_t sv = 0;
    ok = ParseUInt(cur, false, v, rest);
    CheckCursor(ok, cur, rest);
    ok = ParseUInt(cur, true, v, rest);
    CheckCursor(ok, cur, rest);
    ok = ParseHexUInt(cur, false, v, rest);
    CheckCursor(ok, cur, rest);
    ok = ParseHexUInt(cur, true, v, rest);
    CheckCursor(ok, cur, rest);
    ok = ParseSignedInt(cur, sv, rest);
    CheckCursor(ok, cur, rest);
    ok = ParseUIntBelow(cur, true, 256, v, rest);
    CheckCursor(ok, cur, rest);
    if (ok) {
        CHECK(v < 256);
    }
    ok = ParseUIntAbove(cur, false, 0, v, rest);
    CheckCursor(ok, cur, rest);
    ok = ParseFixedPoint(cur, v, rest);
    CheckCursor(ok, cur, rest);

    RangePair r;
    ok = ParseRange(cur, r, rest);
    CheckCursor(ok, cur, rest);
    RangePair list[4];
    size_t count = 0;
    ok = ParseRangeList(cur, list, 1 + small % 4, count, rest);
    CheckCursor(ok, cur, rest);
    if (ok) {
        CHECK(count >= 1 && count <= 1 + small % 4);
    }
    DWORD mask = 0;
    ok = ParseRangeListToMask(cur, kMaskTable, std::size(kMaskTable), mask, rest);
    CheckCursor(ok, cur, rest);
    ok = ParseStringListToMask(cur, kStringTable, std::size(kStringTable), mask, rest);
    CheckCursor(ok, cur, rest);
}

void FuzzDecoders(const char* cur, size_t cap)
{
    for (DWORD enc = 0; enc <= 6; ++enc) {
        std::unique_ptr<char16_t[]> out(new char16_t[cap]);
        const char* rest;
        bool ok = DecodeAtString(enc, cur, out.get(), out.get() + cap, rest);
        CheckCursor(ok, cur, rest);
        if (ok) {
            CHECK(WStrNLen(out.get(), cap) < cap);
        }
    }
    for (DWORD enc = 0; enc <= 6; ++enc) {
        AddressRecord rec;
        if (AddressFromAt(cur, static_cast<BYTE>(g_begin[-1]), rec, enc)) {
            CHECK(rec.cbSize == sizeof(AddressRecord));
            CHECK(WStrNLen(rec.wszAddress, RIL_ADDR_MAXLEN) < RIL_ADDR_MAXLEN);
        }
    }
    SubaddressRecord sub;
    SubaddressFromAt(cur, 0x80, sub);
    CHECK(WStrNLen(sub.wszSubAddress, 256) < 256);
}

// The encoded field: '"', body, '"', NUL, with nothing in the body that ends or breaks a command.
void CheckQuotedField(const char* start, const char* nul)
{
    CHECK(nul > start + 1);
    CHECK(*nul == 0);
    CHECK(start[0] == '"' && nul[-1] == '"');
    for (const char* p = start + 1; p < nul - 1; ++p) {
        CHECK(static_cast<uint8_t>(*p) >= 0x20 && *p != '"');
    }
}

void FuzzEncoders(const uint8_t* data, size_t size, size_t room)
{
    // Wide text from pairs of octets, stopping at a zero unit.
    std::vector<char16_t> text;
    for (size_t i = 0; i + 1 < size && text.size() < 300; i += 2) {
        char16_t c = static_cast<char16_t>((data[i] << 8) | data[i + 1]);
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    text.push_back(0);
    for (DWORD enc = 0; enc <= 6; ++enc) {
        for (int fallback = 0; fallback < 2; ++fallback) {
            std::unique_ptr<char[]> buf(new char[room]);
            char* cur = buf.get();
            if (EncodeAtString(enc, text.data(), cur, buf.get() + room, fallback != 0)) {
                CHECK(cur < buf.get() + room);
                CheckQuotedField(buf.get(), cur);
            } else {
                CHECK(cur == buf.get());
            }
        }
    }

    AddressRecord rec{};
    rec.cbSize = sizeof(rec);
    rec.dwParams = size > 0 ? data[0] & 0x7 : 0x7;
    rec.dwType = size > 1 ? data[1] % 8 : 1;
    rec.dwNumPlan = size > 2 ? data[2] % 8 : 1;
    StrCopyN(rec.wszAddress, RIL_ADDR_MAXLEN, text.data(), text.size());
    for (DWORD enc = 0; enc <= 6; ++enc) {
        std::unique_ptr<char[]> buf(new char[room]);
        BYTE toa = 0;
        if (AddressToAt(rec, buf.get(), room, toa, enc) == S_OK) {
            size_t n = std::strlen(buf.get());
            CHECK(n < room);
            CHECK((toa & 0x80) != 0);
            for (size_t i = 0; i < n; ++i) {
                CHECK(static_cast<uint8_t>(buf[i]) >= 0x20 && buf[i] != '"' && buf[i] != ';');
            }
        }
    }
    SubaddressRecord sub{};
    sub.cbSize = sizeof(sub);
    sub.dwParams = 0x3;
    sub.dwType = 0x80;
    StrCopyN(sub.wszSubAddress, 256, text.data(), text.size());
    {
        std::unique_ptr<char[]> buf(new char[room]);
        BYTE type = 0;
        if (SubaddressToAt(sub, buf.get(), room, type) == S_OK) {
            for (const char* p = buf.get(); *p != 0; ++p) {
                CHECK(*p != '\r' && *p != '\n' && *p != '"' && *p != ';');
            }
        }
    }

    // SIM alpha octets straight from the input.
    std::unique_ptr<char16_t[]> out(new char16_t[room]);
    if (DecodeSimAlpha(data, size, out.get(), room)) {
        CHECK(WStrNLen(out.get(), room) < room);
    }
}

void FuzzByteBuffer(const uint8_t* data, size_t size)
{
    CByteBuffer b;
    size_t i = 0;
    while (i < size) {
        size_t n = data[i] % 64;
        size_t take = n < size - i ? n : size - i;
        if (data[i] & 0x80) {
            b.AppendAtOffsetFromEnd(data[i] & 0x0F, data + i, take);
        } else if (data[i] & 0x40) {
            b.Consume(n);
        } else {
            b.Append(data + i, take);
        }
        CHECK(b.Length() + 1 <= b.Allocated() || b.Allocated() == 0);
        CHECK(b.Allocated() % CByteBuffer::kGranule == 0);
        CHECK(b.Data()[b.Length()] == 0);
        i += take > 0 ? take : 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t sel = data[0];
    // Keep the selector octet in front of the text so the decoders can read it as a type-of-address octet.
    std::vector<char> text(size + 1);
    std::memcpy(text.data(), data, size);
    text[size] = 0;
    g_begin = text.data() + 1;
    g_end = text.data() + size;
    const size_t small = 1 + (sel & 0x0F);
    const size_t cap = 1 + ((sel >> 4) & 0x0F) * 3;

    // Cursors where a parser hands over: the start, behind a separator, on a quote or a parenthesis.
    int positions = 0;
    for (const char* cur = g_begin; cur <= g_end && positions < 128; ++cur) {
        const bool start = cur == g_begin || cur[-1] == ',' || cur[-1] == ':' || cur[-1] == ' ' ||
                           cur[-1] == '\n' || *cur == '"' || *cur == '(';
        if (!start) {
            continue;
        }
        ++positions;
        FuzzCursorPrimitives(cur, small);
        FuzzDecoders(cur, cap);
    }
    FuzzEncoders(data + 1, size - 1, 2 + (sel % 40));
    FuzzByteBuffer(data + 1, size - 1);
    return 0;
}
