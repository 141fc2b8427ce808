// Decoding WebP, TIFF and HEIC, 16-bit sources, and the reasons given for files that cannot be
// read.
#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <filesystem>

#include "codec_support.h"
#include "core/ImageFile.h"
#include "core/codecs/Codecs.h"
#include "nodes/LoadImage.h"
#include "test_nodes_support.h"

using namespace core;
using codectest::Bytes;

namespace
{

// A decoded file held by value, so tests can compare it without freeing anything. After a failure
// the pixels are empty, the size is 0 x 0 and reason says why.
struct Result
{
    Bytes rgba;
    int w = 0, h = 0;
    std::string reason;
    std::shared_ptr<const Metadata> meta;
};

// Copies what the decoder returns and releases its buffer at once, so a failed assertion in a test
// cannot leak it.
Result decode(const std::string& path)
{
    const Decoded d = load(path.c_str());
    Result r;
    r.reason = d.reason;
    r.meta = d.metadata;
    if (d.pixels)
    {
        // The cast comes first so that the product is computed in size_t and not in int.
        r.rgba.assign(d.pixels, d.pixels + size_t(d.width) * d.height * 4);
        r.w = d.width;
        r.h = d.height;
        release(d.pixels);
    }
    return r;
}

// The pixel of an upright image at (x, y), from the stored w x h one, for each EXIF orientation.
const uint8_t* stored(const Bytes& rgba, int w, int h, int orientation, int x, int y)
{
    // w and h are the stored size, while x and y run over the upright picture, whose sides are
    // swapped for orientations 5 to 8. Orientation 1 falls to the default and keeps x and y.
    int sx = x, sy = y;
    switch (orientation)
    {
    case 2: sx = w - 1 - x; break;
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;
    case 4: sy = h - 1 - y; break;
    case 5: sx = y, sy = x; break;
    // Clockwise: for a stored 21 x 35 picture, upright (0, 0) comes from stored (0, 34), the
    // bottom left corner, and upright (34, 0) from stored (0, 0).
    case 6: sx = y, sy = h - 1 - x; break;
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;
    case 8: sx = w - 1 - y, sy = x; break;
    default: break;
    }
    // The row length is the stored width w, also when the upright picture is h wide.
    return &rgba[(size_t(sy) * w + sx) * 4];
}

// The test below fills this with bare braces such as {16, 3, true, 1, false}, so the order of the
// members matters.
struct TiffLayout
{
    int bits = 8;        // 8 or 16
    int samples = 3;     // 1 grey, 3 RGB, 4 RGBA
    bool tiled = false;
    int orientation = 1;
    // Has an effect just for grey, since three or more samples are written as RGB.
    bool minIsWhite = false;
};

// A TIFF of w x h samples (8- or 16-bit values, as many as the layout's samples per pixel).
void writeTiff(const std::string& path, int w, int h, const TiffLayout& l, const std::vector<uint16_t>& samples)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // A fatal assertion leaves this function but not the test that called it, which then fails at
    // decoding.
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    // The samples of a pixel lie side by side, which is the order that the index computations for
    // tiles and rows below rely on.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 l.samples >= 3 ? PHOTOMETRIC_RGB : l.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    // The fourth sample has to be declared as alpha that is not multiplied into the colours.
    // Without this tag its meaning would be left open to the reader.
    if (l.samples == 4)
    {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
    const size_t bytes = size_t(l.bits / 8);
    // Writes sample i as one byte or two. memcpy keeps the machine's byte order, which libtiff
    // expects from its callers, and needs no alignment of the byte buffer.
    auto put = [&](uint8_t* out, size_t i) {
        if (bytes == 2)
            std::memcpy(out, &samples[i], 2);
        else
            *out = uint8_t(samples[i]);
    };
    if (l.tiled)
    {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        // Room for a full tile, since TIFFWriteTile takes whole tiles even where the picture ends
        // inside one.
        std::vector<uint8_t> tile(16 * 16 * l.samples * bytes);
        for (int ty = 0; ty < h; ty += 16)
            for (int tx = 0; tx < w; tx += 16)
            {
                // The buffer is reused, so it is cleared to keep samples of the tile before out of
                // the padding. At 21 x 35 there are six tiles, and the last holds just 5 x 3
                // pixels of the picture.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = ty; y < std::min(h, ty + 16); ++y)
                    for (int x = tx; x < std::min(w, tx + 16); ++x)
                        for (int k = 0; k < l.samples; ++k)
                            put(&tile[((size_t(y - ty) * 16 + (x - tx)) * l.samples + k) * bytes], (size_t(y) * w + x) * l.samples + k);
                TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0);
            }
    }
    else
    {
        // Strips of three rows divide 35 rows into eleven full strips and a last one of two, so
        // the reader meets a short strip as well.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
        std::vector<uint8_t> row(size_t(w) * l.samples * bytes);
        for (int y = 0; y < h; ++y)
        {
            for (size_t i = 0; i < size_t(w) * l.samples; ++i)
                put(&row[i * bytes], size_t(y) * w * l.samples + i);
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
    }
    // Closing writes out the remaining data and the directory with the tags; the file is not
    // readable before this.
    TIFFClose(tif);
}

// Values that differ from neighbour to neighbour, so swapped samples or shifted rows are noticed.
// In 8 bits they start 11, 48, 85; in 16 bits they start at 0x12F0, step by 4099 and wrap at
// 65536.
std::vector<uint16_t> samplePattern(int w, int h, int samples, int bits)
{
    std::vector<uint16_t> v(size_t(w) * h * samples);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = bits == 16 ? uint16_t(i * 4099 + 0x12F0) : uint16_t((i * 37 + 11) & 255);
    return v;
}

// Scales 0..65535 to 0..255 and rounds to the nearest by adding half the divisor: 4848 * 255 +
// 32767 = 1269007, divided by 65535 gives 19. The largest sum, 16744192, fits 32 bits.
uint8_t rounded(uint16_t v) { return uint8_t((v * 255u + 32767u) / 65535u); }

// A length beyond the end is clamped, so the result is then the whole input.
Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }

Bytes half(const std::string& path)
{
    const Bytes whole = codectest::readBytes(path);
    return cut(whole, whole.size() / 2);
}

// A HEIC of w x h RGB pixels through libheif's encoder, with the orientation given, or empty when
// this libheif has no HEVC encoder.
Bytes heic(const std::vector<Bytes>& images, int w, int h, int primary, heif_orientation orientation)
{
    // The context owns the file being built. Images are encoded into it one after the other, one
    // of them is made the primary, and the whole is written to memory through a callback.
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // Having no HEVC encoder is an ordinary case here. The context is the one thing to free by
    // then, and the empty result tells the callers to leave HEIC out.
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok)
    {
        heif_context_free(ctx);
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    std::vector<heif_image_handle*> handles;
    for (const Bytes& rgb : images)
    {
        heif_image* img = nullptr;
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
        heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        // Copies row by row because the plane's stride may be larger than w * 3.
        for (int y = 0; y < h; ++y)
            std::memcpy(plane + size_t(y) * stride, &rgb[size_t(y) * w * 3], size_t(w) * 3);
        heif_image_handle* handle = nullptr;
        heif_context_encode_image(ctx, img, encoder, options, &handle);
        handles.push_back(handle);
        heif_image_release(img);
    }
    // The primary image is named by its handle, so this has to wait until the images are encoded.
    // The index is into images and starts at 0.
    heif_context_set_primary_image(ctx, handles[size_t(primary)]);
    Bytes out;
    heif_writer writer;
    writer.writer_api_version = 1;
    // libheif takes a plain function pointer, so the lambda captures nothing and finds its output
    // through userdata, the &out given to heif_context_write. It appends, so the data may come in
    // several pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        auto* o = static_cast<Bytes*>(userdata);
        o->insert(o->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    heif_context_write(ctx, &writer, &out);
    // The handles are released before the encoder and the context they came from.
    for (heif_image_handle* handle : handles)
        heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

// RGB pixels of one colour, or of two when splitX is given: with w 64 and splitX 32, columns 0 to
// 31 get the first colour and 32 to 63 the second. The default of -1 means no split.
Bytes solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, int splitX = -1, uint8_t r2 = 0, uint8_t g2 = 0, uint8_t b2 = 0)
{
    Bytes rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            const bool second = splitX >= 0 && x >= splitX;
            p[0] = second ? r2 : r, p[1] = second ? g2 : g, p[2] = second ? b2 : b;
        }
    return rgb;
}

// For pixels that went through a lossy encoder. Alpha is not looked at, and where names the place
// in the failure message.
void expectNear(const uint8_t* px, int r, int g, int b, int tolerance, const char* where)
{
    EXPECT_NEAR(px[0], r, tolerance) << where;
    EXPECT_NEAR(px[1], g, tolerance) << where;
    EXPECT_NEAR(px[2], b, tolerance) << where;
}

} // namespace

TEST(CodecsRead, TiffStripsAndTilesOfEightAndSixteenBitsComeUprightAndRounded)
{
    support::TempFolder dir("codecs-tiff");
    const int w = 21, h = 35;  // tiles of 16 leave partial ones at both edges
    // In the order of TiffLayout: bits, samples, tiled, orientation, min-is-white. Two of the six
    // are RGB and run through eight orientations, the other four run once, which makes 20 files.
    const TiffLayout layouts[] = {
        {8, 3, false, 1, false}, {8, 1, false, 1, false}, {8, 1, false, 1, true}, {16, 3, true, 1, false},
        {16, 4, false, 1, false}, {8, 4, true, 1, false},
    };
    for (const TiffLayout& l : layouts)
        for (int orientation = 1; orientation <= 8; ++orientation)
        {
            if (orientation > 1 && l.samples != 3)
                continue;  // orientation once per sample layout is enough: RGB, strips and tiles
            SCOPED_TRACE(testing::Message() << l.bits << "-bit, " << l.samples << " samples, "
                                            << (l.tiled ? "tiles" : "strips") << (l.minIsWhite ? ", min-is-white" : "")
                                            << ", orientation " << orientation);
            TiffLayout lo = l;
            lo.orientation = orientation;
            const std::vector<uint16_t> samples = samplePattern(w, h, l.samples, l.bits);
            const std::string path = dir / "t.tif";
            writeTiff(path, w, h, lo, samples);
            const Result r = decode(path);
            ASSERT_TRUE(r.reason.empty()) << r.reason;
            // Orientations 5 to 8 exchange rows and columns, so 21 x 35 comes out as 35 x 21.
            const bool swapped = orientation >= 5;
            ASSERT_EQ(r.w, swapped ? h : w);
            ASSERT_EQ(r.h, swapped ? w : h);
            // The stored pixels as RGBA 8-bit, rounded from 16 bits.
            Bytes want(size_t(w) * h * 4);
            // want is built in stored order and not turned; stored() finds the pixel for each
            // upright position when comparing.
            for (size_t i = 0; i < size_t(w) * h; ++i)
            {
                auto s = [&](int k) {
                    const uint16_t v = samples[i * l.samples + k];
                    return l.bits == 16 ? rounded(v) : uint8_t(v);
                };
                uint8_t* q = &want[i * 4];
                // With min-is-white a sample of 0 is white, so the value is inverted: 0 becomes
                // 255. Grey fills all three colours.
                if (l.samples == 1)
                    q[0] = q[1] = q[2] = l.minIsWhite ? uint8_t(255 - s(0)) : s(0);
                else
                    q[0] = s(0), q[1] = s(1), q[2] = s(2);
                // Without a fourth sample the picture has to come out opaque.
                q[3] = l.samples == 4 ? s(3) : 255;
            }
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x)
                    ASSERT_EQ(0, std::memcmp(&r.rgba[(size_t(y) * r.w + x) * 4], stored(want, w, h, orientation, x, y), 4))
                        << "pixel " << x << ", " << y;
            // Unlike a plain 8-bit PNG, even an 8-bit TIFF carries metadata here, because its
            // depth is recorded there.
            ASSERT_TRUE(r.meta);
            EXPECT_EQ(r.meta->sourceBits, l.bits);
        }
}

// The PNG has four samples per pixel, the same layout as the decoded RGBA, so sample i is compared
// directly with byte i.
TEST(CodecsRead, SixteenBitPngIsRoundedToEightBitsAndSaysSo)
{
    support::TempFolder dir("codecs-png16");
    const int w = 5, h = 3;
    std::vector<uint16_t> samples(size_t(w) * h * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(i * 4099 + 0x12F0);  // 0x12F0 rounds up to 19 where the high byte says 18
    imagefiles::writeFile(dir / "deep.png", imagefiles::png16(w, h, 4, samples));
    const Result r = decode(dir / "deep.png");
    ASSERT_TRUE(r.reason.empty()) << r.reason;
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(r.rgba[i], rounded(samples[i])) << i;
    // Pins the example itself: 0x12F0 tells rounding from cutting off the low byte, which would
    // give 18.
    EXPECT_EQ(rounded(0x12F0), 19);
    ASSERT_TRUE(r.meta);
    EXPECT_EQ(r.meta->sourceBits, 16);
    // An 8-bit PNG without metadata carries none.
    imagefiles::writeFile(dir / "flat.png", imagefiles::png(w, h, 3, imagefiles::pattern(w, h, 3)));
    EXPECT_FALSE(decode(dir / "flat.png").meta);
}

TEST(CodecsRead, LoadImageSaysWhenASourceIsDeeperThanEightBits)
{
    support::TempFolder dir("codecs-depth-line");
    // The value does not matter; the line under test depends on the file's depth and not on its
    // pixels.
    std::vector<uint16_t> samples(4 * 3 * 3, 0x4321);
    imagefiles::writeFile(dir / "deep.png", imagefiles::png16(4, 3, 3, samples));
    imagefiles::writeFile(dir / "flat.png", imagefiles::png(4, 3, 3, imagefiles::pattern(4, 3, 3)));
    for (const char* name : {"deep.png", "flat.png"})
    {
        SCOPED_TRACE(name);
        harness::EditorHost h;
        // Probe keeps the text the node has shown in node->shown, which is then split into lines.
        auto node = h.editor.addNode<nodetest::Probe<nodes::LoadImage>>(ImVec2(10, 10), dir / name);
        h.step(3);
        const std::vector<std::string> shown = nodetest::lines(node->shown);
        const bool said = std::find(shown.begin(), shown.end(), "16-bit, shown and processed in 8 bits") != shown.end();
        // Comparing two booleans tests both ways: the line has to appear for the 16-bit file and
        // stay away for the 8-bit one.
        EXPECT_EQ(said, std::string(name) == "deep.png") << node->shown;
    }
}

TEST(CodecsRead, AnimatedWebPShowsItsFirstFrame)
{
    support::TempFolder dir("codecs-webp-anim");
    const int w = 8, h = 6;
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
    ASSERT_TRUE(enc);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless, so the decoded pixels can be compared exactly with the colours put in.
    config.lossless = 1;
    const uint8_t colours[2][4] = {{250, 10, 10, 255}, {10, 10, 250, 255}};
    for (int f = 0; f < 2; ++f)
    {
        WebPPicture pic;
        WebPPictureInit(&pic);
        // Lossless encoding works on ARGB and not on YUV, so the picture is told to hold ARGB
        // before the pixels are imported.
        pic.width = w, pic.height = h, pic.use_argb = 1;
        Bytes rgba(size_t(w) * h * 4);
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = colours[f][i % 4];
        WebPPictureImportRGBA(&pic, rgba.data(), w * 4);
        // The third argument is the frame's start in milliseconds: 0 for the red frame, 100 for
        // the blue one.
        ASSERT_TRUE(WebPAnimEncoderAdd(enc, &pic, f * 100, &config));
        WebPPictureFree(&pic);
    }
    // A null frame ends the animation. Its time of 200 gives the second frame a length of 100 ms.
    WebPAnimEncoderAdd(enc, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    ASSERT_TRUE(WebPAnimEncoderAssemble(enc, &data));
    // The bytes are copied into the file before WebPDataClear frees them.
    imagefiles::writeFile(dir / "anim.webp", Bytes(data.bytes, data.bytes + data.size));
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    const Result r = decode(dir / "anim.webp");
    ASSERT_TRUE(r.reason.empty()) << r.reason;
    ASSERT_EQ(r.w, w);
    ASSERT_EQ(r.h, h);
    for (size_t i = 0; i < r.rgba.size(); ++i)
        ASSERT_EQ(r.rgba[i], colours[0][i % 4]) << i;
}

TEST(CodecsRead, HeicShowsItsPrimaryImageWithItsOrientation)
{
    // The primary image is the second of the two, so a decoder that takes the first one shows
    // green and fails both colour checks.
    const int w = 64, h = 48;
    // Two images: a green one first, the primary one left red and right blue, turned clockwise.
    const Bytes file = heic({solid(w, h, 0, 200, 0), solid(w, h, 220, 20, 20, w / 2, 20, 20, 220)}, w, h, 1,
                            heif_orientation_rotate_90_cw);
    if (file.empty())
        GTEST_SKIP() << "this libheif has no HEVC encoder";
    support::TempFolder dir("codecs-heic");
    imagefiles::writeFile(dir / "two.heic", file);
    const Result r = decode(dir / "two.heic");
    ASSERT_TRUE(r.reason.empty()) << r.reason;
    // Turned by 90 degrees, 64 x 48 becomes 48 x 64.
    ASSERT_EQ(r.w, h);
    ASSERT_EQ(r.h, w);
    // Turned clockwise, the left (red) half is on top.
    expectNear(&r.rgba[(size_t(4) * r.w + r.w / 2) * 4], 220, 20, 20, 40, "top");
    // Row 59 of 64, well away from the edge between the halves at row 32, where lossy coding mixes
    // the colours. The tolerance of 40 allows for compression and still tells red from blue.
    expectNear(&r.rgba[(size_t(r.h - 5) * r.w + r.w / 2) * 4], 20, 20, 220, 40, "bottom");
}

TEST(CodecsRead, FilesThatCannotBeReadSayWhyInPlainWords)
{
    support::TempFolder dir("codecs-errors");
    // Noise, so that every file is large enough to be cut in half.
    Bytes px(64 * 64 * 4);
    // Alpha stays 255 and the other bytes are scattered, so the picture compresses badly.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = i % 4 == 3 ? 255 : uint8_t((i * 2654435761u) >> 13);
    // Whole files of every written format, to cut short.
    for (const char* ext : {"jpg", "png", "webp", "tif"})
    {
        std::string error;
        ASSERT_TRUE(writeImageFile(dir / (std::string("whole.") + ext), codectest::image(64, 64, px), {}, &error)) << error;
    }
    // Empty without an HEVC encoder; the HEIC case is then left out below.
    const Bytes heicFile = heic({solid(64, 64, 200, 100, 50)}, 64, 64, 0, heif_orientation_normal);
    // A folder with an image's extension: the reason has to come from what the path is and not
    // from its name.
    std::filesystem::create_directories(dir / "folder.png");
    Bytes garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 131 + 7);
    imagefiles::writeFile(dir / "garbage.png", garbage);
    imagefiles::writeFile(dir / "notes.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    // Keeps the length and the first 30 bytes, which hold the RIFF and WEBP marks, and overwrites
    // the rest. The file is thus recognised as WebP and not cut short, yet it cannot be decoded.
    Bytes webp = codectest::readBytes(dir / "whole.webp");
    for (size_t i = 30; i < webp.size(); ++i)
        webp[i] = uint8_t(i * 29);
    imagefiles::writeFile(dir / "corrupt.webp", webp);

    // Empty bytes mean that nothing is written for the case: the file was made above, or, as with
    // missing.png, is meant to be absent.
    struct Case
    {
        std::string file;
        Bytes bytes;  // written first, when not empty
        std::string reason;
    };
    std::vector<Case> cases = {
        {"missing.png", {}, "file not found"},
        {"folder.png", {}, "not a regular file"},
        {"cut.jpg", half(dir / "whole.jpg"), "the file ends before the image does (truncated JPEG)"},
        {"cut.png", half(dir / "whole.png"), "the file ends before the image does (truncated PNG)"},
        {"cut.webp", half(dir / "whole.webp"), "the file ends before the image does (truncated WebP)"},
        {"cut.tif", half(dir / "whole.tif"), "the file ends before the image does (truncated TIFF)"},
        {"garbage.png", {}, unknownFormat()},
        {"notes.jpg", {}, unknownFormat()},
    };
    if (!heicFile.empty())
        cases.push_back({"cut.heic", cut(heicFile, heicFile.size() / 2), "the file ends before the image does (truncated HEIC)"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        if (!c.bytes.empty())
            imagefiles::writeFile(dir / c.file, c.bytes);
        // The whole reason is compared, so a change to the wording in the decoders has to be made
        // here too.
        EXPECT_EQ(decode(dir / c.file).reason, c.reason);
    }
    // Just the start is fixed, since what follows the colon is the detail of the failure. rfind
    // with position 0 asks whether the text begins this way.
    EXPECT_EQ(decode(dir / "corrupt.webp").reason.rfind("WebP decoding failed: ", 0), 0u) << decode(dir / "corrupt.webp").reason;
    EXPECT_EQ(unknownFormat().rfind("not an image file this program reads (supported: PNG, JPEG, WebP, TIFF, ", 0), 0u)
        << unknownFormat();
    // Searched for anywhere in the text, because what stands between TIFF and GIF is left open.
    EXPECT_NE(unknownFormat().find("GIF, BMP, TGA"), std::string::npos);
    // Unreadable by permission (root reads anyway).
    if (::geteuid() != 0)
    {
        std::string error;
        // Written while the file is still accessible; the permissions are taken away afterwards,
        // so opening it is what fails.
        ASSERT_TRUE(writeImageFile(dir / "locked.png", codectest::image(64, 64, px), {}, &error));
        ::chmod((dir / "locked.png").c_str(), 0);
        EXPECT_EQ(decode(dir / "locked.png").reason, "permission denied");
    }
}
