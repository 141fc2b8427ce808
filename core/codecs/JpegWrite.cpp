// JPEG writer: libjpeg-turbo's TurboJPEG API, with the metadata segments put in after the
// encoder's JFIF header (TurboJPEG 2 writes no markers of its own choosing).
//
// A large baseline image is encoded in bands of whole MCU rows on the thread pool and joined
// into one JPEG whose bands are restart intervals: each band starts with the DC predictions
// reset, exactly as a decoder does after a restart marker, so the file is an ordinary one that
// every decoder reads. The bands' tables must all be the same (standard Huffman tables); when
// they are not (TurboJPEG's TJ_OPTIMIZE variable), the image is encoded whole instead.
#include "core/codecs/CodecsInternal.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#include "core/ThreadPool.h"

namespace core
{
namespace codecs
{

namespace
{

constexpr size_t kMaxSegment = 65533;  // a segment's body, after its two length bytes

void segment(std::string& out, uint8_t marker, const std::string& head, const uint8_t* data, size_t size)
{
    const size_t length = 2 + head.size() + size;
    out += char(0xFF);
    out += char(marker);
    out += char(length >> 8);
    out += char(length & 0xFF);
    out += head;
    out.append(reinterpret_cast<const char*>(data), size);
}

// The metadata segments: APP1 Exif, APP1 XMP, APP2 ICC_PROFILE in numbered chunks. A block too
// large for its segment (EXIF or XMP over 64 KiB) is left out rather than cut.
std::string metadataSegments(const OutMetadata& meta)
{
    std::string out;
    static const std::string kExif("Exif\0\0", 6);
    static const std::string kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
    if (!meta.exif.empty() && meta.exif.size() + kExif.size() <= kMaxSegment)
        segment(out, 0xE1, kExif, meta.exif.data(), meta.exif.size());
    if (!meta.xmp.empty() && meta.xmp.size() + kXmp.size() <= kMaxSegment)
        segment(out, 0xE1, kXmp, meta.xmp.data(), meta.xmp.size());
    if (!meta.icc.empty())
    {
        const size_t per = kMaxSegment - 14;  // "ICC_PROFILE\0", sequence number, count
        const size_t count = (meta.icc.size() + per - 1) / per;
        if (count <= 255)
            for (size_t i = 0; i < count; ++i)
            {
                std::string head("ICC_PROFILE\0", 12);
                head += char(i + 1);
                head += char(count);
                const size_t at = i * per;
                segment(out, 0xE2, head, meta.icc.data() + at, std::min(per, meta.icc.size() - at));
            }
    }
    return out;
}

struct Encoded
{
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    std::string error;
    Encoded() = default;
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;
    ~Encoded() { tjFree(bytes); }
};

bool compress(const Samples& s, int y, int rows, int sampling, int quality, int flags, Encoded* out)
{
    tjhandle tj = tjInitCompress();
    if (!tj)
    {
        out->error = "the encoder could not start";
        return false;
    }
    const int rc = tjCompress2(tj, s.data + size_t(y) * s.rowBytes(), s.width, int(s.rowBytes()), rows,
                               s.channels == 1 ? TJPF_GRAY : s.pixelStride() == 4 ? TJPF_RGBX : TJPF_RGB, &out->bytes,
                               &out->size, sampling, quality, flags);
    if (rc != 0 || !out->bytes || out->size < 4)
        out->error = tjGetErrorStr2(tj);
    tjDestroy(tj);
    return out->error.empty();
}

// One band's JPEG split at its scan: the segments before the scan (SOI included, SOS
// excluded), the SOS segment, and the entropy-coded data up to EOI.
struct Parts
{
    size_t sof = 0;       // offset of the SOF0 segment's marker
    size_t sos = 0;       // offset of the SOS marker
    size_t data = 0;      // first byte after the SOS segment
    size_t end = 0;       // offset of EOI
    std::string tables;   // the DQT and DHT segments, to compare bands
};

bool split(const unsigned char* j, size_t n, Parts* p)
{
    if (n < 4 || j[0] != 0xFF || j[1] != 0xD8 || j[n - 2] != 0xFF || j[n - 1] != 0xD9)
        return false;
    size_t i = 2;
    while (i + 4 <= n && j[i] == 0xFF)
    {
        const uint8_t marker = j[i + 1];
        const size_t length = (size_t(j[i + 2]) << 8) | j[i + 3];
        if (length < 2 || i + 2 + length > n)
            return false;
        if (marker == 0xC0)
            p->sof = i;
        if (marker == 0xDD)
            return false;  // restart intervals of the encoder's own (TJ_RESTART): not joinable
        if (marker == 0xDB || marker == 0xC4)
            p->tables.append(reinterpret_cast<const char*>(j + i), 2 + length);
        if (marker == 0xDA)
        {
            p->sos = i;
            p->data = i + 2 + length;
            p->end = n - 2;
            return p->sof != 0 && p->data <= p->end;
        }
        i += 2 + length;
    }
    return false;
}

// Where the metadata segments go in an encoder's JPEG: after SOI and, when it wrote one, its
// JFIF APP0 segment.
size_t metadataOffset(const unsigned char* j, size_t size)
{
    if (size >= 6 && j[2] == 0xFF && j[3] == 0xE0)
        return std::min<size_t>(size, 4 + ((size_t(j[4]) << 8) | j[5]));
    return std::min<size_t>(size, 2);
}

// The image in bands on the pool, joined into *out with the metadata segments in place (one
// buffer of the final size, no copy of the whole file); false (and *out untouched) when it
// cannot be, so the caller encodes it whole.
bool compressInBands(const Samples& s, int sampling, int quality, const std::string& segments, std::string* out)
{
    const int mcuW = sampling == TJSAMP_420 ? 16 : 8, mcuH = sampling == TJSAMP_420 ? 16 : 8;
    const int64_t mcuCols = (s.width + mcuW - 1) / mcuW;
    // About 256 Ki pixels a band, fixed by the image alone so the bytes never depend on the cores;
    // a restart interval holds at most 65535 MCUs.
    int64_t bandMcuRows = std::max<int64_t>(1, (int64_t(1) << 18) / (int64_t(s.width) * mcuH));
    bandMcuRows = std::min<int64_t>(bandMcuRows, 65535 / mcuCols);
    const int bandRows = int(bandMcuRows) * mcuH;
    if (bandMcuRows < 1 || mcuCols > 65535 || s.height <= bandRows)
        return false;
    const int bands = (s.height + bandRows - 1) / bandRows;
    std::vector<Encoded> encoded(static_cast<size_t>(bands));
    std::vector<Parts> parts(static_cast<size_t>(bands));
    std::vector<char> ok(static_cast<size_t>(bands), 0);
    threadPool().run(bands, [&](int b) {
        const int y = b * bandRows;
        const int rows = std::min(bandRows, s.height - y);
        Encoded& e = encoded[size_t(b)];
        ok[size_t(b)] = compress(s, y, rows, sampling, quality, 0, &e) && split(e.bytes, e.size, &parts[size_t(b)]);
    });
    for (int b = 0; b < bands; ++b)
        if (!ok[size_t(b)] || parts[size_t(b)].tables != parts[0].tables)
            return false;
    const Parts& first = parts[0];
    const unsigned char* head = encoded[0].bytes;
    const size_t at = metadataOffset(head, first.sos);
    if (first.sof < at)
        return false;
    size_t total = first.data + segments.size() + 6 + 2;
    for (int b = 0; b < bands; ++b)
        total += parts[size_t(b)].end - parts[size_t(b)].data + 2;
    std::string joined;
    joined.reserve(total);
    joined.append(reinterpret_cast<const char*>(head), at);
    joined += segments;
    const size_t sof = joined.size() + (first.sof - at);
    joined.append(reinterpret_cast<const char*>(head) + at, first.sos - at);
    // The whole height in the frame header (SOF0: length, precision, height, width, …).
    joined[sof + 5] = char((s.height >> 8) & 0xFF);
    joined[sof + 6] = char(s.height & 0xFF);
    const uint32_t interval = uint32_t(mcuCols * bandMcuRows);
    joined += std::string{char(0xFF), char(0xDD), 0, 4, char(interval >> 8), char(interval & 0xFF)};
    joined.append(reinterpret_cast<const char*>(head) + first.sos, first.data - first.sos);
    for (int b = 0; b < bands; ++b)
    {
        if (b > 0)
            joined += std::string{char(0xFF), char(0xD0 + (b - 1) % 8)};
        const Parts& p = parts[size_t(b)];
        joined.append(reinterpret_cast<const char*>(encoded[size_t(b)].bytes) + p.data, p.end - p.data);
    }
    joined += std::string{char(0xFF), char(0xD9)};
    *out = std::move(joined);
    return true;
}

} // namespace

bool encodeJpeg(const Samples& s, const OutMetadata& meta, const SaveOptions& options, std::string* out,
                std::string* error)
{
    if ((s.channels != 1 && s.channels != 3) || (s.channels == 1 && s.pixelStride() != 1))
    {
        *error = "JPEG needs grey or RGB samples";
        return false;
    }
    const int quality = std::clamp(options.quality, 1, 100);
    int sampling = TJSAMP_GRAY;
    if (s.channels == 3)
    {
        if (options.subsampling == "420")
            sampling = TJSAMP_420;
        else if (options.subsampling == "444")
            sampling = TJSAMP_444;
        else
            sampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;
    }
    const std::string segments = metadataSegments(meta);
    if (!options.progressive && compressInBands(s, sampling, quality, segments, out))
        return true;
    Encoded whole;
    if (!compress(s, 0, s.height, sampling, quality, options.progressive ? TJFLAG_PROGRESSIVE : 0, &whole))
    {
        *error = "JPEG encoding failed: " + whole.error;
        return false;
    }
    const size_t at = metadataOffset(whole.bytes, whole.size);
    out->clear();
    out->reserve(whole.size + segments.size());
    out->append(reinterpret_cast<const char*>(whole.bytes), at);
    *out += segments;
    out->append(reinterpret_cast<const char*>(whole.bytes) + at, whole.size - at);
    return true;
}

} // namespace codecs
} // namespace core
