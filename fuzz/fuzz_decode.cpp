// libFuzzer target: decodes its input as Load Image does (4 requested channels, after the same
// size check; stb_image's formats, WebP, TIFF, HEIC and AVIF), then pushes a decoded image through
// the three adjustment kernels and the preview size rule, checking every result; writes it again
// in every format with the metadata it came with; and gives the raw bytes to the EXIF and XMP
// editors as if they were a file's metadata block. Any sanitizer report, trap or leak is a finding.
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Adjust.h"
#include "core/ImageFile.h"
#include "core/PreviewSize.h"
#include "core/codecs/CodecsInternal.h"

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
        // Four-channel kernels leave a ragged last pixel alone (core/Adjust.cpp).
        const size_t whole = channels == 4 ? (n & ~size_t(3)) : n;
        for (size_t i = 0; i < n; ++i)
        {
            const size_t k = i % (size_t)channels;
            const uint8_t expect = i >= whole ? 0x5A : k < 3 ? lut.v[src[i]] : copyRest ? src[i] : 0x5A;
            require(dst[i] == expect);
        }
    }
}

// The metadata editors on bytes as a hostile file would hand them over. A cleaned block is one
// this code wrote, so cleaning it again changes nothing.
void checkMetadataEditors(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> block(data, data + size);
    const bool keepLocation = size && (data[0] & 1);
    const std::vector<uint8_t> exif = core::codecs::cleanExif(block, keepLocation);
    require(core::codecs::cleanExif(exif, keepLocation) == exif);
    const int orientation = core::codecs::exifOrientation(block);
    require(orientation >= 1 && orientation <= 8);
    require(core::codecs::exifOrientation(exif) == 1);
    core::codecs::exifOfTiffFile(data, size);
    core::codecs::cleanXmp(block, keepLocation);
    core::Metadata m;
    core::codecs::readJpegMetadata(data, size, &m);
    core::codecs::readPngMetadata(data, size, &m);
}

// The decoded image written in every format (in memory, no file) with the metadata it came with.
void checkEncoders(const core::Decoded& d)
{
    core::Image image;
    image.width = d.width;
    image.height = d.height;
    image.pixels = std::shared_ptr<uint8_t>(d.pixels, [](uint8_t*) {});  // still the decoder's
    image.metadata = d.metadata;
    core::SaveOptions options;
    const core::codecs::OutMetadata meta = core::codecs::outMetadata(d.metadata.get(), options);
    const core::codecs::Samples s = core::codecs::packChannels(image, false, options.background);
    const core::codecs::Samples flat = core::codecs::packChannels(image, true, options.background);
    std::string out, error;
    require(core::codecs::encodePng(s, meta, 1, &out, &error));
    require(core::codecs::encodeTiff(s, meta, 1, &out, &error));
    require(core::codecs::encodeJpeg(flat, meta, options, &out, &error));
    if (d.width <= 16383 && d.height <= 16383)
        require(core::codecs::encodeWebp(s, meta, 50, &out, &error));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 8)
        checkDisplaySize(readInt(data), readInt(data + 4));

    checkMetadataEditors(data, size);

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

    if ((int64_t)d.width * d.height <= (1 << 16))  // larger ones take the same paths, slower
        checkEncoders(d);

    const core::SampleFn formulas[3] = {core::brightnessSample, core::contrastSample, core::exposureSample};
    const int channels = size ? 1 + data[0] % 5 : 4;  // the nodes' kernels take any count
    // The kernels over the first 256 KiB: a longer run takes the same paths, and a tall image
    // of a few bytes' header would otherwise keep one input busy for seconds.
    const size_t checked = std::min<size_t>(bytes, size_t(1) << 18);
    for (size_t k = 0; k < 3; ++k)
    {
        const int value = sliderValue(data, size, k);
        checkKernel(formulas[k], value, d.pixels, checked, 4, true);  // as the nodes rebuild
        checkKernel(formulas[k], value, d.pixels, checked, 4, false);  // as they re-apply a slider
        // Other channel counts, from an unaligned start, with a length that is no multiple.
        const size_t skip = std::min<size_t>(checked, size > 1 ? data[1] % 67 : 0);
        checkKernel(formulas[k], value, d.pixels + skip, checked - skip, channels, (data[size - 1] & 1) != 0);
    }
    core::release(d.pixels);
    return 0;
}
