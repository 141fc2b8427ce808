// Per-sample adjustment formulas and the table-driven kernel that applies them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace adjust
{

// The literal formulas, one sample x (0..255) at a time, for any slider value.
int brightnessSample(int x, int b);
int contrastSample(int x, int c);
int exposureSample(int x, int e);

using SampleFn = int (*)(int x, int value);

struct Lut
{
    uint8_t v[256];
};

// Tabulates formula(x, value) for every x.
Lut buildLut(SampleFn formula, int value);

// One pass over n bytes of pixels with `channels` samples each: samples 0..2 of every pixel become
// lut[src]; the rest are copied from src when copyRest is set, and left alone otherwise. Images
// with fewer than three channels have only their existing samples rewritten.
void applyLut(const Lut& lut, const uint8_t* src, uint8_t* dst, size_t n, int channels, bool copyRest);

namespace detail
{
// Allocation used for adjustment buffers; tests swap it to simulate exhaustion. Released with free.
extern void* (*allocate)(size_t bytes);

// The implementations of applyLut, all with the same result; applyLut uses the fastest one the
// processor has. Ordered from the most portable.
enum class Kernel
{
    Scalar,
    Avx2,
    Avx512Vbmi,
};
bool kernelSupported(Kernel kernel);
Kernel defaultKernel();
void applyLutWith(Kernel kernel, const Lut& lut, const uint8_t* src, uint8_t* dst, size_t n, int channels,
                  bool copyRest);
// From this many bytes on, a kernel that can writes the output of a new input past the caches:
// an image that large (with its input) would not stay in them anyway, and the writes then cost no
// reads. Smaller results stay in the caches for the next node.
extern const size_t kStreamingBytes;
} // namespace detail

} // namespace adjust
