// The record that travels over every image link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Image.h"

namespace core
{

// Plain value: copies share the pixels (data is not owned by the record); the node that filled
// the buffer owns it. uuid changes exactly when the pixel content does.
struct ImageBundle
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    uint8_t* data = nullptr;
    bool loaded = false;
    std::string uuid;
    // Shares ownership of the buffer behind data when its producer may replace it outside its own
    // draw (Load Image's file can change at any time): every copy of the record then keeps the
    // pixels it points at alive. Null for buffers that live until their node's next draw.
    std::shared_ptr<const void> keepAlive;
    // What the source file said of the pixels (its ICC profile above all: how to show them), handed
    // on unchanged by every node that derives an image from this one.
    std::shared_ptr<const Metadata> metadata;
    // The engine node and output this record shows, when it comes from the engine (0: it does
    // not), set even while that node has no result yet: a consumer on the engine takes its input
    // from there rather than from these pixels, which for a large image are only its
    // display-sized copy.
    uint64_t engineNode = 0;
    int engineOutput = 0;
};

// width x height x channels in 64 bits, so oversized or negative dimensions can be refused
// instead of overflowing.
inline int64_t byteCount(const ImageBundle& img)
{
    return (int64_t)img.width * (int64_t)img.height * (int64_t)img.channels;
}

} // namespace core
