// Parsing and formatting of the registry file (grammar in regfile.h).
#include "platform/regfile.h"

#include "platform/plat_internal.h"

namespace plat::regfile {

using detail::FromUtf8;
using detail::ToUtf8;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Gives -1 for a character that is no hexadecimal digit, so callers use the one call both to test
// a character and to convert it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both sides are folded, so "DWORD:" in a file matches the prefix "dword:". Text shorter than the
// prefix is no match.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    return detail::LowerAscii(s.substr(0, prefix.size())) == detail::LowerAscii(prefix);
}

void SkipSpace(std::string_view s, size_t* i) {
    while (*i < s.size() && IsSpace(s[*i])) ++(*i);
}

// Only blanks or a comment may follow a complete item.
bool RestIsEmpty(std::string_view s, size_t i) {
    // `i` is a copy here, so the check leaves the caller's position where it was.
    SkipSpace(s, &i);
    return i >= s.size() || s[i] == ';';
}

// Writes each UTF-16 unit low byte first, whatever the byte order of the host. "A" with
// `terminate` gives 41 00 00 00. QuotableString reads bytes back in the same order.
std::vector<uint8_t> Utf16Bytes(std::u16string_view s, bool terminate) {
    std::vector<uint8_t> out;
    out.reserve((s.size() + 1) * 2);
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminate) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// A quoted string at s[*i] == '"'; leaves *i after the closing quote.
bool ParseQuoted(std::string_view s, size_t* i, std::string* out, std::string* reason) {
    // Steps over the opening quote without looking at it, so the caller must have tested for it.
    // On failure `out` may hold part of the text.
    ++(*i);
    out->clear();
    while (*i < s.size()) {
        char c = s[*i];
        if (c == '"') {
            ++(*i);
            return true;
        }
        if (c == '\\') {
            // A backslash at the very end has nothing to escape and is reported as an unterminated
            // string.
            if (*i + 1 >= s.size()) break;
            char e = s[*i + 1];
            switch (e) {
            case '\\': out->push_back('\\'); break;
            case '"': out->push_back('"'); break;
            case 'r': out->push_back('\r'); break;
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            default: *reason = std::string("unknown escape \\") + e; return false;
            }
            *i += 2;
            continue;
        }
        // Other bytes are copied unchanged, so UTF-8 sequences pass through whole; conversion to
        // UTF-16 is left to the caller.
        out->push_back(c);
        ++(*i);
    }
    *reason = "unterminated string";
    return false;
}

bool ParseHexList(std::string_view s, size_t* i, std::vector<uint8_t>* out, std::string* reason) {
    out->clear();
    SkipSpace(s, i);
    // An empty list is valid: "hex:" with nothing after it is a value of zero bytes.
    if (RestIsEmpty(s, *i)) return true;
    for (;;) {
        SkipSpace(s, i);
        if (*i + 1 >= s.size() || HexDigit(s[*i]) < 0 || HexDigit(s[*i + 1]) < 0) {
            *reason = "expected two hexadecimal digits";
            return false;
        }
        out->push_back(static_cast<uint8_t>(HexDigit(s[*i]) * 16 + HexDigit(s[*i + 1])));
        *i += 2;
        // A third digit directly after a pair is refused, so "0a1" is an error and is not read as
        // 0a followed by something else.
        if (*i < s.size() && HexDigit(s[*i]) >= 0) {
            *reason = "expected two hexadecimal digits";
            return false;
        }
        SkipSpace(s, i);
        if (*i < s.size() && s[*i] == ',') {
            ++(*i);
            SkipSpace(s, i);
            if (RestIsEmpty(s, *i)) return true;   // trailing comma
            continue;
        }
        // Without a comma the list ends here. In "01 02" only 01 is taken, and the 02 is then
        // refused by the check for trailing text at the end of ParseValueLine.
        return true;
    }
}

// Splits at '\' and drops empty components, so leading, trailing and doubled separators do not
// matter. The first component selects the root, in long or short form and in any case; the others
// keep their spelling. `root` and `path` are changed only on success.
bool ParseKeyPath(std::string_view text, RegRoot* root, std::vector<std::u16string>* path, std::string* reason) {
    std::u16string w = FromUtf8(text);
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t c : w) {
        if (c == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    if (parts.empty()) {
        *reason = "empty key name";
        return false;
    }
    std::u16string r = detail::FoldString(parts[0]);
    if (r == u"hkey_local_machine" || r == u"hklm") {
        *root = RegRoot::LocalMachine;
    } else if (r == u"hkey_current_user" || r == u"hkcu") {
        *root = RegRoot::CurrentUser;
    } else {
        *reason = "unknown root key \"" + ToUtf8(parts[0]) + "\"";
        return false;
    }
    // A root name alone gives an empty path, which stands for the root key itself.
    path->assign(parts.begin() + 1, parts.end());
    return true;
}

// Turns one logical line into an operation on the current key. The line must not be empty and must
// start with '"' or '@', which Parse checks before calling. On failure `op` may be partly filled
// and is to be dropped.
bool ParseValueLine(std::string_view s, RegRoot root, const std::vector<std::u16string>& path, Op* op,
                    std::string* reason) {
    size_t i = 0;
    std::string name;
    // '@' leaves `name` empty, the unnamed value of the key; QuoteName writes it back the same
    // way.
    if (s[0] == '@') {
        i = 1;
    } else if (!ParseQuoted(s, &i, &name, reason)) {
        return false;
    }
    SkipSpace(s, &i);
    if (i >= s.size() || s[i] != '=') {
        *reason = "expected '=' after the value name";
        return false;
    }
    ++i;
    SkipSpace(s, &i);
    op->root = root;
    op->path = path;
    op->name = FromUtf8(name);
    // `rest` only serves to recognise the form of the value. Reading goes on through `i`, an index
    // into `s`, so each branch must advance it past its own prefix.
    std::string_view rest = s.substr(i);
    if (!rest.empty() && rest[0] == '-') {
        op->kind = Op::DeleteValue;
        if (!RestIsEmpty(s, i + 1)) {
            *reason = "unexpected text after '-'";
            return false;
        }
        return true;
    }
    op->kind = Op::SetValue;
    if (!rest.empty() && rest[0] == '"') {
        std::string text;
        if (!ParseQuoted(s, &i, &text, reason)) return false;
        op->type = kRegSz;
        op->data = Utf16Bytes(FromUtf8(text), true);
    } else if (StartsWithNoCase(rest, "dword:")) {
        i += 6;
        uint32_t v = 0;
        int n = 0;
        // Takes all digits before judging their number. With more than eight the unsigned value
        // wraps, but the count then refuses the line.
        while (i < s.size() && HexDigit(s[i]) >= 0) {
            v = v * 16 + static_cast<uint32_t>(HexDigit(s[i]));
            ++i;
            ++n;
        }
        if (n == 0 || n > 8) {
            *reason = "dword: needs 1 to 8 hexadecimal digits";
            return false;
        }
        op->type = kRegDword;
        // Least significant byte first: "dword:1f" is stored as 1F 00 00 00.
        op->data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    } else if (StartsWithNoCase(rest, "hex:")) {
        i += 4;
        op->type = kRegBinary;
        if (!ParseHexList(s, &i, &op->data, reason)) return false;
    } else if (StartsWithNoCase(rest, "hex(")) {
        i += 4;
        uint32_t t = 0;
        int n = 0;
        while (i < s.size() && HexDigit(s[i]) >= 0) {
            t = t * 16 + static_cast<uint32_t>(HexDigit(s[i]));
            ++i;
            ++n;
        }
        if (n == 0 || n > 8 || i + 1 >= s.size() || s[i] != ')' || s[i + 1] != ':') {
            *reason = "malformed hex(N): type";
            return false;
        }
        i += 2;
        // The number is taken as it stands and the data length is not checked against it. That
        // lets a DWORD value of unusual size, written by FormatValue as "hex(4):", be read back.
        op->type = t;
        if (!ParseHexList(s, &i, &op->data, reason)) return false;
    } else if (StartsWithNoCase(rest, "multi_sz:")) {
        i += 9;
        op->type = kRegMultiSz;
        op->data.clear();
        SkipSpace(s, &i);
        // Each item carries its own terminator and one more closes the list: "a","b" becomes 61 00
        // 00 00 62 00 00 00 00 00. With no items only the closing terminator is stored.
        while (i < s.size() && s[i] == '"') {
            std::string item;
            if (!ParseQuoted(s, &i, &item, reason)) return false;
            auto b = Utf16Bytes(FromUtf8(item), true);
            op->data.insert(op->data.end(), b.begin(), b.end());
            SkipSpace(s, &i);
            if (i < s.size() && s[i] == ',') {
                ++i;
                SkipSpace(s, &i);
                if (i >= s.size() || s[i] != '"') {
                    *reason = "expected a string after ','";
                    return false;
                }
            }
        }
        op->data.push_back(0);
        op->data.push_back(0);
    } else {
        *reason = "unknown value type";
        return false;
    }
    if (!RestIsEmpty(s, i)) {
        *reason = "unexpected text after the value";
        return false;
    }
    return true;
}

}  // namespace

// Joins physical lines into logical ones, then turns each key or value line into an operation, in
// file order. A key line sets the root and path that the value lines below it use. Operations
// gather in a local list and reach `ops` only when the whole text is accepted, so a refused text
// leaves `ops` empty. `line` and `reason` are written only on failure.
bool Parse(std::string_view text, std::vector<Op>* ops, int* line, std::string* reason) {
    ops->clear();
    // Skips a UTF-8 byte order mark, which would otherwise make the first line unrecognisable.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    std::vector<Op> out;
    bool haveKey = false;
    bool keyDeleted = false;
    RegRoot root = RegRoot::LocalMachine;
    std::vector<std::u16string> path;
    int lineNo = 0;
    size_t pos = 0;
    // Fetches one line without its LF or CR LF. A last line without a line end still counts, and
    // `pos` may then lie one past the end, which the first test allows for.
    auto nextPhysical = [&](std::string* l) {
        if (pos >= text.size()) return false;
        size_t e = text.find('\n', pos);
        if (e == std::string_view::npos) e = text.size();
        *l = std::string(text.substr(pos, e - pos));
        if (!l->empty() && l->back() == '\r') l->pop_back();
        pos = e + 1;
        ++lineNo;
        return true;
    };
    auto fail = [&](int at, const std::string& why) {
        *line = at;
        *reason = why;
        ops->clear();
        return false;
    };
    std::string phys;
    while (nextPhysical(&phys)) {
        // Errors name the line where the item starts, even when the fault lies in a continuation
        // line.
        int startLine = lineNo;
        size_t b = 0;
        while (b < phys.size() && IsSpace(phys[b])) ++b;
        std::string logical = phys.substr(b);
        while (!logical.empty() && IsSpace(logical.back())) logical.pop_back();
        if (logical.empty() || logical[0] == ';') continue;
        if (logical[0] == '"' || logical[0] == '@') {
            // A value line continues while it ends in a backslash.
            while (!logical.empty() && logical.back() == '\\') {
                // Blanks at the start of the next line are dropped, so `"a"=hex:01,\` followed by
                // `  02` is parsed as `"a"=hex:01,02`. Trailing blanks go too, so a backslash with
                // blanks after it still continues the line.
                logical.pop_back();
                std::string more;
                if (!nextPhysical(&more)) return fail(startLine, "continuation line missing at end of file");
                size_t k = 0;
                while (k < more.size() && IsSpace(more[k])) ++k;
                logical += more.substr(k);
                while (!logical.empty() && IsSpace(logical.back())) logical.pop_back();
            }
        }
        if (logical[0] == '[') {
            size_t close = logical.find(']');
            if (close == std::string::npos) return fail(startLine, "missing ']'");
            if (!RestIsEmpty(logical, close + 1)) return fail(startLine, "unexpected text after ']'");
            // `close` is at least 1 because the line starts with '[', so the length cannot
            // underflow. "[]" gives an empty name, which ParseKeyPath refuses.
            std::string_view inner(logical.data() + 1, close - 1);
            bool del = !inner.empty() && inner[0] == '-';
            if (del) inner.remove_prefix(1);
            std::string why;
            if (!ParseKeyPath(inner, &root, &path, &why)) return fail(startLine, why);
            // The key gets an operation of its own, so a key with no values below it is still
            // created.
            Op op{del ? Op::DeleteKey : Op::CreateKey, root, path, {}, 0, {}};
            out.push_back(std::move(op));
            haveKey = true;
            keyDeleted = del;
            continue;
        }
        if (logical[0] == '"' || logical[0] == '@') {
            if (!haveKey) return fail(startLine, "value before any [key]");
            if (keyDeleted) return fail(startLine, "value under a deleted key");
            Op op{Op::SetValue, root, {}, {}, 0, {}};
            std::string why;
            if (!ParseValueLine(logical, root, path, &op, &why)) return fail(startLine, why);
            out.push_back(std::move(op));
            continue;
        }
        // Header lines are accepted, and ignored, only until the first key line.
        if (!haveKey && (logical == "REGEDIT4" || StartsWithNoCase(logical, "Windows Registry Editor Version")))
            continue;
        return fail(startLine, "expected a [key], a value, or a comment");
    }
    *ops = std::move(out);
    return true;
}

// ParseKeyPath accepts both forms.
std::string RootName(RegRoot root, bool abbreviated) {
    if (root == RegRoot::LocalMachine) return abbreviated ? "HKLM" : "HKEY_LOCAL_MACHINE";
    return abbreviated ? "HKCU" : "HKEY_CURRENT_USER";
}

namespace {

// Writes the same five escapes that ParseQuoted undoes; a new one must be added to both.
std::string EscapeText(std::u16string_view s) {
    std::string u = ToUtf8(s);
    std::string out;
    for (char c : u) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// A REG_SZ that survives the quoted form exactly: UTF-16 with one terminator, no other NUL, no control
// character but CR, LF and TAB, no lone surrogate.
bool QuotableString(const std::vector<uint8_t>& d, std::u16string* text) {
    if (d.size() < 2 || d.size() % 2 != 0) return false;
    size_t n = d.size() / 2;
    std::u16string s;
    for (size_t k = 0; k < n; ++k) s.push_back(static_cast<char16_t>(d[2 * k] | (d[2 * k + 1] << 8)));
    if (s.back() != 0) return false;
    s.pop_back();
    for (size_t k = 0; k < s.size(); ++k) {
        char16_t c = s[k];
        // Other control characters have no escape in the quoted form, so such a string is left to
        // the hex form.
        if (c == 0 || (c < 0x20 && c != u'\r' && c != u'\n' && c != u'\t')) return false;
        // A high surrogate must be followed by a low one, as in D83D DE00, and the pair is then
        // passed over together. A lone half has no valid UTF-8 form and would not survive the
        // conversion.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (k + 1 >= s.size() || s[k + 1] < 0xDC00 || s[k + 1] > 0xDFFF) return false;
            ++k;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    *text = std::move(s);
    return true;
}

}  // namespace

std::string QuoteName(std::u16string_view name) {
    if (name.empty()) return "@";
    return "\"" + EscapeText(name) + "\"";
}

// Picks the most readable form that Parse turns back into the same type and bytes, with hex as the
// fallback. With `wrap`, long hex data is spread over continuation lines.
std::string FormatValue(DWORD type, const std::vector<uint8_t>& data, bool wrap) {
    if (type == kRegDword && data.size() == 4) {
        // The top byte is widened to unsigned before the shift, since a value of 0x80 or more
        // would otherwise reach the sign bit of an int.
        uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
        return detail::Format("dword:%08x", v);
    }
    std::u16string text;
    if (type == kRegSz && QuotableString(data, &text)) return "\"" + EscapeText(text) + "\"";
    // Also reached by strings that cannot be quoted, as "hex(1):", and by string lists, as
    // "hex(7):".
    std::string out = type == kRegBinary ? "hex:" : detail::Format("hex(%x):", static_cast<unsigned>(type));
    // Starts 20 columns beyond the prefix, so the first line breaks earlier than the others. For
    // "hex:" the count starts at 24 and grows by 3 a byte, giving 18 bytes on the first line and
    // 25 on each full line after it.
    size_t col = out.size() + 20;
    for (size_t k = 0; k < data.size(); ++k) {
        out += detail::Format("%02x", data[k]);
        col += 2;
        // Commas and breaks come only between bytes, so the text never ends in a backslash that
        // would draw in the following line.
        if (k + 1 < data.size()) {
            out += ",";
            ++col;
            if (wrap && col >= 76) {
                out += "\\\n  ";
                col = 2;
            }
        }
    }
    return out;
}

}  // namespace plat::regfile
