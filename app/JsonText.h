// JsonText.h: JSON text from outside (files, the clipboard, the recovery copy) read in one pass
// that can neither throw nor take more than linear time.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace app
{

// One JSON value and nothing after it but white space. Refused before parsing, by a linear scan:
// nesting deeper than maxDepth, a NUL byte anywhere (the parser would take it for the end of the
// text), a number outside the range of a double (1e400). On failure *error holds one line, with
// the line and column where it can say ("invalid JSON at line 3, column 5: ..."), *out is
// untouched and false is returned; no exception leaves it.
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
