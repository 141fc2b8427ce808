// PNG writer: zlib for deflate, the container written here. Neither libpng nor libspng takes
// already-compressed image data, and deflate is the cost of a PNG: here it runs on the program's
// thread pool in independent blocks of the filtered rows (each primed with the 32 KiB before it,
// ended with a sync flush), joined into one zlib stream that any reader inflates. The block size
// is fixed, so the bytes do not depend on the number of cores.
#include "core/codecs/CodecsInternal.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/ThreadPool.h"

namespace core
{
namespace codecs
{

namespace
{

constexpr size_t kBlockBytes = size_t(256) << 10;  // filtered bytes per deflate block
constexpr size_t kWindow = 32768;

void putBe32(std::string& out, uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void chunk(std::string& out, const char type[4], const void* data, size_t size)
{
    putBe32(out, uint32_t(size));
    const size_t start = out.size();
    out.append(type, 4);
    out.append(static_cast<const char*>(data), size);
    putBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(size + 4))));
}

// A chunk laid out as length placeholder, "IDAT", data: its length and checksum filled in.
void closeChunk(std::string& c)
{
    const uint32_t n = uint32_t(c.size() - 8);
    c[0] = char(n >> 24), c[1] = char(n >> 16), c[2] = char(n >> 8), c[3] = char(n);
    std::memcpy(&c[4], "IDAT", 4);
    putBe32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(n + 4))));
}

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

inline uint64_t cost(const uint8_t* p, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += uint32_t(std::abs(int(int8_t(p[i]))));
    return sum;
}

// Filters one row into out (filter byte first), choosing per row the filter whose output has
// the smallest sum of absolute values (as signed bytes): the usual heuristic, good for photos.
// prev is the row above (zeros for the first row). Each filter is one plain loop, so that the
// compiler vectorises it.
void filterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t b, uint8_t* out, uint8_t* scratch)
{
    uint8_t* sub = scratch;
    uint8_t* up = scratch + n;
    uint8_t* avg = scratch + 2 * n;
    uint8_t* pae = scratch + 3 * n;
    for (size_t i = 0; i < b && i < n; ++i)
    {
        sub[i] = row[i];
        up[i] = uint8_t(row[i] - prev[i]);
        avg[i] = uint8_t(row[i] - (prev[i] >> 1));
        pae[i] = uint8_t(row[i] - prev[i]);  // Paeth with a = c = 0 predicts b
    }
    for (size_t i = b; i < n; ++i)
        sub[i] = uint8_t(row[i] - row[i - b]);
    for (size_t i = b; i < n; ++i)
        up[i] = uint8_t(row[i] - prev[i]);
    for (size_t i = b; i < n; ++i)
        avg[i] = uint8_t(row[i] - ((unsigned(row[i - b]) + prev[i]) >> 1));
    for (size_t i = b; i < n; ++i)
        pae[i] = uint8_t(row[i] - paeth(row[i - b], prev[i], prev[i - b]));
    const uint8_t* cand[5] = {row, sub, up, avg, pae};
    int best = 0;
    uint64_t bestCost = cost(row, n);
    for (int f = 1; f < 5; ++f)
    {
        const uint64_t c = cost(cand[f], n);
        if (c < bestCost)
        {
            bestCost = c;
            best = f;
        }
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, cand[best], n);
}

struct Block
{
    std::string chunk;  // the block's IDAT chunk, whole but for the last one (its checksum follows)
    uLong adler = 1;
    size_t length = 0;
    bool ok = false;
};

// Deflates filtered bytes [begin, end) into an IDAT chunk of its own: the first one starts with
// the zlib header, the last one ends the stream (its chunk is closed by the caller, after the
// checksum of the whole).
bool deflateBlock(const uint8_t* all, size_t begin, size_t end, bool last, int level, Block* block)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    if (begin > 0)
    {
        const size_t dict = std::min(begin, kWindow);
        deflateSetDictionary(&z, all + begin - dict, uInt(dict));
    }
    const size_t n = end - begin;
    std::string& out = block->chunk;
    out.assign(8, '\0');  // length and type, filled in below
    if (begin == 0)
    {
        // 32 KiB window, the level's hint, a multiple of 31.
        static const char kLevelFlag[4] = {0x01, 0x5E, char(0x9C), char(0xDA)};
        out += char(0x78);
        out += kLevelFlag[level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3];
    }
    const size_t head = out.size();
    out.resize(head + deflateBound(&z, uLong(n)) + 16 + 8);
    z.next_in = const_cast<Bytef*>(all + begin);
    z.avail_in = uInt(n);
    z.next_out = reinterpret_cast<Bytef*>(&out[head]);
    z.avail_out = uInt(out.size() - head - 8);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    out.resize(out.size() - 8 - z.avail_out);
    deflateEnd(&z);
    block->adler = adler32(1, all + begin, uInt(n));
    block->length = n;
    if (!last)
        closeChunk(out);
    return ok;
}

} // namespace

bool encodePng(const Samples& s, const OutMetadata& meta, int level, std::string* out, std::string* error)
{
    level = std::clamp(level, 0, 9);
    const size_t rowBytes = s.rowBytes();
    const size_t stride = rowBytes + 1;
    const size_t total = stride * size_t(s.height);
    if (uint64_t(total) > uint64_t(1) << 40 || rowBytes > 0x7FFFFFFFu)
    {
        *error = "image too large for PNG";
        return false;
    }
    std::vector<uint8_t> filtered(total);
    ThreadPool& pool = threadPool();
    parallelRanges(pool, size_t(s.height), 16, pool.size() * 2, [&](size_t begin, size_t end) {
        std::vector<uint8_t> scratch(rowBytes * 4), zeros(rowBytes, 0);
        for (size_t y = begin; y < end; ++y)
            filterRow(s.data + y * rowBytes, y ? s.data + (y - 1) * rowBytes : zeros.data(), rowBytes,
                      size_t(s.channels), filtered.data() + y * stride, scratch.data());
    });

    const size_t blocks = std::max<size_t>(1, (total + kBlockBytes - 1) / kBlockBytes);
    std::vector<Block> parts(blocks);
    pool.run(int(blocks), [&](int i) {
        const size_t begin = size_t(i) * kBlockBytes;
        const size_t end = std::min(total, begin + kBlockBytes);
        parts[size_t(i)].ok = deflateBlock(filtered.data(), begin, end, size_t(i) + 1 == blocks, level, &parts[size_t(i)]);
    });
    filtered = std::vector<uint8_t>();

    out->clear();
    out->append("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putBe32(ihdr, uint32_t(s.width));
    putBe32(ihdr, uint32_t(s.height));
    static const char kColourType[5] = {0, 0, 4, 2, 6};  // grey, grey + alpha, RGB, RGBA
    ihdr += char(8);
    ihdr += kColourType[s.channels];
    ihdr += std::string(3, '\0');  // deflate, adaptive filtering, not interlaced
    chunk(*out, "IHDR", ihdr.data(), ihdr.size());
    if (!meta.icc.empty())
    {
        std::string iccp("ICC Profile\0\0", 13);  // name, NUL, compression method 0
        uLongf bound = compressBound(uLong(meta.icc.size()));
        std::string z(bound, '\0');
        if (compress2(reinterpret_cast<Bytef*>(&z[0]), &bound, meta.icc.data(), uLong(meta.icc.size()), 9) == Z_OK)
        {
            z.resize(bound);
            iccp += z;
            chunk(*out, "iCCP", iccp.data(), iccp.size());
        }
    }
    if (!meta.exif.empty())
        chunk(*out, "eXIf", meta.exif.data(), meta.exif.size());
    if (!meta.xmp.empty())
    {
        // keyword, NUL, not compressed, method 0, no language, NUL, no translated keyword, NUL
        std::string itxt("XML:com.adobe.xmp\0\0\0\0\0", 22);
        itxt.append(reinterpret_cast<const char*>(meta.xmp.data()), meta.xmp.size());
        chunk(*out, "iTXt", itxt.data(), itxt.size());
    }
    uLong adler = 1;
    size_t bytes = out->size() + 12;
    for (size_t i = 0; i < blocks; ++i)
    {
        if (!parts[i].ok)
        {
            *error = "PNG compression failed";
            return false;
        }
        adler = i == 0 ? parts[i].adler : adler32_combine(adler, parts[i].adler, z_off_t(parts[i].length));
        bytes += parts[i].chunk.size() + 8;
    }
    putBe32(parts.back().chunk, uint32_t(adler));
    closeChunk(parts.back().chunk);
    out->reserve(bytes);
    for (const Block& b : parts)
        *out += b.chunk;
    chunk(*out, "IEND", "", 0);
    return true;
}

} // namespace codecs
} // namespace core
