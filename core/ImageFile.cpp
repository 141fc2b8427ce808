#include "core/ImageFile.h"

#include "core/Orientation.h"
#include "core/codecs/CodecsInternal.h"

#include <stb_image.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace core
{

namespace
{
const char* const kTooLarge = "image too large (more than 134217728 pixels)";
static_assert(kMaxPixels == 134217728, "keep kTooLarge in step");

// The decoder's text for an unknown PNG chunk carries the chunk's four type bytes: a zero byte
// empties it, and control bytes would break the error line apart or reach the terminal.
std::string printable(const char* reason)
{
    std::string out = reason ? reason : "";
    for (char& ch : out)
        if ((unsigned char)ch < 0x20 || (unsigned char)ch >= 0x7F)
            ch = '?';
    return out.empty() ? "undecodable image data" : out;
}

// Sizes as the size query gives them: a top-down BMP reports its height negative.
bool tooLarge(int w, int h)
{
    return std::llabs(w) * std::llabs(h) > kMaxPixels;
}

Decoded refused(std::string reason)
{
    Decoded d;
    d.reason = std::move(reason);
    return d;
}

// This decoder builds a JPEG Huffman table from the segment's 16 code counts without checking
// that they add up to at most 256 symbols, and writes past the table when they do not (a fuzzing
// find). Every DHT segment the decoder could read is checked first: segments are followed by
// their lengths as the decoder does, stray bytes and entropy-coded data are skipped up to the
// next marker, up to the end of the image.
bool jpegHuffmanTablesFit(const uint8_t* data, size_t size)
{
    auto byte = [&](size_t i) -> unsigned { return i < size ? data[i] : 0u; };  // the decoder reads 0 past the end
    // The start marker, after as many fill bytes 0xFF as there are: the decoder takes either.
    size_t i = 1;
    while (i < size && data[i] == 0xFF)
        ++i;
    if (size == 0 || data[0] != 0xFF || i >= size || data[i] != 0xD8)
        return true;  // not a JPEG to this decoder
    ++i;
    while (i < size)
    {
        if (data[i] != 0xFF)
        {
            ++i;
            continue;
        }
        size_t m = i + 1;
        while (m < size && data[m] == 0xFF)
            ++m;
        if (m >= size)
            break;
        const unsigned marker = data[m];
        i = m + 1;
        if (marker == 0xD9)  // end of image
            break;
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // stuffed byte, or a marker without a segment
        const size_t length = (byte(i) << 8) | byte(i + 1);
        if (marker == 0xC4)
        {
            long left = (long)length - 2;
            size_t p = i + 2;
            while (left > 0)
            {
                const unsigned q = byte(p);
                if ((q >> 4) > 1 || (q & 15) > 3)
                    break;  // the decoder rejects the table here
                unsigned symbols = 0;
                for (size_t k = 1; k <= 16; ++k)
                    symbols += byte(p + k);
                if (symbols > 256)
                    return false;
                p += 17 + symbols;
                left -= 17 + (long)symbols;
            }
        }
        i += length;
    }
    return true;
}

// This decoder grows its PNG data buffer to each image-data chunk's declared length before it
// reads the chunk: a file of a few hundred bytes declaring a chunk of 2 GiB has it ask for 2 GiB
// (a fuzzing find). No chunk up to the end of the image may claim more than the file holds.
bool pngChunksFit(const uint8_t* data, size_t size)
{
    size_t i = 8;
    while (i + 8 <= size)
    {
        const uint64_t length = ((uint64_t)data[i] << 24) | ((uint64_t)data[i + 1] << 16) | ((uint64_t)data[i + 2] << 8) | data[i + 3];
        if (length > size - i - 8)
            return false;
        if (std::memcmp(data + i + 4, "IEND", 4) == 0)
            break;
        i += 12 + (size_t)length;  // length, type, data, checksum
    }
    return true;
}

// Binary PNM: "P5" (grey) or "P6" (RGB).
bool pnmSignature(const uint8_t* data, size_t size)
{
    return size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6');
}

// A PNM header read the way the decoder reads it: whitespace and comments, then digits, for the
// width, the height and the largest sample value; the pixels follow the character after it.
struct PnmHeader
{
    bool numbersFit = true;  // the decoder reads them into an int without a bound (a fuzzing find)
    int64_t numbers[3] = {0, 0, 0};
    size_t body = 0;
};

PnmHeader pnmHeader(const uint8_t* data, size_t size)
{
    PnmHeader header;
    size_t read = 2;  // bytes taken so far; c is the last one
    auto next = [&]() -> int { return read < size ? data[read++] : (read++, 0); };
    auto more = [&] { return read < size; };
    int c = next();
    for (int number = 0; number < 3; ++number)
    {
        for (;;)
        {
            while (more() && (c == ' ' || (c >= '\t' && c <= '\r')))
                c = next();
            if (!more() || c != '#')
                break;
            while (more() && c != '\n' && c != '\r')
                c = next();
        }
        int64_t value = 0;
        while (more() && c >= '0' && c <= '9')
        {
            value = value * 10 + (c - '0');
            if (value > INT_MAX)
            {
                header.numbersFit = false;
                return header;
            }
            c = next();
        }
        header.numbers[number] = value;
    }
    header.body = read;
    return header;
}

// This decoder returns a PNM whose body ends early as a whole image, the rest of it whatever its
// buffer held: a few dozen bytes make an image of any size. Refused, as later versions do.
bool pnmBodyComplete(const uint8_t* data, size_t size, const PnmHeader& header)
{
    if (header.numbers[0] > (1 << 24) || header.numbers[1] > (1 << 24))
        return true;  // beyond the decoder's own limit: it refuses the file itself
    const int64_t samples = data[1] == '5' ? 1 : 3;
    const int64_t bytes = header.numbers[0] * header.numbers[1] * samples * (header.numbers[2] > 255 ? 2 : 1);
    return header.body <= size && (int64_t)(size - header.body) >= bytes;
}

// This decoder never finishes a run-length encoded Radiance HDR whose data ends inside a
// scanline (it reads zeros past the end, and a count of zero makes no progress), and it fills
// the pixels of flat data that ends early from an uninitialised array. The file is walked the
// way the decoder reads it; false when the data ends before the last pixel.
bool hdrComplete(const uint8_t* data, size_t size)
{
    auto startsWith = [&](const char* text) { return size >= std::strlen(text) && std::memcmp(data, text, std::strlen(text)) == 0; };
    if (!startsWith("#?RADIANCE\n") && !startsWith("#?RGBE\n"))
        return true;  // not this format to the decoder
    size_t pos = 0;
    auto line = [&] {  // the decoder's tokens: lines, of at most 1023 characters
        std::string out;
        while (pos < size && data[pos] != '\n')
        {
            if (out.size() < 1023)
                out += (char)data[pos];
            ++pos;
        }
        ++pos;
        return out;
    };
    line();
    while (pos < size)
    {
        const std::string token = line();
        if (token.empty() || token[0] == '\0')  // the decoder reads it as a C string
            break;
    }
    const std::string resolution = line();
    if (resolution.compare(0, 3, "-Y ") != 0)
        return true;  // the decoder refuses it
    char* end = nullptr;
    const long height = std::strtol(resolution.c_str() + 3, &end, 10);
    while (*end == ' ')
        ++end;
    if (std::strncmp(end, "+X ", 3) != 0)
        return true;
    const long width = std::strtol(end + 3, nullptr, 10);
    if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24))
        return true;
    const int64_t pixels = (int64_t)width * height;
    auto flatFits = [&](size_t from, int64_t count) { return from <= size && (int64_t)(size - from) >= count * 4; };
    if (width < 8 || width >= 32768)
        return flatFits(pos, pixels);
    for (long j = 0; j < height; ++j)
    {
        if (pos + 4 > size)
            return false;
        const unsigned c1 = data[pos], c2 = data[pos + 1], hi = data[pos + 2];
        if (c1 != 2 || c2 != 2 || (hi & 0x80))
            return flatFits(pos + 4, pixels - 1);  // the decoder starts over as flat data here
        if ((long)((hi << 8) | data[pos + 3]) != width)
            return true;  // the decoder refuses it
        pos += 4;
        for (int k = 0; k < 4; ++k)
            for (long i = 0; i < width;)
            {
                if (pos >= size)
                    return false;
                long count = data[pos++];
                if (count > 128)
                {
                    count -= 128;
                    if (pos >= size)
                        return false;
                    ++pos;
                }
                else if (count <= width - i)
                {
                    if ((size_t)count > size - pos)
                        return false;
                    pos += (size_t)count;
                }
                if (count > width - i)
                    return true;  // the decoder refuses it
                i += count;
            }
    }
    return true;
}

} // namespace

std::string refusal(const uint8_t* data, size_t size, int* width, int* height)
{
    if (size > (size_t)INT_MAX)
        return "file too large";
    // The other decoders' formats: only the size claim, which their readers check themselves too.
    int cw = 0, ch = 0;
    if (codecs::claimedSize(data, size, &cw, &ch))
    {
        if (width)
            *width = cw;
        if (height)
            *height = ch;
        return tooLarge(cw, ch) ? kTooLarge : "";
    }
    const int len = (int)size;
    // These first: the size query below reads the same headers.
    if (!jpegHuffmanTablesFit(data, size))
        return "corrupt JPEG (Huffman table of more than 256 codes)";
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, pngSignature, 8) == 0 && !pngChunksFit(data, size))
        return codecs::truncated("PNG");  // a chunk runs past the end of the file
    const bool pnm = pnmSignature(data, size);
    const PnmHeader header = pnm ? pnmHeader(data, size) : PnmHeader();
    if (!header.numbersFit)
        return "corrupt PNM (a number too large)";
    // A header the size query cannot read goes to the decoder, which either fails on it or
    // yields a result that loadFromMemory checks the same way.
    int w = 0, h = 0, n = 0;
    if (stbi_info_from_memory(data, len, &w, &h, &n))
    {
        if (width)
            *width = w;
        if (height)
            *height = h;
        if (tooLarge(w, h))
            return kTooLarge;
    }
    if (pnm && !pnmBodyComplete(data, size, header))
        return codecs::truncated("PNM");
    if (!hdrComplete(data, size))
        return codecs::truncated("HDR");
    // This decoder converts a 16-bit PNM's channels as if its samples were 8-bit, then reads the
    // result as 16-bit, twice its length: past the end of the buffer (a fuzzing find).
    if (pnm && stbi_is_16_bit_from_memory(data, len))
        return "16-bit PNM is not supported";
    return "";
}

namespace
{

bool isJpeg(const uint8_t* data, size_t size) { return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

bool isPng(const uint8_t* data, size_t size)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(data, signature, 8) == 0;
}

// Whether a JPEG's data reaches its end-of-image marker: segments are followed by their lengths,
// entropy-coded data up to the next marker, scan after scan (progressive files have several).
bool jpegComplete(const uint8_t* data, size_t size)
{
    size_t i = 2;
    while (i + 1 < size)
    {
        if (data[i] != 0xFF)
        {
            // Entropy-coded data: up to the next byte 0xFF that starts a marker.
            const void* ff = std::memchr(data + i, 0xFF, size - i);
            if (!ff)
                return false;
            i = size_t(static_cast<const uint8_t*>(ff) - data);
            continue;
        }
        const uint8_t marker = data[i + 1];
        if (marker == 0xD9)
            return true;
        if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
        {
            i += marker == 0xFF ? 1 : 2;  // stuffed byte, fill byte, restart marker
            continue;
        }
        if (i + 4 > size)
            return false;
        const size_t length = (size_t(data[i + 2]) << 8) | data[i + 3];
        if (length < 2 || length > size - i - 2)
            return false;
        i += 2 + length;
    }
    return false;
}

// Whether a PNG's chunks reach IEND.
bool pngComplete(const uint8_t* data, size_t size)
{
    size_t i = 8;
    while (i + 12 <= size)
    {
        const size_t length = (size_t(data[i]) << 24) | (size_t(data[i + 1]) << 16) | (size_t(data[i + 2]) << 8) | data[i + 3];
        if (length > size - i - 12)
            return false;
        if (std::memcmp(data + i + 4, "IEND", 4) == 0)
            return true;
        i += 12 + length;
    }
    return false;
}

// The format stb_image takes bytes for, by their signature, for messages.
const char* stbFormat(const uint8_t* data, size_t size)
{
    auto starts = [&](const char* s) { return size >= std::strlen(s) && std::memcmp(data, s, std::strlen(s)) == 0; };
    if (isJpeg(data, size) || (size >= 2 && data[0] == 0xFF && data[1] == 0xD8))
        return "JPEG";
    if (isPng(data, size))
        return "PNG";
    if (starts("GIF8"))
        return "GIF";
    if (starts("BM"))
        return "BMP";
    if (starts("8BPS"))
        return "PSD";
    if (starts("#?RADIANCE") || starts("#?RGBE"))
        return "HDR";
    if (pnmSignature(data, size))
        return "PNM";
    if (size >= 4 && data[0] == 0x53 && data[1] == 0x80 && data[2] == 0xF6 && data[3] == 0x34)
        return "PIC";
    return "TGA";
}

Decoded fromCodec(codecs::Pixels p)
{
    Decoded d;
    d.pixels = p.rgba;
    d.width = p.width;
    d.height = p.height;
    d.reason = std::move(p.reason);
    d.metadata = std::move(p.metadata);
    return d;
}

// stb_image's 16-bit PNG result, rounded to 8 bits (its own 8-bit path drops the low byte).
uint8_t* loadPng16(const uint8_t* data, size_t size, int* w, int* h)
{
    int n = 0;
    uint16_t* wide = stbi_load_16_from_memory(data, (int)size, w, h, &n, 4);
    if (!wide)
        return nullptr;
    const size_t count = size_t(std::max(*w, 0)) * size_t(std::max(*h, 0)) * 4;
    uint8_t* narrow = static_cast<uint8_t*>(std::malloc(std::max<size_t>(count, 1)));
    if (narrow)
        for (size_t i = 0; i < count; ++i)
            narrow[i] = codecs::to8(wide[i], 65535);
    stbi_image_free(wide);
    return narrow;
}

} // namespace

namespace detail
{
bool recognisedPrefix(const unsigned char* data, int size);  // in stb_image_impl.cpp
} // namespace detail

const std::string& unknownFormat()
{
    static const std::string text = "not an image file this program reads (supported: " + readableFormats() + ")";
    return text;
}

Decoded loadFromMemory(const uint8_t* data, size_t size)
{
    if (codecs::isWebp(data, size))
        return fromCodec(codecs::decodeWebp(data, size));
    if (codecs::isTiff(data, size))
        return fromCodec(codecs::decodeTiff(data, size));
    if (codecs::isHeif(data, size))
        return fromCodec(codecs::decodeHeif(data, size));
    std::string why = refusal(data, size);
    if (!why.empty())
        return refused(std::move(why));
    if (size > (size_t)INT_MAX || !detail::recognisedPrefix(data, (int)size))
        return refused(unknownFormat());
    const bool jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    const bool png = isPng(data, size);
    if ((jpeg && !jpegComplete(data, size)) || (png && !pngComplete(data, size)))
        return refused(codecs::truncated(jpeg ? "JPEG" : "PNG"));
    int w = 0, h = 0, n = 0;
    const bool deep = png && stbi_is_16_bit_from_memory(data, (int)size);
    uint8_t* pixels = deep ? loadPng16(data, size, &w, &h) : stbi_load_from_memory(data, (int)size, &w, &h, &n, 4);
    if (!pixels)
        return refused(std::string(stbFormat(data, size)) + " decoding failed: " + printable(stbi_failure_reason()));
    // The PNM reader takes a width or height of 0 and returns a buffer for no pixels.
    if (w <= 0 || h <= 0 || tooLarge(w, h))
    {
        stbi_image_free(pixels);
        return refused((w <= 0 || h <= 0) ? "image has no pixels" : kTooLarge);
    }
    Decoded d;
    d.pixels = pixels;
    d.width = w;
    d.height = h;
    if (jpeg || png)
    {
        auto meta = std::make_shared<Metadata>();
        if (jpeg)
            codecs::readJpegMetadata(data, size, meta.get());
        else
            codecs::readPngMetadata(data, size, meta.get());
        if (!meta->empty() || meta->sourceBits > 8)
            d.metadata = std::move(meta);
    }
    // A PNG's EXIF orientation counts as a JPEG's does (browsers honour both).
    const int orientation = jpeg ? jpegOrientation(data, size) : d.metadata ? codecs::exifOrientation(d.metadata->exif) : 1;
    if (orientation != 1)
    {
        if (!orient(d.pixels, d.width, d.height, orientation))
        {
            stbi_image_free(d.pixels);
            return refused("out of memory (turning the image upright)");
        }
    }
    return d;
}

const char* const kCannotOpen = "file not found";

namespace
{
FileStamp stampFrom(const struct stat& st)
{
    FileStamp s;
    s.exists = true;
    s.device = (uint64_t)st.st_dev;
    s.inode = (uint64_t)st.st_ino;
    s.size = (int64_t)st.st_size;
    s.mtimeNs = (int64_t)st.st_mtim.tv_sec * 1000000000 + (int64_t)st.st_mtim.tv_nsec;
    s.mode = (uint32_t)st.st_mode;
    return s;
}

std::string openFailure(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return kCannotOpen;
    if (error == EACCES || error == EPERM)
        return "permission denied";
    return std::string("cannot open the file (") + std::strerror(error) + ")";
}
} // namespace

FileStamp stampOf(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return FileStamp();
    return stampFrom(st);
}

namespace
{
template <class File>
File readWhole(const char* path, bool sniff);
std::vector<uint8_t>& contentOf(FileBytes& file) { return file.bytes; }
std::string& contentOf(FileText& file) { return file.text; }
} // namespace

FileBytes readFile(const char* path) { return readWhole<FileBytes>(path, false); }
FileText readTextFile(const char* path) { return readWhole<FileText>(path, false); }
FileBytes readImageFile(const char* path) { return readWhole<FileBytes>(path, true); }

namespace
{
template <class File>
File readWhole(const char* path, bool sniffImage)
{
    File out;
    auto& bytes = contentOf(out);
    // One descriptor for the check and the read: a path swapped between the two cannot slip a
    // pipe or a device past the check, and O_NONBLOCK keeps open() itself from waiting on a FIFO.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        out.reason = openFailure(errno);
        return out;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
    {
        out.reason = openFailure(errno);
        ::close(fd);
        return out;
    }
    out.stamp = stampFrom(st);
    // Only a regular file: a directory reads as nothing, and a device or a pipe may never end.
    if (!S_ISREG(st.st_mode))
        out.reason = "not a regular file";
    else if ((uint64_t)st.st_size > (uint64_t)INT_MAX)
        out.reason = "file too large";
    if (!out.reason.empty())
    {
        ::close(fd);
        return out;
    }
    // A large file no format reader recognises is refused from its first bytes: reading a
    // gigabyte only to learn that would hold the memory and the worker for nothing.
    const size_t sniff = kSniffBytes;
    size_t got = 0;
    if (sniffImage && (uint64_t)st.st_size > sniff)
    {
        bytes.resize(sniff);
        while (got < sniff)
        {
            const ssize_t n = ::read(fd, reinterpret_cast<char*>(bytes.data()) + got, sniff - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        const uint8_t* head = reinterpret_cast<const uint8_t*>(bytes.data());
        if (!detail::recognisedPrefix(head, (int)got) && !codecs::isWebp(head, got) && !codecs::isTiff(head, got) &&
            !codecs::isHeif(head, got))
        {
            bytes.clear();
            out.reason = unknownFormat();
            ::close(fd);
            return out;
        }
    }
    bytes.resize((size_t)st.st_size);
    while (got < bytes.size())
    {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(bytes.data()) + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            out.reason = std::string("read error (") + std::strerror(errno) + ")";
            bytes.clear();
            ::close(fd);
            return out;
        }
        if (n == 0)
            break;  // the file shrank since fstat: decode what is there
        got += (size_t)n;
    }
    bytes.resize(got);
    ::close(fd);
    return out;
}
} // namespace

Decoded load(const char* path)
{
    const FileBytes file = readImageFile(path);
    if (!file.reason.empty())
        return refused(file.reason);
    return loadFromMemory(file.bytes.data(), file.bytes.size());
}

bool readImageSize(const char* path, int* width, int* height)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool found = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        // The size is in the first few bytes, except after a JPEG's metadata (up to 64 KiB a
        // segment): look further only when the start does not tell.
        std::vector<uint8_t> head;
        for (size_t want : {kSniffBytes, size_t(1) << 20})
        {
            const size_t had = head.size();
            head.resize(want);
            ssize_t n = 0;
            size_t got = had;
            while (got < want && (n = ::pread(fd, head.data() + got, want - got, (off_t)got)) != 0)
            {
                if (n < 0 && errno != EINTR)
                    break;
                if (n > 0)
                    got += (size_t)n;
            }
            head.resize(got);
            int n3 = 0;
            found = stbi_info_from_memory(head.data(), (int)head.size(), width, height, &n3) == 1 ||
                    codecs::claimedSize(head.data(), head.size(), width, height);
            if (found || got < want)
                break;
        }
    }
    ::close(fd);
    return found;
}

void release(uint8_t* pixels)
{
    stbi_image_free(pixels);
}

} // namespace core
