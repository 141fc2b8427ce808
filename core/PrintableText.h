// Text from outside (file paths, names) made safe for a message line.
#pragma once

#include <string>
#include <string_view>

namespace core
{

// `text` with every control character (C0, DEL, C1) and every byte that is not part of valid
// UTF-8 written as an escape: "\n", "\t", "\r", "\\" or "\xNN" (one per byte). The result holds
// no line break and nothing a terminal acts on, and distinct inputs give distinct results.
std::string printableText(std::string_view text);

// Whether text is valid UTF-8 throughout (what JSON can hold as it is).
bool validUtf8(std::string_view text);

// The length of the well-formed UTF-8 sequence at p (p < end), or 0 with *bad at the byte where
// it goes wrong. Overlong forms, surrogates and code points above U+10FFFF are not well-formed.
size_t utf8Sequence(const unsigned char* p, const unsigned char* end, const unsigned char** bad);

// The inverse of printableText: the original bytes of a text it made, in *out. False (and *out
// untouched) for a text it cannot have made (an unknown escape, a bare backslash).
bool fromPrintableText(std::string_view printable, std::string* out);

// The last component of a path (after its last '/'), made printable: what a node shows of a file.
std::string displayName(std::string_view path);

} // namespace core
