#include "app/JsonText.h"

#include <cmath>
#include <cstdlib>

namespace app
{

namespace
{
// "line L, column C" of a byte offset, counted as the parser counts them.
std::string where(const std::string& text, size_t at)
{
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < at && i < text.size(); ++i)
        if (text[i] == '\n')
            ++line, lineStart = i + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

bool numberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// What the parser cannot be trusted with, found in one pass over the text.
bool scan(const std::string& text, int maxDepth, std::string* error)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\0')
            return fail(error, "invalid JSON at " + where(text, i) + ": a NUL byte");
        if (inString)
        {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return fail(error, "the JSON is nested more than " + std::to_string(maxDepth) + " levels deep");
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c == '-' || (c >= '0' && c <= '9'))
        {
            size_t end = i;
            while (end < text.size() && numberChar(text[end]))
                ++end;
            const std::string token = text.substr(i, end - i);
            const double value = std::strtod(token.c_str(), nullptr);
            if (std::isinf(value))
                return fail(error, "invalid JSON at " + where(text, i) + ": the number " +
                                       (token.size() > 24 ? token.substr(0, 21) + "..." : token) +
                                       " is outside the range of a double");
            i = end - 1;
        }
    }
    return true;
}

template <class Json>
bool parseAny(const std::string& text, int maxDepth, Json* out, std::string* error)
{
    if (!scan(text, maxDepth, error))
        return false;
    try
    {
        Json doc = Json::parse(text.begin(), text.end(), nullptr, true, false);
        *out = std::move(doc);
        return true;
    }
    catch (const typename Json::parse_error& e)
    {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without the tag.
        std::string what = e.what();
        const size_t at = what.find("parse error at ");
        if (at != std::string::npos)
            what = what.substr(at + 15);
        return fail(error, "invalid JSON at " + what);
    }
    catch (const std::exception& e)
    {
        return fail(error, std::string("invalid JSON: ") + e.what());
    }
}
} // namespace

bool parseJsonText(const std::string& text, int maxDepth, nlohmann::json* out, std::string* error)
{
    return parseAny(text, maxDepth, out, error);
}

bool parseJsonText(const std::string& text, int maxDepth, nlohmann::ordered_json* out, std::string* error)
{
    return parseAny(text, maxDepth, out, error);
}

} // namespace app
