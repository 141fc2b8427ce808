// Per-sample adjustment formulas and the table-driven kernel that applies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace core
{
class ThreadPool;
}

namespace core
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

// One table for each colour channel, R, G and B, for adjustments that treat the channels apart.
struct ChannelLuts
{
    Lut c[3];
};
// The same table for all three channels.
ChannelLuts sameLuts(const Lut& lut);

// One pass over n bytes of pixels with `channels` samples each: samples 0..2 of every pixel become
// lut[src]; the rest are copied from src when copyRest is set, and left alone otherwise. Images
// with fewer than three channels have only their existing samples rewritten. From
// detail::kThreadedBytes on the pass is split over the program's thread pool; the bytes written
// are the same either way. src and dst are the same bytes (a pass in place, which spares a new
// buffer's fresh pages) or do not overlap at all. Call it from one thread at a time per
// destination.
void applyLut(const Lut& lut, const uint8_t* src, uint8_t* dst, size_t n, int channels, bool copyRest);
// The same with sample k (0..2) of every pixel through luts.c[k].
void applyLuts(const ChannelLuts& luts, const uint8_t* src, uint8_t* dst, size_t n, int channels, bool copyRest);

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
// Tables that differ from channel to channel take the scalar kernel whatever `kernel` says: the
// vector kernels look up one table for all samples.
void applyLutsWith(Kernel kernel, const ChannelLuts& luts, const uint8_t* src, uint8_t* dst, size_t n,
                   int channels, bool copyRest);
// From this many bytes of image on, a kernel that can writes its output past the caches when it
// writes every byte (copyRest): an image that large (with its input) would not stay in them
// anyway, and the writes then cost no reads. Smaller results stay in the caches for the next node.
extern const size_t kStreamingBytes;
// From this many bytes on (about 4 megapixels of RGBA) applyLut splits the pass over the
// program's thread pool: smaller images are done before the threads would have started.
extern const size_t kThreadedBytes;
// One pass with the same tables over the parts of an image of imageBytes bytes, prepared once:
// the tables in the form the kernel reads them, and whether it streams its stores (decided by the
// whole image, not by the part). run() writes the bytes applyLutsWith would; it may be called on
// several threads at once for disjoint parts.
class LutPass
{
public:
    LutPass(Kernel kernel, const ChannelLuts& luts, size_t imageBytes);
    ~LutPass();
    LutPass(const LutPass&) = delete;
    LutPass& operator=(const LutPass&) = delete;
    void run(const uint8_t* src, uint8_t* dst, size_t n, int channels, bool copyRest) const;

private:
    struct Prepared;
    std::unique_ptr<Prepared> m;
};
// applyLutWith split into runs over `pool`, whatever the size; the same bytes as one run.
void applyLutOn(ThreadPool& pool, Kernel kernel, const Lut& lut, const uint8_t* src, uint8_t* dst,
                size_t n, int channels, bool copyRest);
void applyLutsOn(ThreadPool& pool, Kernel kernel, const ChannelLuts& luts, const uint8_t* src, uint8_t* dst,
                 size_t n, int channels, bool copyRest);
} // namespace detail

} // namespace core
