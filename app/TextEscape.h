// TextEscape.h: user data (file names, typed text) made safe to print in one line of a message.
#pragma once

#include <string>

namespace app
{

// Returns text with control characters (C0, DEL and C1), backslashes and bytes that are not valid
// UTF-8 written as escapes (\n, \t, \\, \xNN), so that a name can neither split a line nor send
// sequences to a terminal. Valid printable UTF-8 passes unchanged.
std::string escapeForMessage(const std::string& text);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const std::string& text);

} // namespace app
