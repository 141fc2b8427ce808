// JsonText.h: JSON text from outside (files, the clipboard, the recovery copy) read in one pass
// that can neither throw nor take more than linear time.
//
// JsonTree is the one reader: it checks the whole text and keeps every value in a flat list, so
// that a large graph is read without making a DOM of it (the graph file takes its records from
// the tree and makes DOM values only of the small parts it keeps as they are). parseJsonText
// gives the whole text as a DOM for the small files that want one.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace app
{

class JsonTree
{
public:
    enum class Type : uint8_t
    {
        Null,
        False,
        True,
        Unsigned,  // a whole number >= 0 that fits 64 bits
        Integer,   // a whole number < 0 that fits 64 bits
        Float,     // any other number
        String,
        Array,
        Object,
    };
    // A value of the tree; kNone where there is none (a missing member).
    using Ref = uint32_t;
    static constexpr Ref kNone = ~Ref(0);

    // One JSON value and nothing after it but white space (a byte order mark before it is
    // skipped). Refused: nesting deeper than maxDepth, a NUL byte anywhere, a number outside the
    // range of a double (1e400), text in a string that is not valid UTF-8, and anything else JSON
    // does not allow. On failure *error holds one line, with the line and column where it can say
    // ("invalid JSON at line 3, column 5: ..."), the tree is empty and false is returned. Strings
    // without escapes are kept as views into the text: it must outlive the tree.
    bool read(std::string_view text, int maxDepth, std::string* error);

    Ref root() const { return m_items.empty() ? kNone : 0; }
    Type type(Ref v) const { return Type(m_items[v].head & 0xF); }
    bool isNumber(Ref v) const { return type(v) == Type::Unsigned || type(v) == Type::Integer || type(v) == Type::Float; }
    bool isWhole(Ref v) const { return type(v) == Type::Unsigned || type(v) == Type::Integer; }
    uint64_t asUnsigned(Ref v) const { return m_items[v].value.u; }
    int64_t asInteger(Ref v) const { return m_items[v].value.i; }  // Integer, or Unsigned below 2^63
    double asDouble(Ref v) const;                                   // any number
    float asFloat(Ref v) const;  // any number, rounded once from what the text holds
    std::string_view string(Ref v) const;                           // a string, or an object's member name
    // Elements of an array, members of an object.
    size_t size(Ref v) const { return m_items[v].head >> 4; }

    // Arrays: the first element, and the element after e (kNone past the last).
    Ref first(Ref array) const { return size(array) ? array + 1 : kNone; }
    Ref next(Ref container, Ref e) const;
    // The value of element i (linear in i).
    Ref at(Ref array, size_t i) const;
    // Objects: members by place; the name of member m is string(m), its value value(m).
    Ref firstMember(Ref object) const { return size(object) ? object + 1 : kNone; }
    Ref nextMember(Ref object, Ref m) const { return next(object, m + 1); }
    static Ref value(Ref member) { return member + 1; }
    // The value of the last member with that name (as a DOM keeps it), or kNone.
    Ref find(Ref object, std::string_view name) const;

    // A value as a DOM. Of members with one name the last value counts, in the first one's place;
    // an object's members named in `except` are left out.
    nlohmann::json json(Ref v) const;
    nlohmann::ordered_json orderedJson(Ref v, std::initializer_list<std::string_view> except = {}) const;

private:
    struct Item
    {
        uint32_t head;  // Type in the low 4 bits; elements or members above them
        uint32_t end;   // containers: the place past the last value; strings: the length
        union
        {
            uint64_t u;
            int64_t i;
            double d;
            uint64_t at;  // strings: the offset, in the text or (high bit) in m_decoded
        } value;
    };
    static constexpr uint64_t kDecoded = uint64_t(1) << 63;

    template <class Json>
    Json dom(Ref v, std::initializer_list<std::string_view> except) const;
    template <class T>
    T number(Ref v) const;

    friend class JsonReading;
    std::string_view m_text;  // strings without escapes point into it
    std::string m_decoded;    // strings with escapes, decoded
    std::vector<Item> m_items;
};

// One JSON value as a DOM, read by JsonTree (same refusals, same messages); on failure *out is
// untouched.
bool parseJsonText(const std::string& text, int maxDepth, nlohmann::json* out, std::string* error);
bool parseJsonText(const std::string& text, int maxDepth, nlohmann::ordered_json* out, std::string* error);

// A JSON value in a message: short, on one line, whatever bytes it holds.
template <class Json>
std::string shownJson(const Json& value)
{
    std::string s = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    if (s.size() > 40)
        s = s.substr(0, 37) + "...";
    return s;
}

} // namespace app
