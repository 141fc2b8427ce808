// WebP reader: libwebp for still images, the animation decoder of libwebpdemux for the first
// frame of an animation (composed on its canvas as a viewer shows it); EXIF, XMP and ICCP
// chunks through the demuxer.
#include "core/codecs/CodecsInternal.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdlib>
#include <cstring>

#include "core/Orientation.h"

namespace core
{
namespace codecs
{

namespace
{
const char* statusText(VP8StatusCode status)
{
    switch (status)
    {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "a feature this decoder does not support";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "the decoder failed";
    }
}

// Each byte is widened before its shift, so a high top byte cannot overflow a signed int. Bytes 24
// 01 00 00 (hex) give 292.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Returns null both when the container cannot be parsed and when it holds none of the three
// chunks, so missing metadata never fails a decode.
std::shared_ptr<Metadata> metadataOf(const uint8_t* data, size_t size)
{
    WebPData whole{data, size};
    WebPDemuxer* demux = WebPDemux(&whole);
    if (!demux)
        return nullptr;
    auto meta = std::make_shared<Metadata>();
    // Takes the first chunk of that name. The iterator points into the demuxer's data, so the
    // bytes are copied before it is released; an absent chunk leaves the vector empty.
    auto take = [&](const char* fourcc, std::vector<uint8_t>* into) {
        WebPChunkIterator it;
        if (WebPDemuxGetChunk(demux, fourcc, 1, &it))
            into->assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    };
    take("EXIF", &meta->exif);
    // Chunk names are four characters, so the trailing space is part of the name.
    take("XMP ", &meta->xmp);
    take("ICCP", &meta->icc);
    WebPDemuxDelete(demux);
    // Some writers keep JPEG's "Exif\0\0" in front of the TIFF structure.
    if (meta->exif.size() >= 6 && std::memcmp(meta->exif.data(), "Exif\0\0", 6) == 0)
        meta->exif.erase(meta->exif.begin(), meta->exif.begin() + 6);
    return meta->empty() ? nullptr : meta;
}
} // namespace

// Bytes 4 to 7, between the two marks, hold the file length and are not checked here; decodeWebp
// compares them with the size.
bool isWebp(const uint8_t* data, size_t size)
{
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

// Reads only the header and gives the size as stored, without the EXIF orientation that decodeWebp
// applies.
bool webpSize(const uint8_t* data, size_t size, int* width, int* height)
{
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK)
        return false;
    *width = f.width;
    *height = f.height;
    return true;
}

// The length in the RIFF header leaves out its first 8 bytes: a value of 1000 means 1008 in all,
// so 900 bytes is a cut file. The sum is 64-bit and cannot wrap. Extra bytes at the end are
// accepted.
Pixels decodeWebp(const uint8_t* data, size_t size)
{
    // The RIFF header says how long the file is.
    if (size >= 12 && uint64_t(le32(data + 4)) + 8 > size)
        return decodeFailure(truncated("WebP"));
    WebPBitstreamFeatures f;
    const VP8StatusCode status = WebPGetFeatures(data, size, &f);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        return decodeFailure(truncated("WebP"));
    if (status != VP8_STATUS_OK)
        return decodeFailure(std::string("WebP decoding failed: ") + statusText(status));
    // Both limits are settled before the byte count is computed and allocated.
    if (f.width <= 0 || f.height <= 0 || int64_t(f.width) * f.height > kMaxImagePixels)
        return decodeFailure("image too large (more than 134217728 pixels)");
    const size_t bytes = size_t(f.width) * size_t(f.height) * 4;
    Pixels p;
    p.width = f.width;
    p.height = f.height;
    p.rgba = static_cast<uint8_t*>(std::malloc(bytes));
    if (!p.rgba)
        return decodeFailure("out of memory: cannot hold " + std::to_string(bytes) + " bytes");
    if (!f.has_animation)
    {
        // Decodes straight into the result, four bytes a pixel with no padding between rows, the
        // layout orient and the callers receive.
        if (!WebPDecodeRGBAInto(data, size, p.rgba, bytes, f.width * 4))
        {
            std::free(p.rgba);
            return decodeFailure("WebP decoding failed: corrupt data");
        }
    }
    else
    {
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        // The same channel order as the still path, so both fill p.rgba alike.
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPData whole{data, size};
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&whole, &options);
        WebPAnimInfo info;
        uint8_t* frame = nullptr;
        int timestamp = 0;
        // The canvas must match the size from the header, because the copy below uses a byte count
        // worked out from that size. The order matters: a null decoder stops the chain before it
        // is used.
        const bool ok = decoder && WebPAnimDecoderGetInfo(decoder, &info) && int(info.canvas_width) == f.width &&
                        int(info.canvas_height) == f.height && WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame;
        // The frame belongs to the decoder and is gone once that is deleted, so it is copied
        // first.
        if (ok)
            std::memcpy(p.rgba, frame, bytes);
        WebPAnimDecoderDelete(decoder);
        if (!ok)
        {
            std::free(p.rgba);
            return decodeFailure("WebP decoding failed: the animation's first frame is unreadable");
        }
    }
    p.metadata = metadataOf(data, size);
    // The EXIF orientation, as for JPEG.
    const int orientation = p.metadata ? exifOrientation(p.metadata->exif) : 1;
    if (orientation != 1 && !orient(p.rgba, p.width, p.height, orientation))
    {
        std::free(p.rgba);
        return decodeFailure("out of memory (turning the image upright)");
    }
    return p;
}

} // namespace codecs
} // namespace core
