// writeImageFile: the channels each format gets, exact round trips of the lossless ones, JPEG's
// flattening, subsampling and banded encoding, PNG at every level, atomic replacement, and the
// Save Image declaration.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "codec_support.h"
#include "core/ImageFile.h"
#include "core/codecs/Codecs.h"

using namespace core;
using codectest::Bytes;

namespace
{

Bytes rgbaFrom(const Bytes& px, int c) { return imagefiles::toRgba(px, c); }

// Channels as the file stores them.
int fileChannels(const std::string& path)
{
    // The count comes from the raw header bytes and not from load, which hands back four bytes a
    // pixel whatever the file stores. Formats with a signature are tried first, then TGA by its
    // extension, and whatever is left goes to libtiff.
    const Bytes f = codectest::readBytes(path);
    // Byte 25 is the colour type in IHDR: 8 bytes of signature, 8 of chunk length and name, 8 of
    // width and height, 1 of bit depth. The table turns types 0, 2, 4 and 6 into 1, 3, 2 and 4
    // channels; palette type 3 gives 0, and a type above 6 makes at() throw.
    if (f.size() > 26 && f[1] == 'P' && f[2] == 'N' && f[3] == 'G')
        return std::vector<int>{1, 0, 3, 0, 2, 0, 4}.at(f[25]);
    if (f.size() > 2 && f[0] == 0xFF && f[1] == 0xD8)
    {
        // From the marker at i the frame header holds a two-byte length, one byte of precision,
        // two each of height and width, then the component count at i + 9. 0xC0 is a baseline
        // frame, 0xC2 a progressive one.
        for (size_t i = 2; i + 10 < f.size(); ++i)
            if (f[i] == 0xFF && (f[i + 1] == 0xC0 || f[i + 1] == 0xC2))
                return f[i + 9];
        return 0;
    }
    if (f.size() > 12 && std::memcmp(f.data(), "RIFF", 4) == 0)
    {
        WebPBitstreamFeatures features;
        return WebPGetFeatures(f.data(), f.size(), &features) == VP8_STATUS_OK ? (features.has_alpha ? 4 : 3) : 0;
    }
    // Bytes 28 and 29 hold the bits per pixel, low byte first, so 24 gives 3 and 32 gives 4.
    if (f.size() > 30 && f[0] == 'B' && f[1] == 'M')
        return (f[28] | (f[29] << 8)) / 8;
    // TGA has no signature at its start, so only the name can tell it. Byte 16 is the pixel depth
    // in bits: 8, 16, 24 or 32 give 1 to 4 channels.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tga") == 0)
        return f[16] / 8;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // The count stays 0 when libtiff cannot open the file, which matches none of the expected
    // channel counts.
    uint16_t spp = 0;
    if (tif)
    {
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFClose(tif);
    }
    return spp;
}

// The first SOF segment's offset (its marker), or 0.
size_t sofAt(const Bytes& f)
{
    // The bound keeps i + 12 inside the file, so a caller that got a nonzero offset may read the
    // first component's sampling factors at offset + 11. Zero can mean "none" because the scan
    // starts after the two-byte start-of-image marker.
    for (size_t i = 2; i + 12 < f.size(); ++i)
        if (f[i] == 0xFF && (f[i + 1] == 0xC0 || f[i + 1] == 0xC2))
            return i;
    return 0;
}

Bytes decodeRgba(const std::string& path, int* w = nullptr, int* h = nullptr)
{
    const Decoded d = load(path.c_str());
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. A failed
    // load therefore carries on to return an empty buffer and leaves w and h as the caller set
    // them.
    EXPECT_TRUE(d.pixels) << path << ": " << d.reason;
    if (!d.pixels)
        return {};
    // The pixels are copied out so that the decoder's buffer can be released here and callers own
    // an ordinary vector.
    Bytes out(d.pixels, d.pixels + size_t(d.width) * d.height * 4);
    if (w)
        *w = d.width;
    if (h)
        *h = d.height;
    release(d.pixels);
    return out;
}

} // namespace

TEST(CodecsWrite, EachFormatGetsTheChannelsThePixelsNeedAndLosslessOnesComeBackExact)
{
    support::TempFolder dir("codecs-channels");
    const int w = 9, h = 7;  // odd sizes: row padding would show
    Bytes colourAlpha = rgbaFrom(imagefiles::pattern(w, h, 4), 4);
    // The first pixel is fully transparent but still has the colour (10, 20, 30). The exact
    // comparison below fails if a writer or the loader clears or premultiplies colour that cannot
    // be seen.
    colourAlpha[0] = 10, colourAlpha[1] = 20, colourAlpha[2] = 30, colourAlpha[3] = 0;  // colour under transparency
    struct Picture
    {
        const char* name;
        Bytes rgba;
    };
    const Picture pictures[] = {
        {"colour-alpha", colourAlpha},
        {"opaque-colour", rgbaFrom(imagefiles::pattern(w, h, 3), 3)},
        {"opaque-grey", rgbaFrom(imagefiles::pattern(w, h, 1), 1)},
        {"grey-alpha", rgbaFrom(imagefiles::pattern(w, h, 2), 2)},
    };
    struct Format
    {
        const char* ext;
        // The order is that of the pictures array: colour with alpha, opaque colour, opaque grey,
        // grey with alpha. Reordering either one alone breaks the pairing by index p.
        int channels[4];  // per picture, as the file stores them
    };
    // WebP has no grey layouts; BMP none for grey (24-bit) or grey with alpha (32-bit).
    const Format formats[] = {
        {"png", {4, 3, 1, 2}}, {"tif", {4, 3, 1, 2}}, {"tga", {4, 3, 1, 2}}, {"webp", {4, 3, 3, 4}}, {"bmp", {4, 3, 3, 4}},
    };
    SaveOptions lossless;
    lossless.quality = 100;  // WebP lossless
    for (const Format& f : formats)
        for (int p = 0; p < 4; ++p)
        {
            SCOPED_TRACE(std::string(pictures[p].name) + "." + f.ext);
            const std::string path = dir / (std::string(pictures[p].name) + "." + f.ext);
            std::string error;
            ASSERT_TRUE(writeImageFile(path, codectest::image(w, h, pictures[p].rgba), lossless, &error)) << error;
            EXPECT_EQ(fileChannels(path), f.channels[p]);
            int dw = 0, dh = 0;
            // All pictures are compared as RGBA, so a file stored with one channel must expand to
            // equal red, green and blue and an alpha of 255.
            EXPECT_EQ(decodeRgba(path, &dw, &dh), pictures[p].rgba);
            EXPECT_EQ(dw, w);
            EXPECT_EQ(dh, h);
        }
}

TEST(CodecsWrite, JpegFlattensOverTheBackgroundAndGoesGreyWhenThatIsWhatIsLeft)
{
    support::TempFolder dir("codecs-flatten");
    SaveOptions o;
    o.quality = 100;
    o.background = Color{0, 0, 255};
    // Half-transparent red over blue: (128, 0, 127), not the red the alpha hid.
    Bytes px(16 * 16 * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = 255, px[i + 3] = 128;
    std::string error;
    ASSERT_TRUE(writeImageFile(dir / "over-blue.jpg", codectest::image(16, 16, px), o, &error)) << error;
    EXPECT_EQ(fileChannels(dir / "over-blue.jpg"), 3);
    const Bytes got = decodeRgba(dir / "over-blue.jpg");
    // An empty result from a failed decode would make the loop below pass without checking
    // anything, so the size has to stop the test first.
    ASSERT_EQ(got.size(), px.size());
    for (size_t i = 0; i < got.size(); i += 4)
    {
        // The tolerance of 4 leaves room for the rounding of JPEG's colour conversion and
        // quantisation, which happens even at quality 100.
        EXPECT_NEAR(got[i], 128, 4);
        EXPECT_NEAR(got[i + 1], 0, 4);
        EXPECT_NEAR(got[i + 2], 127, 4);
    }
    // Wholly transparent colour over a grey background is grey: one channel.
    o.background = Color{200, 200, 200};
    // The green has to vanish completely: at alpha 0 the blend is the background alone, (200, 200,
    // 200). The choice of one channel must therefore be made from the flattened pixels, since the
    // source pixels are not grey.
    Bytes hidden(16 * 16 * 4, 0);
    for (size_t i = 0; i < hidden.size(); i += 4)
        hidden[i + 1] = 255;  // green, alpha 0
    ASSERT_TRUE(writeImageFile(dir / "hidden.jpg", codectest::image(16, 16, hidden), o, &error)) << error;
    EXPECT_EQ(fileChannels(dir / "hidden.jpg"), 1);
    // The loop runs over alpha bytes too, so 255 is accepted as the opaque alpha of the decoded
    // picture; other values must lie from 198 to 202.
    for (uint8_t v : decodeRgba(dir / "hidden.jpg"))
        EXPECT_TRUE(v == 255 || std::abs(int(v) - 200) <= 2) << int(v);
}

TEST(CodecsWrite, JpegSubsamplingFollowsTheChoiceAndQualityAndProgressiveIsAScanOfItsOwn)
{
    support::TempFolder dir("codecs-subsampling");
    const Bytes px = rgbaFrom(imagefiles::pattern(32, 32, 3), 3);
    struct Case
    {
        const char* subsampling;
        int quality;
        bool progressive;
        int lumaFactors;  // 0x22 for 4:2:0, 0x11 for 4:4:4
    };
    // The first two cases sit on either side of the automatic switch: quality 89 still halves the
    // chroma, 90 keeps it whole. The next two show that an explicit choice wins over quality,
    // 4:2:0 even at 95 and 4:4:4 even at 50.
    const Case cases[] = {{"auto", 89, false, 0x22}, {"auto", 90, false, 0x11}, {"420", 95, false, 0x22},
                          {"444", 50, false, 0x11}, {"auto", 92, true, 0x11}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.subsampling << " q" << c.quality << (c.progressive ? " progressive" : ""));
        SaveOptions o;
        o.subsampling = c.subsampling;
        o.quality = c.quality;
        o.progressive = c.progressive;
        std::string error;
        ASSERT_TRUE(writeImageFile(dir / "out.jpg", codectest::image(32, 32, px), o, &error)) << error;
        const Bytes f = codectest::readBytes(dir / "out.jpg");
        const size_t sof = sofAt(f);
        ASSERT_NE(sof, 0u);
        EXPECT_EQ(f[sof + 1], c.progressive ? 0xC2 : 0xC0);
        // Offset 11 from the marker is the first component's sampling byte, horizontal factor in
        // the high four bits and vertical in the low. 0x22 means luma has twice the chroma's
        // resolution both ways.
        EXPECT_EQ(f[sof + 11], c.lumaFactors);
    }
}

TEST(CodecsWrite, ABandedJpegDecodesToTheSamePixelsAsOneEncodedWhole)
{
    // Wide enough to be encoded in bands (restart intervals) on the pool.
    const int w = 2048, h = 300;
    support::TempFolder dir("codecs-bands");
    Bytes px(size_t(w) * h * 4);
    std::mt19937 rng(7);
    // i / 4 % w is the pixel's column, so each row climbs from 0 to 255 over 2048 columns, with up
    // to 31 of noise added per channel; sums above 255 wrap. The fixed seed makes the picture the
    // same on each run.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (i % 4 == 3) ? 255 : uint8_t((i / 4 % w) / 8 + (rng() % 32));
    for (const char* sub : {"444", "420"})
    {
        SCOPED_TRACE(sub);
        SaveOptions o;
        o.subsampling = sub;
        std::string error;
        ASSERT_TRUE(writeImageFile(dir / "bands.jpg", codectest::image(w, h, px), o, &error)) << error;
        // TurboJPEG's own switch for optimised tables makes band tables differ: encoded whole.
        ::setenv("TJ_OPTIMIZE", "1", 1);
        // The result is kept and asserted only after the variable is unset. An ASSERT here would
        // return at once on failure and leave the setting in the environment for later tests in
        // this process.
        const bool whole = writeImageFile(dir / "whole.jpg", codectest::image(w, h, px), o, &error);
        ::unsetenv("TJ_OPTIMIZE");
        ASSERT_TRUE(whole) << error;
        const Bytes banded = codectest::readBytes(dir / "bands.jpg");
        const Bytes single = codectest::readBytes(dir / "whole.jpg");
        // 0xFF 0xDD is the marker that defines the restart interval. Compressed scan data cannot
        // imitate it, as an 0xFF there is followed by a stuffed zero or a restart marker.
        auto hasRestarts = [](const Bytes& f) {
            for (size_t i = 0; i + 1 < f.size(); ++i)
                if (f[i] == 0xFF && f[i + 1] == 0xDD)
                    return true;
            return false;
        };
        // These two checks prove that the files really took different routes. Without them the
        // pixel comparison could pass by comparing two files encoded the same way.
        EXPECT_TRUE(hasRestarts(banded));
        EXPECT_FALSE(hasRestarts(single));
        int dw = 0, dh = 0;
        const Bytes a = decodeRgba(dir / "bands.jpg", &dw, &dh);
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
        EXPECT_TRUE(a == decodeRgba(dir / "whole.jpg")) << "the bands must decode exactly as the whole";
    }
}

// An opaque colour picture goes to TurboJPEG as it lies in memory (four bytes a pixel, the alpha
// unused): it must decode to the pixels of TurboJPEG's own encoding of its packed RGB, whole or
// in bands, with the metadata segments in front of the frame and the frame's height whole.
TEST(CodecsWrite, AnOpaqueColourJpegIsTheEncodingOfItsRgbWithTheMetadataInFront)
{
    support::TempFolder dir("codecs-rgbx");
    // 37 x 23 is a multiple of neither 8 nor 16, so both edges end in partial blocks; 2048 x 300
    // is large enough for bands.
    const struct
    {
        int w, h;
        bool banded;
    } sizes[] = {{37, 23, false}, {2048, 300, true}};
    auto metadata = std::make_shared<Metadata>();
    // A JPEG segment's 16-bit length counts itself, and each ICC segment has a 14-byte header,
    // which leaves at most 65519 bytes of profile, so 70000 need a second one. Successive bytes
    // differ by 7, so 0xFF is followed by 0x06 and the profile never looks like the markers
    // searched for below.
    for (int i = 0; i < 70000; ++i)  // two ICC segments
        metadata->icc.push_back(uint8_t(i * 7 + 3));
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
        const int w = size.w, h = size.h;
        Bytes px(size_t(w) * h * 4), rgb;
        std::mt19937 rng(11);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = (i % 4 == 3) ? 255 : uint8_t((i / 4 % w) * 3 + (i % 4) * 40 + (rng() % 24));
        // Dropping each fourth byte gives the tightly packed rows that tjCompress2 is told about
        // below with a pitch of w * 3.
        for (size_t i = 0; i < px.size(); ++i)
            if (i % 4 != 3)
                rgb.push_back(px[i]);
        const std::string path = dir / "rgbx.jpg";
        std::string error;
        ASSERT_TRUE(writeImageFile(path, codectest::image(w, h, px, metadata), SaveOptions(), &error)) << error;

        tjhandle tj = tjInitCompress();
        ASSERT_TRUE(tj);
        // A null pointer with size 0 makes TurboJPEG allocate the output itself. That buffer
        // outlives tjDestroy and has to go back through tjFree.
        unsigned char* ref = nullptr;
        unsigned long refSize = 0;
        // The reference uses 4:4:4 and the default quality because the file above was written with
        // default options. If either default changes, this call must change with it or the pixels
        // will differ.
        ASSERT_EQ(tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &ref, &refSize, TJSAMP_444, kDefaultJpegQuality, 0), 0);
        tjDestroy(tj);
        int rw = 0, rh = 0, rn = 0;
        // Four channels are requested so that the result, with alpha filled as 255, can be
        // compared byte for byte with what load returns.
        uint8_t* expected = stbi_load_from_memory(ref, int(refSize), &rw, &rh, &rn, 4);
        tjFree(ref);
        ASSERT_TRUE(expected);
        const Bytes want(expected, expected + size_t(rw) * rh * 4);
        stbi_image_free(expected);

        const Bytes file = codectest::readBytes(path);
        EXPECT_EQ(fileChannels(path), 3);
        const Decoded d = load(path.c_str());
        ASSERT_TRUE(d.pixels) << d.reason;
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_TRUE(Bytes(d.pixels, d.pixels + size_t(w) * h * 4) == want) << "not the pixels of the packed RGB's encoding";
        release(d.pixels);
        ASSERT_TRUE(d.metadata);
        EXPECT_TRUE(d.metadata->icc == metadata->icc);
        // The profile comes before the frame header, as decoders look for it.
        const size_t sof = sofAt(file);
        const std::string text(file.begin(), file.end());
        // A missing profile fails here as well, because find then returns npos, which is larger
        // than any offset. A missing frame header gives 0, and nothing is below that.
        EXPECT_LT(text.find("ICC_PROFILE"), sof);
        EXPECT_EQ(text.find(std::string{char(0xFF), char(0xDD)}) != std::string::npos, size.banded);
    }
}

TEST(CodecsWrite, PngAtEveryLevelDecodesExactlyAndHigherLevelsAreNoLarger)
{
    // Noise over gradients, large enough for several deflate blocks joined into one stream.
    const int w = 700, h = 500;
    Bytes px(size_t(w) * h * 4);
    std::mt19937 rng(3);
    // The column divided by 3 plus the row divided by 2 gives the gradients, and up to 7 of noise
    // keeps the data from compressing to almost nothing. Alpha is 255 throughout, so the file
    // needs three channels.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (i % 4 == 3) ? 255 : uint8_t((i / 4 % w) / 3 + (i / 4 / w) / 2 + rng() % 8);
    support::TempFolder dir("codecs-png-levels");
    size_t level1 = 0, level9 = 0;
    for (int level = 0; level <= 9; ++level)
    {
        SCOPED_TRACE(level);
        SaveOptions o;
        o.compression = level;
        const std::string path = dir / ("l" + std::to_string(level) + ".png");
        std::string error;
        ASSERT_TRUE(writeImageFile(path, codectest::image(w, h, px), o, &error)) << error;
        EXPECT_EQ(decodeRgba(path), px);
        const size_t size = codectest::readBytes(path).size();
        if (level == 0)
        {
            // Level 0 only wraps the data: 700 x 500 x 3 is 1,050,000 bytes of samples, and each
            // row's filter byte and the chunk headers come on top, so the size must be strictly
            // greater.
            EXPECT_GT(size, size_t(w) * h * 3);  // stored: no smaller than the samples
        }
        // Sizes are remembered for levels 1 and 9 alone. The levels between are checked for exact
        // pixels, but their sizes are not compared.
        level1 = level == 1 ? size : level1;
        level9 = level == 9 ? size : level9;
    }
    EXPECT_LE(level9, level1);
}

TEST(CodecsWrite, AFailedWriteOfAnyFormatLeavesTheOldFileAndNoTemporary)
{
    support::TempFolder dir("codecs-atomic");
    const Bytes old = {'o', 'l', 'd'};
    const Bytes px = rgbaFrom(imagefiles::pattern(8, 8, 4), 4);
    const std::string locked = dir / "locked";
    std::filesystem::create_directories(locked);
    for (const char* ext : {"png", "jpg", "webp", "tif", "bmp", "tga"})
    {
        SCOPED_TRACE(ext);
        const std::string name = std::string("kept.") + ext;
        imagefiles::writeFile(dir / name, old);
        // The file must go in before the folder loses its write permission, and the permission is
        // restored at the end of each round because the next format writes its own file here.
        imagefiles::writeFile(locked + "/" + name, old);
        std::filesystem::create_directories(dir / (std::string("folder.") + ext));
        ::chmod(locked.c_str(), 0500);
        std::string error;
        // A missing folder, a folder where the file would be, a folder not writable (not for root,
        // who writes anyway).
        EXPECT_FALSE(writeImageFile(dir / ("missing/out." + std::string(ext)), codectest::image(8, 8, px), {}, &error));
        EXPECT_FALSE(error.empty());
        // A finished file cannot be renamed over a directory, so this reaches a late failure. The
        // folder must survive, and the listing at the end shows whether a temporary was left
        // beside it.
        EXPECT_FALSE(writeImageFile(dir / (std::string("folder.") + ext), codectest::image(8, 8, px), {}, &error));
        if (::geteuid() != 0)
        {
            // Replacing a file by rename needs write permission on its folder, not on the file.
            // Overwriting the old file in place would need no such right, so the expected failure
            // also guards against that.
            EXPECT_FALSE(writeImageFile(locked + "/" + name, codectest::image(8, 8, px), {}, &error));
        }
        ::chmod(locked.c_str(), 0700);
        EXPECT_EQ(codectest::readBytes(locked + "/" + name), old);
        EXPECT_TRUE(std::filesystem::is_directory(dir / (std::string("folder.") + ext)));
        // Then a good write replaces the old file whole.
        ASSERT_TRUE(writeImageFile(dir / name, codectest::image(8, 8, px), {}, &error)) << error;
        EXPECT_FALSE(decodeRgba(dir / name).empty());
    }
    // An image the format cannot hold fails before anything is written.
    std::string error;
    // WebP allows at most 16383 pixels a side, so a single row of 16384 is one past the limit
    // while needing only 64 KiB.
    const Bytes wide(size_t(16384) * 4, 255);
    EXPECT_FALSE(writeImageFile(dir / "kept.webp", codectest::image(16384, 1, wide), {}, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    // The loop has already replaced this file with a real PNG, so the old bytes are put back to
    // show that a save without an image leaves them alone.
    imagefiles::writeFile(dir / "kept.png", old);
    EXPECT_FALSE(writeImageFile(dir / "kept.png", Image(), {}, &error));
    EXPECT_EQ(error, "no image to save");
    EXPECT_EQ(codectest::readBytes(dir / "kept.png"), old);
    EXPECT_FALSE(writeImageFile(dir / "kept.gif", codectest::image(8, 8, px), {}, &error));
    EXPECT_NE(error.find("WebP (.webp), TIFF (.tif, .tiff)"), std::string::npos) << error;

    // The list also rules out side effects of the refused writes: no "missing" folder was created
    // for the absent path, and no kept.gif for the unsupported extension.
    std::vector<std::string> names = support::entries(dir.path);
    std::vector<std::string> expected = {"folder.bmp", "folder.jpg", "folder.png", "folder.tga", "folder.tif",
                                         "folder.webp", "kept.bmp",   "kept.jpg",   "kept.png",   "kept.tga",
                                         "kept.tif",   "kept.webp",  "locked"};
    EXPECT_EQ(names, expected) << "no temporary left behind";
    EXPECT_EQ(support::entries(locked).size(), 6u);
}

TEST(CodecsWrite, FormatsFollowTheExtensionInAnyCase)
{
    // The last row holds the refusals: an unknown extension, a name that is only "png" without a
    // dot, and a dot that belongs to the folder, where the file "a" has no extension.
    const std::pair<const char*, SaveFormat> cases[] = {
        {"a.png", SaveFormat::Png},   {"a.PNG", SaveFormat::Png},    {"a.jpg", SaveFormat::Jpeg},
        {"a.JPEG", SaveFormat::Jpeg}, {"a.WebP", SaveFormat::Webp},  {"a.tif", SaveFormat::Tiff},
        {"a.TIFF", SaveFormat::Tiff}, {"a.bmp", SaveFormat::Bmp},    {"a.Tga", SaveFormat::Tga},
        {"a.gif", SaveFormat::Unsupported}, {"png", SaveFormat::Unsupported}, {"dir.png/a", SaveFormat::Unsupported},
    };
    for (const auto& [path, format] : cases)
        EXPECT_EQ(saveFormatOf(path), format) << path;
}

TEST(CodecsWrite, SaveImageDeclaresItsParametersAndTheirDefaultsAreTheOptionsDefaults)
{
    const KindDecl& k = saveImageKind();
    EXPECT_STREQ(k.id, "save-image");
    EXPECT_EQ(k.evaluate, nullptr);
    ASSERT_EQ(k.inputs.size(), 1u);
    EXPECT_STREQ(k.inputs[0].name, "Image");
    EXPECT_TRUE(k.outputs.empty());
    // Parameters are compared by position, so their order in the declaration is fixed here along
    // with names and types. The size is asserted first because the loop indexes both lists.
    const std::vector<std::pair<const char*, ParamType>> params = {
        {"path", ParamType::Text},       {"quality", ParamType::Int},    {"subsampling", ParamType::Choice},
        {"progressive", ParamType::Bool}, {"compression", ParamType::Int}, {"background", ParamType::Color},
        {"metadata", ParamType::Choice}, {"color", ParamType::Choice}};
    ASSERT_EQ(k.params.size(), params.size());
    for (size_t i = 0; i < params.size(); ++i)
    {
        EXPECT_STREQ(k.params[i].name, params[i].first);
        EXPECT_EQ(k.params[i].type, params[i].second) << params[i].first;
    }
    EXPECT_TRUE(k.param("path")->isPath);
    EXPECT_EQ(k.param("quality")->min, 1);
    EXPECT_EQ(k.param("quality")->max, 100);
    EXPECT_EQ(k.param("compression")->min, 0);
    EXPECT_EQ(k.param("compression")->max, 9);
    // Vector equality makes the order of the choices count as well as their spelling.
    EXPECT_EQ(k.param("subsampling")->choices, (std::vector<std::string>{"auto", "420", "444"}));
    EXPECT_EQ(k.param("metadata")->choices, (std::vector<std::string>{"keep", "keep-no-location", "strip"}));
    EXPECT_EQ(k.param("color")->choices, (std::vector<std::string>{"keep-profile", "convert-to-srgb"}));

    // Defaults exist in two places, the SaveOptions members and the declaration's parameters. Both
    // are compared, so changing one alone fails here.
    const SaveOptions defaults;
    const SaveOptions fromDecl = saveOptionsFrom(defaultParams(k));
    EXPECT_EQ(fromDecl.quality, 92);
    EXPECT_EQ(fromDecl.quality, defaults.quality);
    EXPECT_EQ(fromDecl.subsampling, defaults.subsampling);
    EXPECT_EQ(fromDecl.progressive, defaults.progressive);
    EXPECT_EQ(fromDecl.compression, defaults.compression);
    EXPECT_EQ(fromDecl.background, (Color{255, 255, 255}));
    EXPECT_EQ(fromDecl.metadata, "keep");
    EXPECT_EQ(fromDecl.color, "keep-profile");

    Params p = defaultParams(k);
    // Each value goes into the slot found by its parameter's name, and must come out in the
    // matching SaveOptions field. All three differ from the defaults checked above, so a field
    // that saveOptionsFrom failed to read would show.
    p.values[size_t(k.paramIndex("quality"))] = int64_t(40);
    p.values[size_t(k.paramIndex("metadata"))] = std::string("strip");
    p.values[size_t(k.paramIndex("background"))] = Color{1, 2, 3};
    const SaveOptions changed = saveOptionsFrom(p);
    EXPECT_EQ(changed.quality, 40);
    EXPECT_EQ(changed.metadata, "strip");
    EXPECT_EQ(changed.background, (Color{1, 2, 3}));
}
