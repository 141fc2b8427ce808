/*
 * Reads JSON text in one checking pass into a flat list of items, then answers lookups on that
 * list or copies it into nlohmann values. JsonTree::read gives the text to a JsonReading, which
 * appends items in text order, a container ahead of its contents, and fills in a container's count
 * and end when its bracket closes. Strings without escapes stay as offsets into the text and the
 * others are decoded into m_decoded, so string() depends on both. The parseJsonText functions run
 * both steps, reading and copying, on a tree of their own. A failed read leaves the tree empty.
 */
#include "app/JsonText.h"

#include "core/PrintableText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <unordered_map>

namespace app
{

namespace
{
// Texts beyond it are refused (a graph file has the same limit): every count of the tree then
// fits its bits, and the tree of the worst text stays within a gigabyte.
constexpr size_t kMaxTextBytes = size_t(64) << 20;

// "line L, column C" of a byte offset: lines counted by '\n', columns in bytes from 1.
std::string where(std::string_view text, size_t at)
{
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < at && i < text.size(); ++i)
        if (text[i] == '\n')
            ++line, lineStart = i + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

bool space(char c)
{
    // These four are the only blanks JSON has; isspace would also let through a vertical tab or a
    // form feed.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate, which escapedString sees to. The
// lead byte takes the top bits and each further byte six more: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
        out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    else
        out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)), out += char(0x80 | ((cp >> 6) & 0x3F)),
            out += char(0x80 | (cp & 0x3F));
}


std::string shownByte(char c)
{
    if (c > ' ' && c < 0x7F)
        return std::string("'") + c + "'";
    // Blanks, control bytes and bytes from 0x7F up would be invisible or broken in a message, so
    // they are shown in hex. Without the cast to unsigned char, a negative char would print as
    // eight digits.
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02X", unsigned((unsigned char)c));
    return buf;
}
} // namespace

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

// One pass over the text, by recursive descent (the depth is bounded before each step down).
class JsonReading
{
public:
    JsonReading(JsonTree& tree, std::string_view text, int maxDepth)
        : m_tree(tree), m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()), m_maxDepth(maxDepth)
    {
    }

    bool run(std::string* error)
    {
        // Skipping the mark moves only m_p. String offsets are still taken from m_begin, so they
        // stay in step with m_text.
        if (m_end - m_p >= 3 && (unsigned char)m_p[0] == 0xEF && (unsigned char)m_p[1] == 0xBB &&
            (unsigned char)m_p[2] == 0xBF)
            m_p += 3;  // a byte order mark
        if (!value(1))
            return report(error, m_error);
        skipSpace();
        // value() stops right after the one value it read, so the 2 in "1 2" has to be caught
        // here.
        if (m_p != m_end)
        {
            fail(m_p, *m_p == '\0' ? "a NUL byte" : "unexpected " + shownByte(*m_p) + " after the JSON value");
            return report(error, m_error);
        }
        return true;
    }

private:
    using Item = JsonTree::Item;
    using Type = JsonTree::Type;

    static bool report(std::string* error, const std::string& why)
    {
        if (error)
            *error = why;
        return false;
    }

    // Returns false in every case, so that a caller can record the message and give up in one
    // statement. The position is worked out here from a pointer into the text.
    bool fail(const char* at, const std::string& why)
    {
        m_error = "invalid JSON at " + where(std::string_view(m_begin, size_t(m_end - m_begin)), size_t(at - m_begin)) +
                  ": " + why;
        return false;
    }

    // The end of the text is tested first because m_p may not be read there. The caller's words
    // complete the sentence, so they begin with "where" or "in".
    bool failHere(const char* what)
    {
        if (m_p == m_end)
            return fail(m_p, std::string("the text ends ") + what);
        if (*m_p == '\0')
            return fail(m_p, "a NUL byte");
        return fail(m_p, "unexpected " + shownByte(*m_p) + " " + what);
    }

    void skipSpace()
    {
        while (m_p != m_end && space(*m_p))
            ++m_p;
    }

    // Returns an index, not a pointer or reference: later items may make the vector move its
    // storage.
    size_t push(Type type)
    {
        Item item;
        item.head = uint32_t(type);
        item.end = 0;
        item.value.u = 0;
        m_tree.m_items.push_back(item);
        return m_tree.m_items.size() - 1;
    }

    // Called once for a container, after its contents, because the count is or-ed in above the
    // four type bits. In {"a":[1,2]} the items are object 0, name 1, array 2 and numbers 3 and 4;
    // the array gets count 2 and end 5, the object count 1 and end 5. A count has 28 bits, and a
    // text of at most 2^26 bytes cannot exceed them.
    void close(size_t at, size_t count)
    {
        Item& item = m_tree.m_items[at];
        item.head |= uint32_t(count) << 4;
        item.end = uint32_t(m_tree.m_items.size());
    }

    // The first byte decides the kind and is left unread, so each reader below starts on it.
    // Blanks before the value are skipped here, those after it by the caller.
    bool value(int depth)
    {
        skipSpace();
        if (m_p == m_end)
            return fail(m_p, "the text ends where a value should be");
        switch (*m_p)
        {
        case '{':
            return container(depth, true);
        case '[':
            return container(depth, false);
        case '"':
            return string();
        case 't':
            return literal("true", Type::True);
        case 'f':
            return literal("false", Type::False);
        case 'n':
            return literal("null", Type::Null);
        default:
            if (*m_p == '-' || digit(*m_p))
                return number();
            return failHere("where a value should be");
        }
    }

    // Only containers count as levels, and the outermost is level 1: with a limit of 2, [[1]] is
    // read and [[[1]]] is refused. The limit also bounds the recursion here and later in dom().
    bool deeper(int depth)
    {
        if (depth <= m_maxDepth)
            return true;
        m_error = "the JSON is nested more than " + std::to_string(m_maxDepth) + " levels deep";
        return false;
    }

    // An object or an array, at its opening bracket.
    bool container(int depth, bool isObject)
    {
        if (!deeper(depth))
            return false;
        const char closing = isObject ? '}' : ']';
        // The container's item must come before its contents, since lookups find the first element
        // right behind it and the last one by its end.
        const size_t at = push(isObject ? Type::Object : Type::Array);
        ++m_p;
        size_t count = 0;
        // The empty container is settled before the loop, because the loop insists on a member or
        // value at each turn. That is also what refuses the trailing comma in [1,].
        skipSpace();
        if (m_p != m_end && *m_p == closing)
        {
            ++m_p;
            close(at, 0);
            return true;
        }
        for (;;)
        {
            if (isObject)
            {
                skipSpace();
                if (m_p == m_end || *m_p != '"')
                    return failHere("where a member name in double quotes should be");
                // The name becomes a String item directly before its value's item, so a member
                // takes two items but adds one to the count.
                if (!string())
                    return false;
                skipSpace();
                if (m_p == m_end || *m_p != ':')
                    return failHere("where ':' should follow a member name");
                ++m_p;
            }
            if (!value(depth + 1))
                return false;
            ++count;
            skipSpace();
            if (m_p != m_end && *m_p == ',')
            {
                ++m_p;
                continue;
            }
            if (m_p != m_end && *m_p == closing)
            {
                ++m_p;
                close(at, count);
                return true;
            }
            return failHere(isObject ? "where ',' or '}' should follow a member" : "where ',' or ']' should follow an element");
        }
    }

    bool literal(const char* word, Type type)
    {
        // The word's end is not checked: in "truex" the x is left for the caller, which refuses it
        // as an unexpected byte.
        for (const char* w = word; *w; ++w, ++m_p)
            if (m_p == m_end || *m_p != *w)
                return failHere(m_p == m_end ? "inside a literal" : "in a literal (true, false or null)");
        push(type);
        return true;
    }

    // A string value or member name, at its opening quote.
    bool string()
    {
        // The item is pushed before the string is scanned, and its place and length are set at the
        // closing quote. In a String item, end holds the length in bytes and not an item index.
        const size_t at = push(Type::String);
        const char* start = ++m_p;
        while (m_p != m_end)
        {
            const unsigned char c = (unsigned char)*m_p;
            if (c == '"')
            {
                Item& item = m_tree.m_items[at];
                item.end = uint32_t(m_p - start);
                item.value.at = uint64_t(start - m_begin);
                ++m_p;
                return true;
            }
            // The first backslash ends the cheap way, in which nothing is copied. The bytes since
            // start have been checked already, and escapedString copies them as they are.
            if (c == '\\')
                return escapedString(at, start);
            if (!plainByte())
                return false;
        }
        return fail(m_p, "the text ends inside a string");
    }

    // One byte (or UTF-8 sequence) of a string that needs no decoding, or a refusal.
    bool plainByte()
    {
        const unsigned char c = (unsigned char)*m_p;
        if (c < 0x20)
        {
            if (c == 0)
                return fail(m_p, "a NUL byte");
            char buf[64];
            std::snprintf(buf, sizeof buf, "the control character U+%04X in a string must be escaped", unsigned(c));
            return fail(m_p, buf);
        }
        if (c < 0x80)
        {
            ++m_p;
            return true;
        }
        const unsigned char* bad = nullptr;
        // A length of zero means an invalid sequence, with bad pointing at the byte to report.
        // Passing m_end keeps a sequence cut off by the end of the text from being read beyond it.
        const size_t n = core::utf8Sequence((const unsigned char*)m_p, (const unsigned char*)m_end, &bad);
        if (!n)
            return fail((const char*)bad, "text in a string that is not valid UTF-8");
        m_p += n;
        return true;
    }

    // The rest of a string with escapes, decoded into the tree's own buffer.
    bool escapedString(size_t at, const char* start)
    {
        std::string& out = m_tree.m_decoded;
        // All decoded strings share this buffer, one after another. It may move as it grows, so an
        // item keeps the offset and not an address.
        const size_t offset = out.size();
        out.append(start, size_t(m_p - start));
        while (m_p != m_end)
        {
            const char c = *m_p;
            if (c == '"')
            {
                Item& item = m_tree.m_items[at];
                item.end = uint32_t(out.size() - offset);
                // The kDecoded bit tells string() to look in m_decoded instead of m_text; it is
                // masked off again there.
                item.value.at = uint64_t(offset) | JsonTree::kDecoded;
                ++m_p;
                return true;
            }
            if (c != '\\')
            {
                const char* from = m_p;
                if (!plainByte())
                    return false;
                out.append(from, size_t(m_p - from));
                continue;
            }
            const char* escape = m_p++;
            // This leaves the while loop, not a switch, and so reaches the message about a string
            // that does not end.
            if (m_p == m_end)
                break;
            switch (*m_p++)
            {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
            {
                uint32_t cp = 0;
                if (!hex4(&cp))
                    return false;
                // A low surrogate is only valid as the second half of a pair, and that half is
                // consumed below, so one met here stands alone. The four digits at escape + 2
                // exist because hex4 has just read them.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail(escape, "the escape \\u" + std::string(escape + 2, 4) + " is a low surrogate without a high one before it");
                if (cp >= 0xD800 && cp <= 0xDBFF)
                {
                    uint32_t low = 0;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return fail(m_p, "the high surrogate \\u" + std::string(escape + 2, 4) + " must be followed by a low one");
                    const char* second = m_p;
                    m_p += 2;
                    if (!hex4(&low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail(second, "the high surrogate \\u" + std::string(escape + 2, 4) + " must be followed by a low one");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                if (m_p[-1] == '\0')
                    return fail(m_p - 1, "a NUL byte");
                return fail(m_p - 1, "a backslash followed by " + shownByte(m_p[-1]) + " is not an escape JSON has");
            }
        }
        return fail(m_p, "the text ends inside a string");
    }

    // Adds its digits to what *cp holds, so the caller has to start it at zero. On failure m_p
    // stays on the offending byte, which the message then points to.
    bool hex4(uint32_t* cp)
    {
        for (int k = 0; k < 4; ++k, ++m_p)
        {
            const int h = m_p == m_end ? -1 : hexValue(*m_p);
            if (h < 0)
                return m_p == m_end ? fail(m_p, "the text ends inside a string")
                                    : fail(m_p, "a \\u escape takes four hexadecimal digits");
            *cp = *cp * 16 + uint32_t(h);
        }
        return true;
    }

    bool number()
    {
        const char* start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p == m_end || !digit(*m_p))
            return failHere("where a digit should follow '-'");
        uint64_t whole = 0;
        bool overflow = false;
        // A leading zero stands alone: in "01" the 1 is left over, and the caller refuses it.
        if (*m_p == '0')
            ++m_p;
        else
            for (; m_p != m_end && digit(*m_p); ++m_p)
            {
                const uint64_t d = uint64_t(*m_p - '0');
                // Tested before the multiplication, which would wrap. With whole at
                // 1844674407370955161 a next digit of 5 still fits, giving the largest 64-bit
                // value, and a 6 does not. Once set, the flag stays, and the wrapped value goes
                // unused.
                overflow = overflow || whole > (UINT64_MAX - d) / 10;
                whole = whole * 10 + d;
            }
        bool integral = true;
        if (m_p != m_end && *m_p == '.')
        {
            integral = false;
            ++m_p;
            if (m_p == m_end || !digit(*m_p))
                return failHere("where a digit should follow the decimal point");
            while (m_p != m_end && digit(*m_p))
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E'))
        {
            integral = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !digit(*m_p))
                return failHere("where a digit of the exponent should be");
            while (m_p != m_end && digit(*m_p))
                ++m_p;
        }
        // Whole numbers that fit 64 bits stay whole, as a DOM keeps them; the rest are doubles.
        if (integral && !overflow && (!negative || whole <= uint64_t(1) << 63))
        {
            const size_t at = push(negative ? Type::Integer : Type::Unsigned);
            // Unsigned subtraction gives the two's complement bits that are read back as value.i.
            // It holds down to -2^63, whose magnitude would not fit a signed integer before
            // negation.
            m_tree.m_items[at].value.u = negative ? 0 - whole : whole;
            return true;
        }
        double d = 0;
        // from_chars takes no notice of the locale and needs no terminator, so it can work on the
        // text in place. The scan above has already fixed where the number ends.
        const auto [end, ec] = std::from_chars(start, m_p, d);
        if (ec == std::errc::result_out_of_range || end != m_p)
        {
            // Too small reads as (nearly) zero, as strtod has it; too large is refused.
            const std::string token(start, m_p);
            // from_chars leaves d alone when out of range, so it cannot tell too small from too
            // large. strtod can: 1e-400 comes back as zero and is kept, 1e400 as infinity and is
            // refused. It needs a terminated string, hence the copy.
            d = std::strtod(token.c_str(), nullptr);
            if (std::isinf(d))
                return fail(start, "the number " + (token.size() > 24 ? token.substr(0, 21) + "..." : token) +
                                       " is outside the range of a double");
        }
        const size_t at = push(Type::Float);
        m_tree.m_items[at].value.d = d;
        return true;
    }

    JsonTree& m_tree;
    const char* m_begin;
    const char* m_p;
    const char* m_end;
    int m_maxDepth;
    std::string m_error;
};

bool JsonTree::read(std::string_view text, int maxDepth, std::string* error)
{
    // Emptied before the size check, so that a refused text does not leave the previous one's
    // items behind.
    m_text = std::string_view();
    m_decoded.clear();
    m_items.clear();
    if (text.size() > kMaxTextBytes)
    {
        if (error)
            *error = "the text is larger than " + std::to_string(kMaxTextBytes >> 20) + " MiB";
        return false;
    }
    m_text = text;
    // Every value but the first follows one of these: their count bounds the values (and member
    // names), so that the list is allocated once.
    size_t bound = 1;
    for (const char c : text)
        bound += c == ',' || c == ':' || c == '[' || c == '{';
    // A failed allocation becomes an ordinary error, whether it happens in the reserve, while
    // decoding strings or while building a message. For {"a":[1,2]} the bound is 5, exactly its
    // items; separators inside strings only make it larger.
    try
    {
        m_items.reserve(std::min(bound, text.size() + 1));
        JsonReading reading(*this, text, maxDepth);
        if (reading.run(error))
            return true;
    }
    catch (const std::bad_alloc&)
    {
        if (error)
            *error = "not enough memory to read the JSON text";
    }
    // Reading may have stopped inside containers that were never closed and still have an end of
    // 0, so the partial list is dropped.
    m_text = std::string_view();
    m_decoded.clear();
    m_items.clear();
    return false;
}

//-----------------------------------------------------------------------------
// Looking up
//-----------------------------------------------------------------------------

template <class T>
T JsonTree::number(Ref v) const
{
    // Converts straight from the stored form, so a large whole number asked for as a float is
    // rounded once, not first to a double. Anything but a number, true and false included, gives
    // 0.
    switch (type(v))
    {
    case Type::Unsigned:
        return T(m_items[v].value.u);
    case Type::Integer:
        return T(m_items[v].value.i);
    case Type::Float:
        return T(m_items[v].value.d);
    default:
        return T(0);
    }
}

double JsonTree::asDouble(Ref v) const
{
    return number<double>(v);
}

float JsonTree::asFloat(Ref v) const
{
    return number<float>(v);
}

// Meant for String items and member names only: in other items the same bits hold a number or
// nothing, not an offset.
std::string_view JsonTree::string(Ref v) const
{
    const Item& item = m_items[v];
    if (item.value.at & kDecoded)
        return std::string_view(m_decoded.data() + (item.value.at & ~kDecoded), item.end);
    return std::string_view(m_text.data() + item.value.at, item.end);
}

JsonTree::Ref JsonTree::next(Ref container, Ref e) const
{
    const Type t = type(e);
    // A container's end leads past everything nested in it, so a step costs the same whatever e
    // holds. In [[1,2],3] the inner array is item 1 with end 4, and item 4 is the 3.
    const Ref after = t == Type::Array || t == Type::Object ? m_items[e].end : e + 1;
    return after < m_items[container].end ? after : kNone;
}

JsonTree::Ref JsonTree::at(Ref array, size_t i) const
{
    Ref e = first(array);
    // Elements differ in how many items they take, so the place of element i cannot be computed
    // and has to be walked to. An index past the end stops at kNone.
    for (; e != kNone && i > 0; --i)
        e = next(array, e);
    return e;
}

// Goes through all members instead of stopping at the first match, so the last of a repeated name
// counts: {"a":1,"a":2} gives 2, as dom() has it. A name that is absent gives kNone.
JsonTree::Ref JsonTree::find(Ref object, std::string_view name) const
{
    Ref found = kNone;
    for (Ref m = firstMember(object); m != kNone; m = nextMember(object, m))
        if (string(m) == name)
            found = value(m);
    return found;
}

//-----------------------------------------------------------------------------
// DOM values
//-----------------------------------------------------------------------------

template <class Json>
Json JsonTree::dom(Ref v, std::initializer_list<std::string_view> except) const
{
    // Recursive, one call per nested value, to a depth that the reading has bounded.
    switch (type(v))
    {
    case Type::Null:
        return Json(nullptr);
    case Type::False:
        return Json(false);
    case Type::True:
        return Json(true);
    case Type::Unsigned:
        return Json(m_items[v].value.u);
    case Type::Integer:
        return Json(m_items[v].value.i);
    case Type::Float:
        return Json(m_items[v].value.d);
    case Type::String:
        // The bytes are copied, so the finished value does not depend on the tree or its text.
        return Json(typename Json::string_t(string(v)));
    case Type::Array:
    {
        Json out = Json::array();
        auto& elements = out.template get_ref<typename Json::array_t&>();
        elements.reserve(size(v));
        // The nested calls pass no names to leave out: except applies to the members of the
        // outermost object only.
        for (Ref e = first(v); e != kNone; e = next(v, e))
            elements.push_back(dom<Json>(e, {}));
        return out;
    }
    case Type::Object:
        break;
    }
    Json out = Json::object();
    // Ordered objects are vectors: members go on the end, and a repeated name is found through an
    // index once the object is large, so that reading stays linear.
    std::unordered_map<std::string_view, size_t> placeOf;
    // Up to 16 members, comparing names one by one does without building a hash table.
    const bool indexed = size(v) > 16;
    for (Ref m = firstMember(v); m != kNone; m = nextMember(v, m))
    {
        const std::string_view name = string(m);
        bool skipped = false;
        for (const std::string_view e : except)
            skipped = skipped || e == name;
        if (skipped)
            continue;
        Json member = dom<Json>(value(m), {});
        if constexpr (std::is_same_v<Json, nlohmann::ordered_json>)
        {
            // Goes to the vector beneath the ordered map, whose own insertion would search all
            // earlier members for every new one.
            auto& members = static_cast<typename Json::object_t::Container&>(out.template get_ref<typename Json::object_t&>());
            size_t place = members.size();
            // For a new name this stores and returns members.size(), which means append; for a
            // repeated one it returns the earlier place. The keys are views into the tree's
            // strings, which stay put while members grows.
            if (indexed)
                place = placeOf.try_emplace(name, members.size()).first->second;
            else
                for (size_t k = 0; k < members.size(); ++k)
                    if (members[k].first == name)
                        place = k;
            // A repeated name keeps its first position but takes the last value:
            // {"a":1,"b":2,"a":3} becomes a: 3, b: 2.
            if (place < members.size())
                members[place].second = std::move(member);
            else
                members.emplace_back(std::string(name), std::move(member));
        }
        else
            out[std::string(name)] = std::move(member);  // a map keeps one member of a name
    }
    return out;
}

nlohmann::json JsonTree::json(Ref v) const
{
    return dom<nlohmann::json>(v, {});
}

// The names in except are left out at the top level, which lets a caller collect the members it
// does not handle itself.
nlohmann::ordered_json JsonTree::orderedJson(Ref v, std::initializer_list<std::string_view> except) const
{
    return dom<nlohmann::ordered_json>(v, except);
}

//-----------------------------------------------------------------------------
// Whole texts
//-----------------------------------------------------------------------------

namespace
{
template <class Json>
bool parseAny(const std::string& text, int maxDepth, Json* out, std::string* error)
{
    // The tree lives only for this call; the result holds copies of what it needs.
    JsonTree tree;
    if (!tree.read(text, maxDepth, error))
        return false;
    // read() reports its own failures, so this covers the copying. The value is built in full
    // before it is assigned, so *out keeps its old content when an exception comes.
    try
    {
        if constexpr (std::is_same_v<Json, nlohmann::ordered_json>)
            *out = tree.orderedJson(tree.root());
        else
            *out = tree.json(tree.root());
    }
    catch (const std::exception& e)  // memory, say: nothing escapes a reader
    {
        if (error)
            *error = std::string("cannot read the JSON: ") + e.what();
        return false;
    }
    return true;
}
} // namespace

// This overload's objects are sorted by name; the one below keeps the members in text order. Both
// accept the same texts and give the same errors for bad JSON.
bool parseJsonText(const std::string& text, int maxDepth, nlohmann::json* out, std::string* error)
{
    return parseAny(text, maxDepth, out, error);
}

bool parseJsonText(const std::string& text, int maxDepth, nlohmann::ordered_json* out, std::string* error)
{
    return parseAny(text, maxDepth, out, error);
}

} // namespace app
