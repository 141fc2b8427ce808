// The decoder is compiled here rather than taken from libstb, so sanitizer and fuzzing builds
// instrument it. Its symbols satisfy every reference, so libstb's copy is never pulled in.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
