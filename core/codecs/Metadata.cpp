// Metadata blocks found in JPEG and PNG files (whose pixels stb_image decodes), the XMP clean-up,
// and what a file written under given options carries. Every length read from a file is checked
// against what is left of it.
#include "core/codecs/CodecsInternal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace core
{
namespace codecs
{

namespace
{
// No metadata block is allowed to grow beyond this when inflated (a hostile file could claim
// gigabytes in a few bytes).
constexpr size_t kMaxBlock = size_t(64) << 20;

// The length test runs first, so memcmp never reads past a short segment or chunk. The prefix
// length is passed in because the signatures hold NUL bytes, at which strlen would stop.
bool startsWith(const uint8_t* p, size_t n, const char* prefix, size_t len)
{
    return n >= len && std::memcmp(p, prefix, len) == 0;
}
} // namespace

// Inflates one zlib stream in steps of 16 KiB and returns true only if the stream reaches its
// proper end. Once inflation has started, any failure leaves out empty, so a partial block is
// never mistaken for a whole one.
bool inflateBounded(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    out->clear();
    z.next_in = const_cast<Bytef*>(data);
    // avail_in is a 32-bit count, so a larger size is clamped here rather than wrapped to a small
    // number.
    z.avail_in = uInt(std::min<size_t>(size, 0xFFFFFFFFu));
    uint8_t buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK)
    {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const size_t got = sizeof buffer - z.avail_out;
        // Tested before the append, so out never exceeds limit. With a limit of 64 MiB, 4096 full
        // buffers fit exactly, and one more byte ends the loop with an error.
        if (out->size() + got > limit)
        {
            rc = Z_MEM_ERROR;
            break;
        }
        out->insert(out->end(), buffer, buffer + got);
        if (rc == Z_OK && got == 0 && z.avail_in == 0)
        {
            rc = Z_BUF_ERROR;  // the stream ends early
            break;
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        out->clear();
    return rc == Z_STREAM_END;
}

// Walks the segments from SOI to the scan. The first EXIF and the first XMP block win, while ICC
// chunks are gathered and joined after the loop. The profile is appended to out->icc, so that
// field should be empty on entry.
void readJpegMetadata(const uint8_t* data, size_t size, Metadata* out)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return;
    // This literal has a seventh byte, its terminator, which is not part of the signature, hence
    // the explicit 6 below. In the other two the terminator is the signature's own final NUL, so
    // sizeof (29 and 12) is the right length.
    static const char kExif[] = "Exif\0\0";
    static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    static const char kIcc[] = "ICC_PROFILE";
    std::map<int, std::vector<uint8_t>> iccChunks;
    int iccCount = 0;
    size_t i = 2;
    while (i + 4 <= size)
    {
        if (data[i] != 0xFF)
            break;  // segments follow each other directly up to the scan
        const uint8_t marker = data[i + 1];
        if (marker == 0xFF)
        {
            ++i;  // fill byte
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break;  // end of image, start of scan: no metadata segments follow
        // TEM and the restart markers stand alone. Reading a length after them would take the
        // following bytes for a size and lose the segment boundaries.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
        {
            i += 2;
            continue;
        }
        const size_t length = (size_t(data[i + 2]) << 8) | data[i + 3];
        // The length counts its own two bytes, so 2 means an empty body and less is invalid. The
        // subtraction cannot wrap, because the loop condition guarantees i + 4 <= size.
        if (length < 2 || length > size - i - 2)
            break;
        const uint8_t* body = data + i + 4;
        const size_t n = length - 2;
        if (marker == 0xE1 && out->exif.empty() && startsWith(body, n, kExif, 6))
            out->exif.assign(body + 6, body + n);
        else if (marker == 0xE1 && out->xmp.empty() && startsWith(body, n, kXmp, sizeof kXmp))
            out->xmp.assign(body + sizeof kXmp, body + n);
        else if (marker == 0xE2 && startsWith(body, n, kIcc, sizeof kIcc) && n >= sizeof kIcc + 2)
        {
            const int seq = body[sizeof kIcc], count = body[sizeof kIcc + 1];
            // Chunks are numbered from 1 and must agree on the count. With seq held to 1..count, a
            // map of count entries proves that none is missing. Chunks arriving as 3, 1, 2 of 3
            // are joined as 1, 2, 3; with only 1 and 3 the map has two entries and no profile is
            // taken.
            if (seq >= 1 && count >= 1 && seq <= count && (iccCount == 0 || iccCount == count))
            {
                iccCount = count;
                iccChunks[seq].assign(body + sizeof kIcc + 2, body + n);
            }
        }
        i += 2 + length;
    }
    // The profile only when every chunk of it is there.
    if (iccCount > 0 && (int)iccChunks.size() == iccCount)
        for (auto& chunk : iccChunks)
            out->icc.insert(out->icc.end(), chunk.second.begin(), chunk.second.end());
}

// Walks the chunks up to IEND, keeping the first usable block of each kind. Chunk checksums are
// stepped over, not verified.
void readPngMetadata(const uint8_t* data, size_t size, Metadata* out)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0)
        return;
    size_t i = 8;
    // A chunk has 12 bytes besides its data: length, type and checksum, four each.
    while (i + 12 <= size)
    {
        const size_t length = (size_t(data[i]) << 24) | (size_t(data[i + 1]) << 16) | (size_t(data[i + 2]) << 8) | data[i + 3];
        if (length > size - i - 12)
            break;
        const uint8_t* type = data + i + 4;
        const uint8_t* body = data + i + 8;
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        // The bit depth follows the four-byte width and height, at offset 8.
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 9)
            out->sourceBits = body[8];
        else if (std::memcmp(type, "eXIf", 4) == 0 && out->exif.empty())
            out->exif.assign(body, body + length);
        else if (std::memcmp(type, "iCCP", 4) == 0 && out->icc.empty())
        {
            // name (1 to 79 bytes), NUL, compression method 0, zlib data
            const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(body, 0, std::min<size_t>(length, 80)));
            // nul is null when no terminator occurs in the first 80 bytes. The 2 covers the NUL
            // and the method byte, so the length passed on cannot go below zero. A failed inflate
            // leaves icc empty, and a later iCCP chunk can still supply it.
            if (nul && size_t(nul - body) + 2 <= length && nul[1] == 0)
                inflateBounded(nul + 2, length - size_t(nul - body) - 2, kMaxBlock, &out->icc);
        }
        else if (std::memcmp(type, "iTXt", 4) == 0 && out->xmp.empty())
        {
            // keyword, NUL, compression flag, method, language tag, NUL, translated keyword, NUL, text
            static const char kKeyword[] = "XML:com.adobe.xmp";
            if (startsWith(body, length, kKeyword, sizeof kKeyword) && length >= sizeof kKeyword + 2)
            {
                const bool compressed = body[sizeof kKeyword] != 0;
                size_t p = sizeof kKeyword + 2;
                // Skips the language tag and the translated keyword. Both empty is the common
                // case: p goes from 20 to 21 to 22, where the text starts. A missing NUL sets p to
                // length + 1, which ends the loop and fails the test below.
                for (int skip = 0; skip < 2 && p <= length; ++skip)
                {
                    const void* nul = std::memchr(body + p, 0, length - p);
                    p = nul ? size_t(static_cast<const uint8_t*>(nul) - body) + 1 : length + 1;
                }
                if (p <= length)
                {
                    if (compressed)
                        inflateBounded(body + p, length - p, kMaxBlock, &out->xmp);
                    else
                        out->xmp.assign(body + p, body + length);
                }
            }
        }
        i += 12 + length;
    }
}

namespace
{

// The colon counts as a name character, so a prefix and its local name are read in one piece for
// removed() to split.
bool nameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-' || c == '.';
}

// The properties removed from XMP: the orientation (the written pixels are upright) and, unless
// the location is kept, every GPS property (exif:GPSLatitude, …), whatever their prefix.
bool removed(const std::string& name, bool keepLocation)
{
    const size_t colon = name.find(':');
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    // Here the prefix matters: tiff:Orientation is removed, while a bare Orientation stays, since
    // with no colon the whole name is compared with "tiff".
    if (local == "Orientation" && name.compare(0, colon, "tiff") == 0)
        return true;
    return !keepLocation && local.compare(0, 3, "GPS") == 0;
}

} // namespace

// Edits the packet as text, without an XML parser. Properties may be written as attributes or as
// elements, so both are checked with removed(); everything else is copied through.
std::vector<uint8_t> cleanXmp(const std::vector<uint8_t>& xmp, bool keepLocation)
{
    const std::string in(xmp.begin(), xmp.end());
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n)
    {
        // End tags, comments and processing instructions have no name character after '<', so they
        // pass through here one character at a time.
        if (in[i] != '<' || i + 1 >= n || !nameChar(in[i + 1]) || in[i + 1] == '-')
        {
            out += in[i++];
            continue;
        }
        // A start tag: its name, then attributes up to '>' or "/>" (values may hold '>').
        size_t p = i + 1;
        while (p < n && nameChar(in[p]))
            ++p;
        const std::string name = in.substr(i + 1, p - i - 1);
        std::string tag = "<" + name;
        bool selfClosing = false, closed = false;
        while (p < n)
        {
            if (in[p] == '>')
            {
                closed = true;
                ++p;
                break;
            }
            if (in[p] == '/' && p + 1 < n && in[p + 1] == '>')
            {
                selfClosing = closed = true;
                p += 2;
                break;
            }
            if (nameChar(in[p]))
            {
                size_t a = p;
                while (p < n && nameChar(in[p]))
                    ++p;
                const std::string attr = in.substr(a, p - a);
                size_t q = p;
                while (q < n && (in[q] == ' ' || in[q] == '\t' || in[q] == '\r' || in[q] == '\n'))
                    ++q;
                if (q < n && in[q] == '=')
                {
                    ++q;
                    while (q < n && (in[q] == ' ' || in[q] == '\t' || in[q] == '\r' || in[q] == '\n'))
                        ++q;
                    if (q < n && (in[q] == '"' || in[q] == '\''))
                    {
                        // Jumping to the matching quote keeps a '>' or '/' inside a value from
                        // ending the tag. Without a closing quote q becomes n, and the tag counts
                        // as unclosed.
                        const size_t close = in.find(in[q], q + 1);
                        q = close == std::string::npos ? n : close + 1;
                    }
                }
                // A dropped attribute takes the white space before it along; the space after it
                // remains as separator. Thus <rdf:Description tiff:Orientation="6" x:y="1">
                // becomes <rdf:Description x:y="1">.
                if (!removed(attr, keepLocation))
                    tag.append(in, a, q - a);
                else
                    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\n' || tag.back() == '\r'))
                        tag.pop_back();
                p = q;
                continue;
            }
            tag += in[p++];
        }
        if (!closed)
        {
            out.append(in, i, n - i);  // not well-formed: kept as it was
            break;
        }
        if (removed(name, keepLocation))
        {
            // A removed element goes with all its content up to the '>' of its end tag. If there
            // is no end tag, the rest of the text is dropped.
            if (!selfClosing)
            {
                const size_t end = in.find("</" + name, p);
                const size_t gt = end == std::string::npos ? std::string::npos : in.find('>', end);
                p = gt == std::string::npos ? n : gt + 1;
            }
            i = p;
            continue;
        }
        tag += selfClosing ? "/>" : ">";
        out += tag;
        i = p;
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

OutMetadata outMetadata(const Metadata* source, const SaveOptions& options, int width, int height)
{
    OutMetadata m;
    if (source)
    {
        // Any value other than "strip" and "keep-no-location" keeps the metadata with its
        // location.
        if (options.metadata != "strip")
        {
            const bool keepLocation = options.metadata != "keep-no-location";
            if (!source->exif.empty())
                m.exif = cleanExif(source->exif, keepLocation, width, height);
            if (!source->xmp.empty())
                m.xmp = cleanXmp(source->xmp, keepLocation);
        }
        // Outside the "strip" test: the profile says how the pixel values are to be read, so it is
        // carried even when the other metadata is not.
        m.icc = source->icc;
    }
    // Must follow the copy above, so that converted pixels do not carry the source's profile. It
    // applies without a source too.
    if (options.color == "convert-to-srgb")
        m.icc = srgbProfile();
    return m;
}

std::string truncated(const char* format)
{
    return std::string("the file ends before the image does (truncated ") + format + ")";
}

} // namespace codecs
} // namespace core
