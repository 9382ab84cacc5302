// Ordered value tree and its two printed forms.
#include "tools/rilctl/value.h"

#include <cstdio>

namespace rilctl {

// Builds values through one factory per kind and renders the tree by recursion, either as JSON or
// as a short text for people. The kind field alone decides which storage member the printers look
// at, so a factory with content sets both. Set and Push turn the value they are called on into an
// object or array, so a Null value can be filled directly; both return that value for chaining.
// JsonQuote serves both printed forms.
Value Value::Bool(bool b)
{
    Value v;
    v.m_kind = Kind::Bool;
    v.m_bool = b;
    return v;
}

Value Value::Int(int64_t i)
{
    Value v;
    v.m_kind = Kind::Int;
    v.m_int = i;
    return v;
}

Value Value::Str(std::string s)
{
    Value v;
    v.m_kind = Kind::Str;
    v.m_str = std::move(s);
    return v;
}

Value Value::Arr()
{
    Value v;
    v.m_kind = Kind::Arr;
    return v;
}

Value Value::Obj()
{
    Value v;
    v.m_kind = Kind::Obj;
    return v;
}

Value& Value::Set(const std::string& key, Value v)
{
    m_kind = Kind::Obj;
    // A linear search keeps insertion order without a second index; a replaced key stays at its
    // old place.
    for (auto& member : m_members) {
        if (member.first == key) {
            member.second = std::move(v);
            return *this;
        }
    }
    m_members.emplace_back(key, std::move(v));
    return *this;
}

Value& Value::Push(Value v)
{
    m_kind = Kind::Arr;
    m_items.push_back(std::move(v));
    return *this;
}

// The pointer goes into m_members, so a later Set that adds a key can leave it dangling. A missing
// key gives nullptr, as does a value that never had members.
const Value* Value::Find(const std::string& key) const
{
    for (const auto& member : m_members) {
        if (member.first == key) {
            return &member.second;
        }
    }
    return nullptr;
}

std::string JsonQuote(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20; the
        // cast lets UTF-8 bytes through.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof(buf), "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string Value::ToJson() const
{
    switch (m_kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return m_bool ? "true" : "false";
    case Kind::Int: return std::to_string(m_int);
    case Kind::Str: return JsonQuote(m_str);
    case Kind::Arr: {
        std::string out = "[";
        for (size_t i = 0; i < m_items.size(); ++i) {
            out += (i != 0 ? "," : "") + m_items[i].ToJson();
        }
        return out + "]";
    }
    case Kind::Obj: {
        std::string out = "{";
        for (size_t i = 0; i < m_members.size(); ++i) {
            out += (i != 0 ? "," : "") + JsonQuote(m_members[i].first) + ":" + m_members[i].second.ToJson();
        }
        return out + "}";
    }
    }
    return "null";
}

namespace {

bool NeedsQuotes(const std::string& s)
{
    if (s.empty()) {
        return true;
    }
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // Besides blanks and control characters these are the characters ToText uses as its own
        // syntax; unquoted they would blur where a value ends.
        if (c <= 0x20 || c == '"' || c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' ||
            c == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string Value::ToText() const
{
    switch (m_kind) {
    case Kind::Null: return "-";
    case Kind::Bool: return m_bool ? "yes" : "no";
    case Kind::Int: return std::to_string(m_int);
    case Kind::Str: return NeedsQuotes(m_str) ? JsonQuote(m_str) : m_str;
    case Kind::Arr: {
        std::string out = "[";
        for (size_t i = 0; i < m_items.size(); ++i) {
            const Value& item = m_items[i];
            out += (i != 0 ? ", " : "");
            out += item.kind() == Kind::Obj ? "{" + item.ToText() + "}" : item.ToText();
        }
        return out + "]";
    }
    case Kind::Obj: {
        std::string out;
        for (size_t i = 0; i < m_members.size(); ++i) {
            const Value& v = m_members[i].second;
            out += (i != 0 ? " " : "") + m_members[i].first + "=";
            // The parent adds the braces, so a top-level object prints bare: a=1 b={c=2}.
            out += v.kind() == Kind::Obj ? "{" + v.ToText() + "}" : v.ToText();
        }
        return out;
    }
    }
    return "-";
}

}  // namespace rilctl
