// BMP and TGA through stb_image_write, which carries no metadata.
#include "core/codecs/CodecsInternal.h"

#include <stb_image_write.h>

namespace core
{
namespace codecs
{

namespace
{
void appendTo(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

bool done(int ok, const std::string& out, const char* format, std::string* error)
{
    if (ok && !out.empty())
        return true;
    *error = std::string(format) + " encoding failed";
    return false;
}
} // namespace

bool encodeBmp(const Samples& packed, std::string* out, std::string* error)
{
    // BMP has 24-bit RGB and 32-bit RGBA but no grey layout with alpha: that one is widened (grey
    // alone the encoder writes as 24-bit itself).
    const Samples s = packed.channels == 2 ? widenGrey(packed) : Samples{{}, packed.data, packed.width, packed.height, packed.channels, packed.pixelBytes};
    out->clear();
    return done(stbi_write_bmp_to_func(appendTo, out, s.width, s.height, s.channels, s.data), *out, "BMP", error);
}

bool encodeTga(const Samples& s, std::string* out, std::string* error)
{
    out->clear();
    return done(stbi_write_tga_to_func(appendTo, out, s.width, s.height, s.channels, s.data), *out, "TGA", error);
}

} // namespace codecs
} // namespace core
