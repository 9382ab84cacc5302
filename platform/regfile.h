// The registry file: the registry-editor text format that platform integrators write by hand.
//
//   Windows Registry Editor Version 5.00          optional header (or REGEDIT4)
//   ; comment
//   [HKEY_LOCAL_MACHINE\Software\Microsoft\RIL]   a key (HKLM / HKCU abbreviations accepted)
//   "ComPort"="COM6:"                              string (escapes \\ \" \r \n \t)
//   "BaudRate"=dword:0001c200                      DWORD (exactly 4 bytes)
//   "Blob"=hex:01,02,03                            binary; "hex(N):" any type N (hex), e.g. hex(7) multi-string
//   "List"=hex(7):41,00,00,00,00,00                bytes as stored (UTF-16LE for strings)
//   "Items"=multi_sz:"a","b"                       multi-string
//   @="default"                                    the unnamed value
//   "Gone"=-                                       deletes the value on merge
//   [-HKEY_CURRENT_USER\Old]                       deletes the key and everything below it on merge
//   a line ending in '\' continues on the next line.
#pragma once

#include "platform/plat_registry.h"

#include <string>
#include <vector>

namespace plat::regfile {

struct Op {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
    RegRoot root;
    std::vector<std::u16string> path;   // key components below the root
    std::u16string name;                // value name
    DWORD type = 0;
    std::vector<uint8_t> data;
};

// Parses a whole file. On error returns false with *line (1-based) and *reason set; *ops is then empty.
bool Parse(std::string_view text, std::vector<Op>* ops, int* line, std::string* reason);

// Renders one value as it appears after '=' (no line wrapping when `wrap` is false).
std::string FormatValue(DWORD type, const std::vector<uint8_t>& data, bool wrap);
std::string QuoteName(std::u16string_view name);   // "name" or @
std::string RootName(RegRoot root, bool abbreviated);

}  // namespace plat::regfile
