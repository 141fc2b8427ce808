/*
 * Turns arbitrary bytes into one-line text and back. One UTF-8 check drives both the escaping and
 * the validity test: it measures the sequence at a position, and the callers step by that length
 * or handle the failure. The decoder reads back the escapes that the encoder writes, so the two
 * must change together.
 */
#include "core/PrintableText.h"

#include <cstdint>

namespace core
{

size_t utf8Sequence(const unsigned char* p, const unsigned char* end, const unsigned char** bad)
{
    const unsigned char c = *p;
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
    {
        n = 3;
        // After E0 the second byte starts at A0, since E0 80 80 would be an overlong U+0000; after
        // ED it stops at 9F, since ED A0 80 would be the surrogate U+D800.
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        n = 4;
        // F0 below 90 would be overlong; F4 90 80 80 would be U+110000, past the last code point.
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    }
    else
    {
        *bad = p;
        return 0;
    }
    for (size_t k = 1; k < n; ++k)
    {
        // The end test comes first so that a cut-off sequence is not read past its end; *bad then
        // equals end.
        if (p + k >= end || p[k] < (k == 1 ? lo : 0x80) || p[k] > (k == 1 ? hi : 0xBF))
        {
            *bad = p + k;
            return 0;
        }
    }
    return n;
}

namespace
{
// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8Length(std::string_view text, size_t i)
{
    const unsigned char* p = (const unsigned char*)text.data();
    const unsigned char* bad = nullptr;
    return utf8Sequence(p + i, p + text.size(), &bad);
}

void appendHex(std::string& out, unsigned byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[(byte >> 4) & 15];
    out += digits[byte & 15];
}
} // namespace

std::string printableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const unsigned c = (uint8_t)text[i];
        const size_t n = utf8Length(text, i);
        if (n == 0)
        {
            // Only this byte is escaped and the scan resumes at the next, so E2 followed by 'A'
            // gives "\xe2A" and the letter survives.
            appendHex(out, c);
            ++i;
            continue;
        }
        if (n == 1)
        {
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
        else if (n == 2 && c == 0xC2 && (uint8_t)text[i + 1] < 0xA0)
        {
            // U+0080..U+009F: C1 controls, which some terminals act on.
            appendHex(out, c);
            appendHex(out, (uint8_t)text[i + 1]);
        }
        else
        {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool validUtf8(std::string_view text)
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

bool fromPrintableText(std::string_view printable, std::string* out)
{
    std::string bytes;
    bytes.reserve(printable.size());
    // Lowercase digits only, matching appendHex.
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < printable.size(); ++i)
    {
        const char c = printable[i];
        if (c != '\\')
        {
            bytes += c;
            continue;
        }
        if (++i >= printable.size())
            return false;
        switch (printable[i])
        {
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case 'r': bytes += '\r'; break;
        case '\\': bytes += '\\'; break;
        case 'x':
        {
            // A missing digit counts as -1, so a text ending in "\x4" is refused without reading
            // past its end.
            const int hi = i + 1 < printable.size() ? hex(printable[i + 1]) : -1;
            const int lo = i + 2 < printable.size() ? hex(printable[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            bytes += (char)(hi * 16 + lo);
            // Skips the two digits; the loop's own increment passes the 'x'.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    *out = std::move(bytes);
    return true;
}

std::string displayName(std::string_view path)
{
    // A path ending in '/' gives an empty name.
    const size_t slash = path.find_last_of('/');
    return printableText(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace core
