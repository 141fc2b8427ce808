// Pixels.h: what the operation kernels share: their output images, row ranges over the program's
// thread pool with cancellation, border reflection, premultiplied alpha, lengths scaled to a
// reduced preview, and the choice between the AVX2 and the plain loops.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Image.h"
#include "core/Kind.h"

// The AVX2 loops are compiled for that instruction set alone (target attributes) and chosen at run
// time, so the program still runs on processors without it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VARN_OPS_X86 1
#define VARN_AVX2 __attribute__((target("avx2,fma")))
#include <immintrin.h>
#else
#define VARN_OPS_X86 0
#endif

namespace core
{

// The loops a kernel runs: plain C++, or AVX2 with FMA where the processor has them.
enum class Isa
{
    Scalar,
    Avx2,
};
// The best this processor runs (or the one a test asked for).
Isa kernelIsa();
// Tests run the plain loops on a machine with AVX2 too; the default is the best available.
void setKernelIsaForTesting(Isa isa);
bool isaSupported(Isa isa);

// A new w x h output image carrying `like`'s metadata (the first input's), or null with the reason
// in *error ("image too large: W × H", …).
std::shared_ptr<Image> newOutput(int w, int h, const Image* like, std::string* error);

// Calls fn(begin, end) for ranges of [0, rows) at once on the program's pool, splitting only when
// the image is big enough to gain by it (work = samples touched per row). Ranges are at least
// minRows long, and several per thread (taken as threads come free, so that a slow one holds up
// little) unless each range must first read warmupRows rows of its own before its first output.
// Returns false when the context was cancelled by the end; fn should look at ctx.cancelled()
// itself every few rows and return early.
bool forRowRanges(int rows, int64_t workPerRow, int minRows, int warmupRows, const EvalContext& ctx,
                  const std::function<void(int begin, int end)>& fn);

// The index that i (any integer) reflects to in [0, n) without repeating the edge sample:
// "gfedcb|abcdefgh|gfedcba". n = 1 gives 0.
inline int reflect101(int64_t i, int n)
{
    if (n <= 1)
        return 0;
    const int64_t period = 2 * int64_t(n - 1);
    i %= period;
    if (i < 0)
        i += period;
    return int(i < n ? i : period - i);
}

inline int clampIndex(int64_t i, int n)
{
    return int(i < 0 ? 0 : i >= n ? n - 1 : i);
}

// roundSample (Pixelwise.h) for the float loops: to nearest, halves up, clamped; NaN gives 0.
inline uint8_t toByte(float v)
{
    return uint8_t(!(v > 0.0f) ? 0 : v >= 255.0f ? 255 : int(v + 0.5f));
}

// n samples to bytes with toByte, and bytes to floats: the AVX2 loops where the kernel runs them.
void floatsToBytes(const float* v, uint8_t* out, size_t n);
void bytesToFloats(const uint8_t* b, float* out, size_t n);

// Turns n premultiplied pixels of 4 floats back into colour and alpha (no colour where alpha is 0).
void unpremultiplyRow(float* px, int n);

// True when every pixel of the w pixels at p has alpha 255.
bool rowOpaque(const uint8_t* p, int w);

// A length in pixels of the full image on a copy reduced by `scale`: rounded to nearest and at
// least `min`.
inline int scaledLength(int64_t v, double scale, int min)
{
    const double s = std::floor(double(v) * scale + 0.5);
    return s < double(min) ? min : s > 2147483647.0 ? 2147483647 : int(s);
}

// Why an input image cannot be worked on ("no input image", "the input image has no pixels"),
// or null when it can.
const char* inputProblem(const Image* in);

// An image's size as messages give it: "640 × 480".
std::string sizeText(const Image& img);

// The ring buffers of the filters that read 2r + 1 rows around each output row: which of n slots
// row v (any integer, before reflection or clamping) lives in.
inline size_t ringSlot(int64_t v, int n)
{
    return size_t(((v % n) + n) % n);
}

// Walks output rows y0..y1 of a filter reading the rows r above and below each: fill(v) for
// v = y0 - r, y0 - r + 1, … once each, and use(y) once rows y - r..y + r are filled. Stops early,
// returning false, when the context is cancelled (looked at every 8 rows).
template <class Fill, class Use>
bool slideRows(int y0, int y1, int r, const EvalContext& ctx, Fill&& fill, Use&& use)
{
    for (int64_t v = int64_t(y0) - r; v < int64_t(y0) + r; ++v)
        fill(v);
    for (int y = y0; y < y1; ++y)
    {
        if (((y - y0) & 7) == 7 && ctx.cancelled())
            return false;
        fill(int64_t(y) + r);
        use(y);
    }
    return true;
}

// The message of an evaluation that stopped because it was cancelled (the engine drops it).
extern const char* const kCancelled;

// The EvalResult of a kernel: its image, or its reason (a null image with no reason is a cancel).
EvalResult resultOf(std::shared_ptr<const Image> out, const std::string& error);

} // namespace core
