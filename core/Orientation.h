// The orientation tag of camera and phone JPEGs (EXIF), and turning decoded pixels upright.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core
{

// The EXIF orientation (1..8) of a JPEG file's bytes; 1 (as stored) when there is no tag or it
// is unreadable or out of range.
int jpegOrientation(const uint8_t* data, size_t size);

// Turns a w x h RGBA buffer (from the decoder's allocator) so that it shows as the orientation
// says: 2 mirrored, 3 turned half way, 4 flipped, 5 transposed, 6 turned clockwise, 7 transversed,
// 8 turned anticlockwise. 5 to 8 swap w and h and replace *pixels by a new buffer (the old one is
// freed); 2 to 4 work in place. False, with everything untouched, when memory runs out.
bool orient(uint8_t*& pixels, int& w, int& h, int orientation);

} // namespace core
