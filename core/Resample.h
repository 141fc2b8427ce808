// Reducing an image on the CPU: the size that fits within a limit, and an area-average downscale.
// Used where a picture is shown smaller than it is (the preview) or cannot be a texture as it is
// (beyond the GPU's texture size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace core
{

class ThreadPool;

struct ImageSize
{
    int width = 0;
    int height = 0;
};

// The size of a w x h image brought within maxSide on both sides, keeping its aspect ratio: an
// image that fits (or has no positive size, or a maxSide below 1) is returned as it is; otherwise
// the long side becomes maxSide and the short one its proportion of it, rounded to the nearest
// whole pixel and at least 1.
ImageSize fitWithin(int w, int h, int maxSide);

// Area average: every output pixel is the mean of the input area it covers (partly covered input
// pixels count by the part covered), each sample rounded to the nearest level. src holds w x h
// pixels of `channels` interleaved 8-bit samples, rows top first, no padding; dst receives
// dw x dh such pixels. Needs 1 <= dw <= w, 1 <= dh <= h and 1 <= channels; returns false (and
// writes nothing) otherwise, and false too when memory for the work runs out (dst then partly
// written). Large images are split by output rows over the program's thread pool, or the pool
// given; the bytes are the same for any pool.
bool downscaleArea(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh);
bool downscaleArea(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh, ThreadPool& pool);

// The same bytes as downscaleArea of the image whose rows are map(row) of src's, without making
// that image: each input row is mapped into a few rows of scratch that stay in the caches and is
// read once (a pointwise pass and the reduction of its result in one read of the source). map
// writes w * channels bytes to `out` for the row `in`; it is called on the pool's threads at
// once, for different rows. It returns false to stop the work (cancelled): downscaleAreaMapped
// then returns false and dst is partly written.
using RowMap = std::function<bool(const uint8_t* in, uint8_t* out, size_t bytes)>;
bool downscaleAreaMapped(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh,
                         const RowMap& map);

} // namespace core
