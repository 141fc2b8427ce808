/*
 * Walks a string one UTF-8 sequence at a time, either to check it or to escape it. Both public
 * functions step by the length utf8Length returns and take 0 as a malformed byte.
 */
#include "TextEscape.h"

#include <cstdio>

namespace app
{

namespace
{
// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8Length(const std::string& s, size_t i)
{
    const unsigned char c = (unsigned char)s[i];
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned int cp;
    // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07u;
    else
        return 0;
    // A sequence cut off by the end of the string is rejected before its missing bytes are read.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
    {
        const unsigned char b = (unsigned char)s[i + k];
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to the surrogate U+D800.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void appendHex(std::string& out, unsigned char c)
{
    char buf[5];
    std::snprintf(buf, sizeof(buf), "\\x%02X", (unsigned)c);
    out += buf;
}
} // namespace

bool isValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        const size_t n = utf8Length(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string escapeForMessage(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = (unsigned char)text[i];
        const size_t n = utf8Length(text, i);
        if (n == 0)
        {
            // Only this byte is escaped and decoding resumes at the next, so C3 followed by 'A'
            // gives \xC3A and the letter survives.
            appendHex(out, c);
            ++i;
            continue;
        }
        if (n == 1)
        {
            // Backslash is doubled so that a typed \n stays distinct from an escaped line break.
            if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\\')
                out += "\\\\";
            else if (c < 0x20 || c == 0x7F)
                appendHex(out, c);
            else
                out += (char)c;
        }
        else if (n == 2 && c == 0xC2 && (unsigned char)text[i + 1] < 0xA0)
        {
            // C1 controls (U+0080..U+009F) include the one-byte terminal escape introducer.
            appendHex(out, c);
            // Both bytes are written: U+009B, stored as C2 9B, becomes \xC2\x9B.
            appendHex(out, (unsigned char)text[i + 1]);
        }
        else
        {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

} // namespace app
