// writeImageFile: the one way images are written, for the Save Image node and --render alike.
#include "core/codecs/CodecsInternal.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "core/AtomicFile.h"

namespace core
{

// This wording goes into the refusal message of writeImageFile, so it has to agree with the
// extensions saveFormatOf accepts.
const char* const kSaveFormats = "PNG (.png), JPEG (.jpg, .jpeg), WebP (.webp), TIFF (.tif, .tiff), BMP (.bmp), TGA (.tga)";

// The extension is what follows the last dot, and counts only if that dot comes after the last
// slash: "out.d/photo" is Unsupported, "photo.JPG" is Jpeg. A name ending in a dot has an empty
// extension and is Unsupported too.
SaveFormat saveFormatOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return SaveFormat::Unsupported;
    std::string ext = path.substr(dot + 1);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a UTF-8 byte can have.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "png")
        return SaveFormat::Png;
    if (ext == "jpg" || ext == "jpeg")
        return SaveFormat::Jpeg;
    if (ext == "webp")
        return SaveFormat::Webp;
    if (ext == "tif" || ext == "tiff")
        return SaveFormat::Tiff;
    if (ext == "bmp")
        return SaveFormat::Bmp;
    if (ext == "tga")
        return SaveFormat::Tga;
    return SaveFormat::Unsupported;
}

namespace
{
// Returning false lets callers write `return refuse(...)`. A null error drops the message.
bool refuse(std::string* error, std::string why)
{
    if (error)
        *error = std::move(why);
    return false;
}

// The largest width and height each format's encoder takes.
int64_t sideLimit(SaveFormat format)
{
    switch (format)
    {
    case SaveFormat::Jpeg: return 65500;
    case SaveFormat::Webp: return 16383;
    case SaveFormat::Png: return 0x7FFFFFFF;
    case SaveFormat::Tiff: return 0x7FFFFFFF;
    default: return 0x7FFFFFFF;
    }
}
} // namespace

// Every check comes before any encoding, and the file is encoded whole in memory before the path
// is touched, so a refused or failed save leaves an existing file as it was.
bool writeImageFile(const std::string& path, const Image& image, const SaveOptions& options, std::string* error)
{
    const SaveFormat format = saveFormatOf(path);
    if (format == SaveFormat::Unsupported)
        return refuse(error, std::string("cannot save this file type; supported: ") + kSaveFormats);
    if (!image.data() || image.width <= 0 || image.height <= 0)
        return refuse(error, "no image to save");
    // The side limit depends on the format: a width of 20000 is refused for WebP but passes for
    // PNG. The byte count must also fit an int, even when both sides are within their limits.
    if (image.width > sideLimit(format) || image.height > sideLimit(format) ||
        image.byteCount() > int64_t(INT_MAX))
        return refuse(error, "image too large to save in this format: " + std::to_string(image.width) + " × " +
                               std::to_string(image.height));

    // Converted to sRGB on a copy: the image itself is shared and never written to.
    Image source = image;
    std::shared_ptr<uint8_t> converted;
    if (options.color == "convert-to-srgb" && needsSrgbConversion(image.metadata.get()))
    {
        std::string why;
        std::shared_ptr<Image> copy = makeImage(image.width, image.height, &why);
        if (!copy)
            return refuse(error, why);
        convertToSrgb(*image.metadata, image.data(), copy->data(), size_t(image.width) * size_t(image.height));
        // Only the pixel pointer of the local copy changes. Without a conversion, source goes on
        // sharing the caller's pixels.
        source.pixels = copy->pixels;
    }

    const codecs::OutMetadata meta = codecs::outMetadata(image.metadata.get(), options, image.width, image.height);
    // JPEG holds no alpha, so it alone sets these flags, and the background goes along for it.
    const codecs::Samples samples = codecs::packChannels(source, format == SaveFormat::Jpeg, options.background,
                                                                format == SaveFormat::Jpeg);
    std::string encoded, why;
    bool ok = false;
    // BMP and TGA get no metadata because their encoder carries none. A compression of 0 reaches
    // encodeTiff, which raises it to 1.
    switch (format)
    {
    case SaveFormat::Png: ok = codecs::encodePng(samples, meta, options.compression, &encoded, &why); break;
    case SaveFormat::Jpeg: ok = codecs::encodeJpeg(samples, meta, options, &encoded, &why); break;
    case SaveFormat::Webp: ok = codecs::encodeWebp(samples, meta, options.quality, &encoded, &why); break;
    case SaveFormat::Tiff: ok = codecs::encodeTiff(samples, meta, options.compression, &encoded, &why); break;
    case SaveFormat::Bmp: ok = codecs::encodeBmp(samples, &encoded, &why); break;
    case SaveFormat::Tga: ok = codecs::encodeTga(samples, &encoded, &why); break;
    case SaveFormat::Unsupported: break;
    }
    if (!ok)
        return refuse(error, why.empty() ? "the image could not be encoded" : why);
    return writeFileAtomically(path, encoded, error);
}

// Built once, on the first call, and shared after that. The parameter ids are read back by
// saveOptionsFrom, and the choice "convert-to-srgb" is compared as text in writeImageFile, so a
// rename has to be made in both places.
const KindDecl& saveImageKind()
{
    static const KindDecl kind = [] {
        KindDecl k;
        k.id = "save-image";
        k.label = "Save image";
        k.category = "Output";
        k.inputs = {PinDecl{"Image"}};
        k.params = {
            ParamDecl::Path("path", "File"),
            ParamDecl::Int("quality", "Quality", 1, 100, kDefaultJpegQuality),
            ParamDecl::Choice("subsampling", "Subsampling", {"auto", "420", "444"}, "auto"),
            ParamDecl::Bool("progressive", "Progressive", false),
            ParamDecl::Int("compression", "Compression", 0, 9, kDefaultPngCompression),
            ParamDecl::Rgb("background", "Background", Color{255, 255, 255}),
            ParamDecl::Choice("metadata", "Metadata", {"keep", "keep-no-location", "strip"}, "keep"),
            ParamDecl::Choice("color", "Colour", {"keep-profile", "convert-to-srgb"}, "keep-profile"),
        };
        k.evaluate = nullptr;  // a sink: it writes a file when asked, and has no result
        return k;
    }();
    return kind;
}

SaveOptions saveOptionsFrom(const Params& params)
{
    SaveOptions o;
    // Clamped as 64-bit before narrowing: 4294967300 becomes 100, where a bare cast to int would
    // give 4. The ranges repeat those declared in saveImageKind.
    o.quality = int(std::clamp<int64_t>(params.integer("quality"), 1, 100));
    o.subsampling = params.text("subsampling");
    o.progressive = params.flag("progressive");
    o.compression = int(std::clamp<int64_t>(params.integer("compression"), 0, 9));
    o.background = params.color("background");
    o.metadata = params.text("metadata");
    o.color = params.text("color");
    return o;
}

} // namespace core
