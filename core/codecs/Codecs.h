// Codecs.h: image files written and read with their metadata and colour profile.
//
// [SECTION] Saving       SaveOptions, writeImageFile, the Save Image kind
// [SECTION] Formats      what is read and written, for messages and file filters
// [SECTION] Colour       the sRGB conversion of an image with its own profile, for display
//
// Writing: the format follows the path's extension; the file is replaced atomically (temporary in
// the same folder, fsync, rename), so a failed write leaves the old file as it was. Channels are
// written as the pixels need them: alpha only when some pixel is not opaque, one grey channel when
// R, G and B are equal everywhere; JPEG, which has no alpha, flattens over `background`.
// Metadata (Image::metadata) goes into JPEG, PNG, WebP and TIFF files: EXIF (orientation set to
// 1, since the pixels are upright, and no thumbnail), XMP and the ICC profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

//-----------------------------------------------------------------------------
// [SECTION] Saving
//-----------------------------------------------------------------------------

// zlib level of PNG files: fast, and within a few percent of level 6's size on photos.
constexpr int kDefaultPngCompression = 3;
constexpr int kDefaultJpegQuality = 92;

struct SaveOptions
{
    int quality = kDefaultJpegQuality;  // JPEG and WebP, 1 to 100; WebP at 100 is lossless
    std::string subsampling = "auto";   // JPEG chroma: "auto" (4:2:0 below quality 90, else 4:4:4), "420", "444"
    bool progressive = false;           // JPEG
    int compression = kDefaultPngCompression;  // PNG zlib level, 0 (none) to 9 (smallest, slowest)
    Color background{255, 255, 255};   // what JPEG flattens transparent pixels over
    std::string metadata = "keep";      // "keep", "keep-no-location" (no GPS), "strip" (no EXIF, no XMP; ICC kept)
    std::string color = "keep-profile"; // "keep-profile", or "convert-to-srgb" (pixels converted, sRGB profile written)
};

// Encodes `image` in the format of path's extension (.png, .jpg/.jpeg, .webp, .tif/.tiff, .bmp,
// .tga; any case) and replaces path with it. False with a one-line reason in *error when anything
// fails: path is then untouched and no temporary file is left.
bool writeImageFile(const std::string& path, const Image& image, const SaveOptions& options, std::string* error);

// The Save Image node's declaration (a sink: no outputs, no evaluate), and its values as options.
const KindDecl& saveImageKind();
SaveOptions saveOptionsFrom(const Params& params);

//-----------------------------------------------------------------------------
// [SECTION] Formats
//-----------------------------------------------------------------------------

enum class SaveFormat
{
    Unsupported,
    Png,
    Jpeg,
    Webp,
    Tiff,
    Bmp,
    Tga,
};

// The format a path's extension names (case does not matter).
SaveFormat saveFormatOf(const std::string& path);

// "PNG (.png), JPEG (.jpg, .jpeg), …", for messages.
extern const char* const kSaveFormats;

// The formats this program decodes, as named in messages: "PNG, JPEG, WebP, TIFF, HEIC, AVIF, …"
// (HEIC and AVIF only when libheif has a decoder for them here).
const std::string& readableFormats();

// The file-name extensions of those formats, lower case, without the dot; and of the formats
// written (saveFormatOf's).
const std::vector<std::string>& readableExtensions();
const std::vector<std::string>& writableExtensions();

//-----------------------------------------------------------------------------
// [SECTION] Colour
//-----------------------------------------------------------------------------

// Whether pixels described by `metadata` (null: no profile, so sRGB) need converting to show
// as sRGB: false for no profile, an sRGB profile, or one LittleCMS cannot use.
bool needsSrgbConversion(const Metadata* metadata);

// Converts `pixels` RGBA pixels from the colour space of source's ICC profile to sRGB (alpha
// copied). The transform is built once per profile and cached. In and out may be the same
// buffer. False, with out untouched, when nothing is to convert (see needsSrgbConversion); copy
// the pixels yourself then if in and out differ.
bool convertToSrgb(const Metadata& source, const uint8_t* rgbaIn, uint8_t* rgbaOut, size_t pixels);

// LittleCMS's sRGB profile, for files converted to sRGB.
const std::vector<uint8_t>& srgbProfile();

} // namespace core
