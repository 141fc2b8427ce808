/*
 * Encodes small test patterns in several image formats, writes them into dir and pairs each path
 * with the RGBA bytes a correct load must give, leaving those bytes empty for files that must not
 * load.
 */
#include "soak_files.h"

#include <gtest/gtest.h>

#include "core/ImageFile.h"

namespace soak
{

using imagefiles::Bytes;

std::vector<SoakFile> imageFiles(const std::string& dir)
{
    using namespace imagefiles;
    std::vector<SoakFile> files;
    auto add = [&](const std::string& name, const Bytes& bytes, int w, int h, Bytes rgba) {
        const std::string path = dir + "/" + name;
        writeFile(path, bytes);
        files.push_back({path, std::move(rgba), w, h});
    };
    // The first four images each hold 384 pixels, so each expects 1536 RGBA bytes (24 x 16 x 4 =
    // 12 x 32 x 4); a mix-up of dimensions would not show in the byte count.
    add("rgba.png", png(24, 16, 4, pattern(24, 16, 4, 1)), 24, 16, pattern(24, 16, 4, 1));
    add("grey.png", png(16, 24, 1, pattern(16, 24, 1, 2)), 16, 24, toRgba(pattern(16, 24, 1, 2), 1));
    add("rgb.bmp", bmp(32, 12, 3, pattern(32, 12, 3, 3)), 32, 12, toRgba(pattern(32, 12, 3, 3), 3));
    add("rgb.tga", tga(12, 32, 3, pattern(12, 32, 3, 4)), 12, 32, toRgba(pattern(12, 32, 3, 4), 3));
    add("rgb.ppm", pnm(20, 10, 3, pattern(20, 10, 3, 5)), 20, 10, toRgba(pattern(20, 10, 3, 5), 3));
    {
        const uint8_t palette[4][3] = {{10, 20, 30}, {200, 40, 60}, {70, 220, 90}, {120, 130, 250}};
        Bytes idx(9 * 7), rgb;
        for (size_t i = 0; i < idx.size(); ++i)
        {
            // The indices run 0, 2, 1, 3, 2, 0, so neighbouring pixels differ and all four palette
            // rows occur.
            idx[i] = (uint8_t)((i * 5 / 2) % 4);
            rgb.insert(rgb.end(), palette[idx[i]], palette[idx[i]] + 3);
        }
        add("indexed.gif", gif(9, 7, palette, idx), 9, 7, toRgba(rgb, 3));
    }
    {
        const Bytes jpeg = jpg(40, 30, 3, pattern(40, 30, 3, 6));
        // JPEG is lossy, so the expected pixels come from decoding the file here, not from the
        // pattern.
        const core::Decoded d = core::loadFromMemory(jpeg.data(), jpeg.size());
        EXPECT_NE(d.pixels, nullptr) << d.reason;
        Bytes rgba;
        if (d.pixels)
            rgba.assign(d.pixels, d.pixels + 40 * 30 * 4);
        core::release(d.pixels);
        add("photo.jpg", jpeg, 40, 30, rgba);
    }
    add("garbage.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, 0, 0, {});
    add("claims-60000.jpg", sizeClaims(60000, 60000)[1].bytes, 0, 0, {});
    // Pushed directly, because add would create the file.
    files.push_back({dir + "/missing.png", {}, 0, 0});
    return files;
}

} // namespace soak
