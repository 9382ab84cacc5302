// A small ordered value tree for decoded records: printed either as one readable line or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rilctl {

class Value {
public:
    enum class Kind { Null, Bool, Int, Str, Arr, Obj };

    Value() = default;
    static Value Null() { return Value(); }
    static Value Bool(bool b);
    static Value Int(int64_t i);
    static Value Str(std::string s);
    static Value Arr();
    static Value Obj();

    // Object members keep their insertion order; setting an existing key replaces its value.
    Value& Set(const std::string& key, Value v);
    Value& Push(Value v);

    Kind kind() const { return m_kind; }
    bool IsNull() const { return m_kind == Kind::Null; }
    int64_t AsInt() const { return m_int; }
    bool AsBool() const { return m_bool; }
    const std::string& AsStr() const { return m_str; }
    const std::vector<Value>& Items() const { return m_items; }
    const std::vector<std::pair<std::string, Value>>& Members() const { return m_members; }
    const Value* Find(const std::string& key) const;
    size_t Size() const { return m_kind == Kind::Obj ? m_members.size() : m_items.size(); }

    std::string ToJson() const;
    // "key=value key=value"; texts with spaces, quotes or control characters are quoted; arrays as
    // "[a, b]" and nested objects as "{k=v ...}".
    std::string ToText() const;

private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    int64_t m_int = 0;
    std::string m_str;
    std::vector<Value> m_items;
    std::vector<std::pair<std::string, Value>> m_members;
};

// JSON string literal of a UTF-8 text (control characters escaped; invalid bytes pass through unchanged).
std::string JsonQuote(const std::string& text);

}  // namespace rilctl
