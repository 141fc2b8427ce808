// What the GPU can hold and how it says no: shared by everything that uploads images as
// textures. Needs a current GL context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Image.h"

namespace nodes::gpu
{

// GL_MAX_TEXTURE_SIZE of the current context, asked once per process (there is one context).
// Falls back to 1024, the least OpenGL 3.2 guarantees, if the query gives nothing usable.
int maxTextureSize();

// A new 2D texture holding w x h RGBA pixels (rows top first, tightly packed), clamped at its
// edges, linear when reduced and linear or nearest (magnifyNearest) when enlarged; left unbound.
// The caller owns it (glDeleteTextures) and checks glGetError for a refused upload.
uint32_t createTexture(int w, int h, const uint8_t* rgba, bool magnifyNearest = false);

// Puts w x h RGBA pixels into *texture: refreshed in place when it is a texture of that size
// (*width x *height), else a new texture made in its place (the old one deleted). False, with no
// texture left (*texture 0), when the GL refused it; errors pending before are discarded first.
bool putTexture(uint32_t* texture, int* width, int* height, int w, int h, const uint8_t* rgba,
                bool magnifyNearest = false);

// The pixels to upload for display: `rgba` itself when its colour space is sRGB (no profile, or
// an sRGB one), else its conversion to sRGB in `scratch`. The pipeline's pixels stay as they are.
const uint8_t* displayPixels(const core::Metadata* metadata, const uint8_t* rgba, size_t pixels,
                             std::vector<uint8_t>& scratch);

// Discards errors left pending by earlier calls, so that the next check sees only its own.
void clearErrors();

// The name of a glGetError code ("GL_INVALID_VALUE"), or its number in hex when it has none here.
std::string errorName(uint32_t error);

} // namespace nodes::gpu
