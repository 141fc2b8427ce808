// The decoder is compiled here rather than taken from libstb, so sanitizer and fuzzing builds
// instrument it. Its symbols satisfy every reference, so libstb's copy is never pulled in.
//
// Its buffers start zeroed: for a binary PNM or an uncompressed TGA whose body is cut short,
// this decoder version reports success and leaves the missing pixels as whatever the heap held.
// Zeroed, they come out black instead of showing stale memory.
#include <cstdlib>

#include "core/LargeBuffers.h"

#define STBI_MALLOC(sz) core::allocateLargeZeroed(sz)
#define STBI_REALLOC(p, newsz) std::realloc(p, newsz)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace core
{
namespace detail
{
// Whether one of the decoder's format readers takes these leading bytes for its own. Each test
// reads only a header's first bytes, as the decoder's own choice of reader does, so when none
// accepts a prefix, decoding the whole file fails the same way ("unknown image type").
bool recognisedPrefix(const unsigned char* data, int size)
{
    int (*const tests[])(stbi__context*) = {stbi__jpeg_test, stbi__png_test, stbi__bmp_test, stbi__gif_test,
                                            stbi__psd_test,  stbi__pic_test, stbi__pnm_test, stbi__hdr_test,
                                            stbi__tga_test};
    for (auto test : tests)
    {
        stbi__context s;
        stbi__start_mem(&s, data, size);
        if (test(&s))
            return true;
    }
    return false;
}
} // namespace detail
} // namespace core
