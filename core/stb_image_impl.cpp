// The decoder is compiled here rather than taken from libstb, so sanitizer and fuzzing builds
// instrument it. Its symbols satisfy every reference, so libstb's copy is never pulled in.
//
// Its buffers start zeroed: for a binary PNM or an uncompressed TGA whose body is cut short,
// this decoder version reports success and leaves the missing pixels as whatever the heap held.
// Zeroed, they come out black instead of showing stale memory.
#include <cstdlib>

#define STBI_MALLOC(sz) std::calloc(1, sz)
#define STBI_REALLOC(p, newsz) std::realloc(p, newsz)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
