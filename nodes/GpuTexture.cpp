/*
 * Uploads RGBA pixels as OpenGL textures and detects when the GL refuses them. putTexture discards
 * pending errors, creates or refreshes the texture, then reads glGetError, so a failure it sees
 * comes from its own calls. displayPixels can prepare the pixels beforehand. Uploads leave texture
 * 0 bound, not the one bound before.
 */
#include "nodes/GpuTexture.h"

#include <GL/gl.h>

#include <cstdio>

#include "core/codecs/Codecs.h"

namespace nodes::gpu
{

int maxTextureSize()
{
    static const int size = [] {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        return v >= 1024 ? (int)v : 1024;
    }();
    return size;
}

uint32_t createTexture(int w, int h, const uint8_t* rgba, bool magnifyNearest)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnifyNearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Row length is context state that other code may have set; 0 makes each row exactly w pixels
    // long.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

bool putTexture(uint32_t* texture, int* width, int* height, int w, int h, const uint8_t* rgba, bool magnifyNearest)
{
    clearErrors();
    if (*texture == 0 || *width != w || *height != h)
    {
        if (*texture != 0)
            glDeleteTextures(1, texture);
        *texture = createTexture(w, h, rgba, magnifyNearest);
    }
    else
    {
        // The existing storage and filters are reused, so magnifyNearest counts only when a
        // texture is created.
        glBindTexture(GL_TEXTURE_2D, *texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    *width = w;
    *height = h;
    if (glGetError() == GL_NO_ERROR)
        return true;
    // Zeroing the handle and size as well sends the next call down the creation path.
    glDeleteTextures(1, texture);
    *texture = 0;
    *width = *height = 0;
    return false;
}

const uint8_t* displayPixels(const core::Metadata* metadata, const uint8_t* rgba, size_t pixels,
                             std::vector<uint8_t>& scratch)
{
    if (!rgba || !core::needsSrgbConversion(metadata))
        return rgba;
    // When scratch already holds the source, the conversion runs in place; a resize could move the
    // buffer and leave rgba dangling.
    if (scratch.data() != rgba)
        scratch.resize(pixels * 4);
    core::convertToSrgb(*metadata, rgba, scratch.data(), pixels);
    return scratch.data();
}

void clearErrors()
{
    // Bounded: without a context glGetError may report an error for ever.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

std::string errorName(uint32_t error)
{
    switch (error)
    {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    // Written as a number because a basic GL/gl.h may not define this name.
    case 0x0506:
        return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default:
        break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "GL error 0x%04X", (unsigned)error);
    return text;
}

} // namespace nodes::gpu
