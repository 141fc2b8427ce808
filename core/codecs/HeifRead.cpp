// HEIC and AVIF reader: libheif, the primary image with its rotation, mirroring and crop
// applied; deeper samples (10 or 12 bits, or 16) rounded to 8. EXIF and XMP from the metadata
// items, the ICC profile from the colour property.
//
// libheif is opened when the first HEIF file is met, not linked: with the HEVC and AV1 codecs it
// brings, it is a dozen libraries whose loading and start-up would cost every run of the program
// (every file of a batch) about 10 ms, HEIF or not.
#include "core/codecs/CodecsInternal.h"

#include <dlfcn.h>
#include <libheif/heif.h>

#include <cstdlib>
#include <cstring>

namespace core
{
namespace codecs
{

namespace
{

// Expanded twice: once to declare a pointer for each name in Library, once to look each name up. A
// function called through Library must be listed here, and one name the installed libheif lacks
// makes the whole library count as absent.
#define VARN_HEIF_FUNCTIONS(X) \
    X(heif_check_filetype) \
    X(heif_context_alloc) \
    X(heif_context_free) \
    X(heif_context_get_primary_image_handle) \
    X(heif_context_read_from_memory_without_copy) \
    X(heif_decode_image) \
    X(heif_have_decoder_for_format) \
    X(heif_image_get_bits_per_pixel_range) \
    X(heif_image_get_height) \
    X(heif_image_get_plane_readonly) \
    X(heif_image_get_width) \
    X(heif_image_handle_get_color_profile_type) \
    X(heif_image_handle_get_height) \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_luma_bits_per_pixel) \
    X(heif_image_handle_get_metadata) \
    X(heif_image_handle_get_metadata_content_type) \
    X(heif_image_handle_get_metadata_size) \
    X(heif_image_handle_get_metadata_type) \
    X(heif_image_handle_get_number_of_metadata_blocks) \
    X(heif_image_handle_get_raw_color_profile) \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_get_width) \
    X(heif_image_handle_has_alpha_channel) \
    X(heif_image_handle_release) \
    X(heif_image_release)

// The functions of libheif this reader calls.
struct Library
{
// decltype only inspects the declaration in heif.h, so each pointer gets the exact signature
// without the program linking to the symbol.
#define VARN_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    VARN_HEIF_FUNCTIONS(VARN_HEIF_POINTER)
#undef VARN_HEIF_POINTER
};

// libheif's functions, or null when it cannot be opened (or lacks one): HEIF files are then not
// recognised, and the formats this program reads leave HEIC and AVIF out.
const Library* library()
{
    // Initialised once, even with several threads calling. The outcome is kept for the whole run,
    // so a failed open is not tried again.
    static const Library* const found = []() -> const Library* {
        void* handle = dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        // Static because the returned pointer outlives the lambda. The handle is not closed on
        // success, since these pointers lead into the loaded library.
        static Library lib;
        bool complete = true;
#define VARN_HEIF_RESOLVE(name) \
    lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    complete = complete && lib.name != nullptr;
        VARN_HEIF_FUNCTIONS(VARN_HEIF_RESOLVE)
#undef VARN_HEIF_RESOLVE
        return complete ? &lib : nullptr;
    }();
    return found;
}

// Makes a library message fit for a one-line reason: bytes outside printable ASCII become '?', so
// a two-byte UTF-8 character gives two. Null or empty text gets a fixed phrase.
std::string printable(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F)
            c = '?';
    return out.empty() ? std::string("unreadable image data") : out;
}

// Running out of data gets the same wording as a failed boxesFit, so a cut-off file reads alike
// whichever check notices it.
Pixels heifFailure(const heif_error& e, const char* format)
{
    if (e.subcode == heif_suberror_End_of_data)
        return decodeFailure(truncated(format));
    return decodeFailure(std::string(format) + " decoding failed: " + printable(e.message));
}

// Whether every top-level box fits in the file (ISO base media boxes: 32-bit size, type, and a
// 64-bit size when the first is 1, or to the end when it is 0).
bool boxesFit(const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i + 8 <= size)
    {
        // Big-endian: bytes 00 00 00 18 give 24, and the next box starts 24 bytes on.
        uint64_t box = (uint64_t(data[i]) << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3];
        if (box == 1)
        {
            if (i + 16 > size)
                return false;
            box = 0;
            for (int k = 0; k < 8; ++k)
                box = (box << 8) | data[i + 8 + k];
        }
        else if (box == 0)
            return true;
        // A size below 8 could not cover the box's own header, and a 64-bit size of 0 would keep
        // the loop in place. The subtraction cannot wrap, as the loop condition keeps i below
        // size.
        if (box < 8 || box > size - i)
            return false;
        i += size_t(box);
    }
    // One to seven bytes left over are too few for a box header and count as a misfit.
    return i == size;
}

// Whether the file's brands say AV1 (AVIF) rather than HEVC (HEIC), for messages.
const char* formatName(const uint8_t* data, size_t size)
{
    return size >= 12 && (std::memcmp(data + 8, "avif", 4) == 0 || std::memcmp(data + 8, "avis", 4) == 0) ? "AVIF" : "HEIC";
}

// Fills what it can: a block that is oversized or fails to read is skipped without failing the
// decode. The first usable EXIF and XMP blocks win; later ones are ignored.
void readMetadata(const Library* lib, const heif_image_handle* handle, Metadata* meta)
{
    const int n = lib->heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (n > 0 && n < 1024)
    {
        std::vector<heif_item_id> ids(static_cast<size_t>(n));
        lib->heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), n);
        for (heif_item_id id : ids)
        {
            const char* type = lib->heif_image_handle_get_metadata_type(handle, id);
            const char* content = lib->heif_image_handle_get_metadata_content_type(handle, id);
            const size_t size = lib->heif_image_handle_get_metadata_size(handle, id);
            // The size comes from the file, so it is capped at 64 MiB before a buffer of that size
            // is allocated.
            if (!type || size == 0 || size > (size_t(64) << 20))
                continue;
            std::vector<uint8_t> block(size);
            if (lib->heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
                continue;
            if (std::strcmp(type, "Exif") == 0 && meta->exif.empty() && size >= 4)
            {
                // Four bytes of offset to the TIFF header come first.
                const uint64_t skip = 4 + ((uint64_t(block[0]) << 24) | (block[1] << 16) | (block[2] << 8) | block[3]);
                // skip includes the offset field itself: a stored offset of 6 gives 10. An offset
                // past the end leaves exif empty, so a later block may still supply it.
                if (skip < size)
                    meta->exif.assign(block.begin() + std::ptrdiff_t(skip), block.end());
            }
            else if (std::strcmp(type, "mime") == 0 && content && std::strcmp(content, "application/rdf+xml") == 0 &&
                     meta->xmp.empty())
                meta->xmp = std::move(block);
        }
    }
    const heif_color_profile_type profile = lib->heif_image_handle_get_color_profile_type(handle);
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC)
    {
        const size_t size = lib->heif_image_handle_get_raw_color_profile_size(handle);
        if (size > 0 && size < (size_t(64) << 20))
        {
            meta->icc.resize(size);
            // Cleared on failure, because a non-empty icc would be taken for a real profile by the
            // colour conversion.
            if (lib->heif_image_handle_get_raw_color_profile(handle, meta->icc.data()).code != heif_error_Ok)
                meta->icc.clear();
        }
    }
}

} // namespace

bool heifReads(bool avif)
{
    const Library* lib = library();
    return lib && lib->heif_have_decoder_for_format(avif ? heif_compression_AV1 : heif_compression_HEVC) != 0;
}

bool isHeif(const uint8_t* data, size_t size)
{
    // Tested before library(), so that a file of another kind does not cause libheif to be loaded
    // here.
    if (size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0)
        return false;
    const Library* lib = library();
    if (!lib)
        return false;
    const heif_filetype_result r = lib->heif_check_filetype(data, int(std::min<size_t>(size, 1 << 20)));
    // A HEIF file whose codec is unsupported still counts, so it can reach decodeHeif and fail
    // with a specific reason.
    return r == heif_filetype_yes_supported || r == heif_filetype_yes_unsupported;
}

// Parses the container without decoding pixels. On failure width and height are left untouched.
bool heifSize(const uint8_t* data, size_t size, int* width, int* height)
{
    const Library* lib = library();
    if (!lib)
        return false;
    heif_context* ctx = lib->heif_context_alloc();
    heif_image_handle* handle = nullptr;
    const bool ok = ctx && lib->heif_context_read_from_memory_without_copy(ctx, data, size, nullptr).code == heif_error_Ok &&
                    lib->heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok;
    if (ok)
    {
        *width = lib->heif_image_handle_get_width(handle);
        *height = lib->heif_image_handle_get_height(handle);
    }
    lib->heif_image_handle_release(handle);
    lib->heif_context_free(ctx);
    return ok;
}

// The context reads `data` in place, so the buffer must stay valid until this returns. On success
// the caller owns p.rgba and releases it with free().
Pixels decodeHeif(const uint8_t* data, size_t size)
{
    const char* format = formatName(data, size);
    const Library* lib = library();
    if (!lib)
        return decodeFailure(std::string(format) + " decoding failed: libheif could not be opened");
    heif_context* ctx = lib->heif_context_alloc();
    if (!ctx)
        return decodeFailure("out of memory");
    // Releases everything on each return below, in reverse order of acquisition. The handle and
    // image are written straight into its fields, so they are covered as soon as they exist.
    struct Cleanup
    {
        const Library* lib = nullptr;
        heif_context* ctx = nullptr;
        heif_image_handle* handle = nullptr;
        heif_image* image = nullptr;
        ~Cleanup()
        {
            lib->heif_image_release(image);
            lib->heif_image_handle_release(handle);
            lib->heif_context_free(ctx);
        }
    } c;
    // Must be set before the first return below, since the destructor calls through it.
    c.lib = lib;
    c.ctx = ctx;
    if (!boxesFit(data, size))
        return decodeFailure(truncated(format));
    heif_error e = lib->heif_context_read_from_memory_without_copy(ctx, data, size, nullptr);
    if (e.code != heif_error_Ok)
        return heifFailure(e, format);
    e = lib->heif_context_get_primary_image_handle(ctx, &c.handle);
    if (e.code != heif_error_Ok)
        return heifFailure(e, format);
    // Held in 64 bits so the product cannot overflow: 65536 x 65536 does not fit an int. An
    // oversized image is refused before libheif decodes it.
    const int64_t w = lib->heif_image_handle_get_width(c.handle), h = lib->heif_image_handle_get_height(c.handle);
    if (w <= 0 || h <= 0)
        return decodeFailure("image has no pixels");
    if (w * h > kMaxImagePixels)
        return decodeFailure("image too large (more than 134217728 pixels)");
    const bool alpha = lib->heif_image_handle_has_alpha_channel(c.handle) != 0;
    const int bits = lib->heif_image_handle_get_luma_bits_per_pixel(c.handle);
    const bool deep = bits > 8;
    // Deep samples are requested as little-endian byte pairs, the order in which the loop below
    // assembles them.
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    e = lib->heif_decode_image(c.handle, &c.image, heif_colorspace_RGB, chroma, nullptr);
    if (e.code != heif_error_Ok)
        return heifFailure(e, format);
    int stride = 0;
    const uint8_t* plane = lib->heif_image_get_plane_readonly(c.image, heif_channel_interleaved, &stride);
    const int iw = lib->heif_image_get_width(c.image, heif_channel_interleaved);
    const int ih = lib->heif_image_get_height(c.image, heif_channel_interleaved);
    // The decoded image is measured again because the output buffer and loops use its dimensions,
    // not those of the handle.
    if (!plane || iw <= 0 || ih <= 0 || int64_t(iw) * ih > kMaxImagePixels || stride <= 0)
        return decodeFailure(std::string(format) + " decoding failed: no pixels decoded");
    const int range = deep ? lib->heif_image_get_bits_per_pixel_range(c.image, heif_channel_interleaved) : 8;
    // The largest sample value: 10 bits give 1023, 12 give 4095. For deep samples with a range
    // outside 9 to 16 it falls back to 255.
    const uint32_t max = (range > 8 && range <= 16) ? (1u << range) - 1 : 255;
    const int channels = alpha ? 4 : 3;

    Pixels p;
    p.width = iw;
    p.height = ih;
    p.rgba = static_cast<uint8_t*>(std::malloc(size_t(iw) * size_t(ih) * 4));
    if (!p.rgba)
        return decodeFailure("out of memory");
    for (int y = 0; y < ih; ++y)
    {
        // Source rows are stride bytes apart, which may include padding; output rows are packed at
        // four bytes a pixel.
        const uint8_t* row = plane + size_t(y) * size_t(stride);
        uint8_t* q = p.rgba + size_t(y) * size_t(iw) * 4;
        for (int x = 0; x < iw; ++x, q += 4)
            for (int k = 0; k < 4; ++k)
            {
                // Without alpha the source has three samples a pixel, so reading a fourth would
                // fetch the next pixel's red.
                if (k == 3 && !alpha)
                {
                    q[3] = 255;
                    continue;
                }
                // An index in samples, not bytes: x = 2, k = 1 with three channels gives 7, which
                // for deep data is bytes 14 and 15.
                const size_t i = size_t(x) * channels + size_t(k);
                if (deep)
                {
                    // Clamped because to8 would wrap above max: with max 1023, a sample of 1028
                    // would come out as 256 and be stored as 0.
                    const uint32_t v = std::min<uint32_t>(uint32_t(row[i * 2] | (row[i * 2 + 1] << 8)), max);
                    q[k] = to8(v, max);
                }
                else
                    q[k] = row[i];
            }
    }
    auto meta = std::make_shared<Metadata>();
    meta->sourceBits = deep ? bits : 8;
    readMetadata(lib, c.handle, meta.get());
    // A deep image keeps its Metadata even without EXIF, XMP or a profile, so that its source
    // depth is not lost.
    if (!meta->empty() || meta->sourceBits != 8)
        p.metadata = meta;
    return p;
}

} // namespace codecs
} // namespace core
