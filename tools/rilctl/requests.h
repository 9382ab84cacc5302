// The request table of rilctl: one row per request the driver knows, mapping a readable name to its control
// code, the arguments it takes, how they become the request's input record, and how its completion is read.
//
// Argument fields are consumed in order, one command-line word each (fields without an argument, like record
// sizes and constants, consume none). A field with a default may be left out from the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ril/types.h"
#include "tools/rilctl/records.h"

namespace rilctl {

enum class ArgKind {
    Dword,        // a 32-bit number (decimal or 0x hexadecimal)
    Named,        // a name of the field's table, or a number
    Narrow,       // narrow text of a fixed width in bytes, NUL-filled
    Wide,         // wide text of a fixed width in characters, NUL-filled
    Address,      // the 528-byte address record of a number ("+" makes it international)
    Subaddress,   // the 524-byte subaddress record (empty text: no valid field)
    FlagNarrow,   // a 32-bit presence flag (1 when the text is not empty) and narrow text of a fixed width
    Text,         // narrow text of any length with its NUL
    WideText,     // wide text of any length with its NUL
    Hex,          // bytes given in hexadecimal, any count (at least `width` when width is not 0)
    Gain,         // a level 0..255 in the top byte of a 32-bit value
    Size,         // no argument: the 32-bit value `width` (a record's size field)
    Const,        // no argument: the 32-bit value `constant`
    Zeros,        // no argument: `width` zero bytes
    OperatorNames,// the 80-byte operator names record from a numeric code ("" gives an empty record)
    Submit,       // two arguments, number and text: a 2756-byte SMS-SUBMIT message record
};

struct ArgField {
    ArgKind kind = ArgKind::Dword;
    const char* name = "";
    uint32_t width = 0;
    const NameValue* names = nullptr;
    size_t nameCount = 0;
    const char* def = nullptr;  // default text; nullptr: the argument is required
    DWORD constant = 0;
    bool secret = false;        // a PIN or password: never echoed, never kept in the shell's history
};

// How the driver answers the code: a request returns a command id and completes later; a driver-level code
// answers at once into the output buffer (outSize bytes).
enum class CodeClass { Request, DriverLevel };

struct RequestRow {
    const char* name;   // e.g. "dial", "sms send"
    DWORD code;
    const char* help;
    std::vector<ArgField> args;
    DecodeFn decode;    // completion data (requests) or output buffer (driver-level codes)
    CodeClass cls = CodeClass::Request;
    DWORD outSize = 4;  // driver-level codes: output buffer size
};

const std::vector<RequestRow>& RequestTable();
// The row named by the first one or two words of a command line; *used receives the words taken.
const RequestRow* FindRequest(const std::vector<std::string>& words, size_t* used);
const RequestRow* FindRequestByCode(DWORD code);

// Builds the input record of a row from its arguments. False with a one-line reason on a missing, extra or
// malformed argument.
bool BuildRecord(const RequestRow& row, const std::vector<std::string>& args, std::vector<uint8_t>& out,
                 std::string& error);

// The command line with every secret argument (PIN, password) replaced by "****"; *hasSecret tells whether
// one was there.
std::string MaskedLine(const std::vector<std::string>& words, bool* hasSecret = nullptr);

// "dial NUMBER [TYPE] [OPTIONS]" with the names a field accepts.
std::string Usage(const RequestRow& row);

}  // namespace rilctl
