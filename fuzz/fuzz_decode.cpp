// libFuzzer target: decodes its input as Load Image does (4 requested channels, after the same
// size check), then pushes a decoded image through the three adjustment kernels and the preview
// size rule, checking every result. Any sanitizer report, trap or leak is a finding.
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "core/Adjust.h"
#include "core/ImageFile.h"
#include "core/PreviewSize.h"

namespace
{

// Accepted inputs claiming more than this are skipped, to keep executions fast: larger images
// take the same paths. A claim the size query cannot read is decoded regardless, so a file that
// slips past the node's size check still meets the allocation limit scripts/fuzz sets.
constexpr int64_t kFuzzPixels = int64_t(1) << 20;

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The preview size rule: 256 on the longer side, never more, never negative or NaN.
void checkDisplaySize(int w, int h)
{
    const core::Extent s = core::previewDisplaySize(w, h);
    require(std::isfinite(s.w) && std::isfinite(s.h));
    if (w <= 0 || h <= 0)
    {
        require(s.w == 0.0f && s.h == 0.0f);
        return;
    }
    require(s.w >= 0.0f && s.h >= 0.0f && s.w <= 256.0f && s.h <= 256.0f);
    require((w > h) ? s.w == 256.0f : s.h == 256.0f);
    require(s.w == std::floor(s.w) && s.h == std::floor(s.h));
}

int readInt(const uint8_t* p)
{
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Slider values: from the input's last bytes, folded into the slider's range or kept as typed.
int sliderValue(const uint8_t* data, size_t size, size_t k)
{
    if (size < 4 * (k + 1))
        return (int)k * 97 - 128;
    const int raw = readInt(data + size - 4 * (k + 1));
    return (raw & 1) ? raw : raw % 256;
}

// Every kernel this processor has (and the one applyLut picks) over the image read as
// `channels` samples per pixel: colour samples through the table, the rest copied or left alone
// as asked.
void checkKernel(core::SampleFn formula, int value, const uint8_t* src, size_t n, int channels, bool copyRest)
{
    using core::detail::Kernel;
    const core::Lut lut = core::buildLut(formula, value);
    for (int x = 0; x < 256; ++x)
        require(lut.v[x] == formula(x, value));
    std::vector<uint8_t> dst(n);
    for (int kernel = -1; kernel <= (int)Kernel::Avx512Vbmi; ++kernel)
    {
        if (kernel >= 0 && !core::detail::kernelSupported((Kernel)kernel))
            continue;
        std::fill(dst.begin(), dst.end(), 0x5A);
        if (kernel < 0)
            core::applyLut(lut, src, dst.data(), n, channels, copyRest);
        else
            core::detail::applyLutWith((Kernel)kernel, lut, src, dst.data(), n, channels, copyRest);
        for (size_t i = 0; i < n; ++i)
        {
            const size_t k = i % (size_t)channels;
            const uint8_t expect = k < 3 ? lut.v[src[i]] : copyRest ? src[i] : 0x5A;
            require(dst[i] == expect);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 8)
        checkDisplaySize(readInt(data), readInt(data + 4));

    int w = 0, h = 0;
    if (core::refusal(data, size, &w, &h).empty() && std::llabs(w) * std::llabs(h) > kFuzzPixels)
        return 0;

    const core::Decoded d = core::loadFromMemory(data, size);
    if (!d.pixels)
    {
        // Refused: one printable line of reason for the error output.
        require(!d.reason.empty());
        for (char c : d.reason)
            require((unsigned char)c >= 0x20 && (unsigned char)c < 0x7F);
        return 0;
    }
    require(d.width > 0 && d.height > 0 && (int64_t)d.width * d.height <= core::kMaxPixels);
    const size_t bytes = (size_t)d.width * (size_t)d.height * 4;
    checkDisplaySize(d.width, d.height);
    if ((int64_t)d.width * d.height > kFuzzPixels)  // its claim got past the size query: decoded, not checked
    {
        core::release(d.pixels);
        return 0;
    }

    const core::SampleFn formulas[3] = {core::brightnessSample, core::contrastSample, core::exposureSample};
    const int channels = size ? 1 + data[0] % 5 : 4;  // the nodes' kernels take any count
    for (size_t k = 0; k < 3; ++k)
    {
        const int value = sliderValue(data, size, k);
        checkKernel(formulas[k], value, d.pixels, bytes, 4, true);  // as the nodes rebuild
        checkKernel(formulas[k], value, d.pixels, bytes, 4, false);  // as they re-apply a slider
        // Other channel counts, from an unaligned start, with a length that is no multiple.
        const size_t skip = std::min<size_t>(bytes, size > 1 ? data[1] % 67 : 0);
        checkKernel(formulas[k], value, d.pixels + skip, bytes - skip, channels, (data[size - 1] & 1) != 0);
    }
    core::release(d.pixels);
    return 0;
}
