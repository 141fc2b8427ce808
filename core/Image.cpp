#include "core/Image.h"

#include <cstdlib>
#include <new>

#include "core/Adjust.h"
#include "core/LargeBuffers.h"

namespace core
{

std::shared_ptr<Image> makeImage(int width, int height, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::shared_ptr<Image> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (width < 0 || height < 0 || int64_t(width) * int64_t(height) > kMaxImagePixels)
        return fail("image too large: " + std::to_string(width) + " × " + std::to_string(height));
    auto img = std::make_shared<Image>();
    img->width = width;
    img->height = height;
    const size_t bytes = size_t(img->byteCount());
    if (bytes == 0)
        return img;
    // Through the adjustment buffers' allocation, which tests swap to simulate exhaustion.
    uint8_t* buffer = static_cast<uint8_t*>(detail::allocate(bytes));
    if (!buffer)
        return fail(std::string(kOutOfMemory) + ": cannot hold " + std::to_string(bytes) + " bytes");
    // Given back for the next image of its size (a slider drag makes one a frame).
    img->pixels = std::shared_ptr<uint8_t>(buffer, [bytes](uint8_t* p) { releaseLarge(p, bytes); });
    return img;
}

std::shared_ptr<Image> adoptImage(int width, int height, uint8_t* pixels, void (*release)(uint8_t*))
{
    auto img = std::make_shared<Image>();
    img->width = width;
    img->height = height;
    if (pixels)
        img->pixels = std::shared_ptr<uint8_t>(pixels, release);
    return img;
}

} // namespace core
