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
// minRows long. Returns false when the context was cancelled by the end; fn should look at
// ctx.cancelled() itself every few rows and return early.
bool forRowRanges(int rows, int64_t workPerRow, int minRows, const EvalContext& ctx,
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

// A sample in 0-255 from a computed value: rounded to nearest, clamped.
inline uint8_t toByte(float v)
{
    return uint8_t(v <= 0.0f ? 0 : v >= 255.0f ? 255 : int(v + 0.5f));
}
inline uint8_t toByte(double v)
{
    return uint8_t(v <= 0.0 ? 0 : v >= 255.0 ? 255 : int(v + 0.5));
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

// The message of an evaluation that stopped because it was cancelled (the engine drops it).
extern const char* const kCancelled;

// The EvalResult of a kernel: its image, or its reason (a null image with no reason is a cancel).
EvalResult resultOf(std::shared_ptr<const Image> out, const std::string& error);

} // namespace core
