// WebP writer: libwebp, lossy at the quality asked and lossless (colours exact, even where
// transparent) at 100; metadata in the VP8X container's EXIF, XMP and ICCP chunks (libwebpmux).
#include "core/codecs/CodecsInternal.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>

namespace core
{
namespace codecs
{

namespace
{
// The writer callback of encodeWebp: libwebp hands over the encoded file in consecutive pieces,
// and each is appended to the string behind custom_ptr.
int appendTo(const uint8_t* data, size_t size, const WebPPicture* picture)
{
    // The cast holds only while custom_ptr points to a live std::string, so encodeWebp sets it
    // together with this writer.
    static_cast<std::string*>(picture->custom_ptr)->append(reinterpret_cast<const char*>(data), size);
    // Nonzero tells the encoder to go on; 0 would abort it with a write error.
    return 1;
}

const char* encodeError(WebPEncodingError e)
{
    switch (e)
    {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the image is larger than WebP allows (16383 × 16383)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the image is too detailed for one WebP partition";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the result would be larger than 4 GiB";
    default: return "the encoder failed";
    }
}
} // namespace

bool encodeWebp(const Samples& grey, const OutMetadata& meta, int quality, std::string* out, std::string* error)
{
    // Bound to a local because the import below reads its samples; the picture then holds its own
    // copy.
    const Samples s = widenGrey(grey);  // WebP has no grey layout
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
    {
        *error = "WebP encoder version mismatch";
        return false;
    }
    // Out-of-range requests are pulled in: 0 encodes as 1, and 150 as 100, which selects lossless.
    // The best lossy setting is therefore 99.
    quality = std::clamp(quality, 1, 100);
    if (quality == 100)
    {
        WebPConfigLosslessPreset(&config, 6);
        config.exact = 1;
    }
    else
        config.quality = float(quality);
    config.thread_level = 1;
    // Must be set before the import, which picks its pixel layout by it: ARGB for lossless, YUV
    // with reduced chroma for lossy.
    picture.use_argb = config.lossless;
    picture.width = s.width;
    picture.height = s.height;
    const int ok = s.channels == 4 ? WebPPictureImportRGBA(&picture, s.data, int(s.rowBytes()))
                                   : WebPPictureImportRGB(&picture, s.data, int(s.rowBytes()));
    if (!ok)
    {
        WebPPictureFree(&picture);
        *error = std::string("WebP encoding failed: ") + encodeError(picture.error_code);
        return false;
    }
    std::string bitstream;
    picture.writer = appendTo;
    picture.custom_ptr = &bitstream;
    const bool encoded = WebPEncode(&config, &picture);
    // Copied out so that one free serves success and failure alike.
    const WebPEncodingError why = picture.error_code;
    WebPPictureFree(&picture);
    if (!encoded)
    {
        *error = std::string("WebP encoding failed: ") + encodeError(why);
        return false;
    }
    // The encoder's output is already a complete WebP file, so without metadata no container has
    // to be built.
    if (meta.exif.empty() && meta.xmp.empty() && meta.icc.empty())
    {
        *out = std::move(bitstream);
        return true;
    }
    WebPMux* mux = WebPMuxNew();
    // The final 0 in the mux calls means "do not copy": bitstream and the metadata blocks must
    // stay alive and unchanged until the file is assembled.
    WebPData image{reinterpret_cast<const uint8_t*>(bitstream.data()), bitstream.size()};
    bool muxed = mux && WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
    // Adds one chunk, skipping an empty block. After a first failure muxed stays false and later
    // calls do nothing. A fourcc has four characters, hence the trailing space in "XMP ".
    auto set = [&](const char* fourcc, const std::vector<uint8_t>& block) {
        if (muxed && !block.empty())
        {
            WebPData d{block.data(), block.size()};
            muxed = WebPMuxSetChunk(mux, fourcc, &d, 0) == WEBP_MUX_OK;
        }
    };
    set("ICCP", meta.icc);
    set("EXIF", meta.exif);
    set("XMP ", meta.xmp);
    // Starts empty so that the clear below is valid even when assembling was skipped.
    WebPData assembled{nullptr, 0};
    muxed = muxed && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    if (muxed)
        out->assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    // The assembled bytes are libwebp's allocation, released here after out has taken its copy.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    if (!muxed)
        *error = "WebP encoding failed: the metadata could not be added";
    return muxed;
}

} // namespace codecs
} // namespace core
