// Load Image over hostile and unusual files: each either yields a correct 4-channel record or
// leaves the node Empty with the two error lines, never crashes, never grows the heap from frame
// to frame, and the node can be deleted afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <malloc.h>

#include "core/ImageFile.h"
#include "image_files.h"
#include "nodes/Exposure.h"
#include "nodes/LoadImage.h"
#include "random_bytes.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using imagefiles::Bytes;
using nodetest::Probe;

namespace
{

std::string hostilePath(const std::string& name)
{
    std::filesystem::create_directories(nodetest::dataPath("hostile"));
    return nodetest::dataPath("hostile/" + name);
}

std::string file(const std::string& name, const Bytes& bytes)
{
    const std::string path = hostilePath(name);
    imagefiles::writeFile(path, bytes);
    return path;
}

Bytes cut(Bytes b, size_t n)
{
    b.resize(std::min(n, b.size()));
    return b;
}

// The reason Load Image gives when its own size check refuses a file before decoding.
const char* const kOurRefusal = "more than 134217728 pixels";

struct Case
{
    std::string name;
    std::function<std::string()> make;  // writes the file, returns the path given to the node
    bool loads = false;
    int width = 0, height = 0;
    Bytes rgba;              // the exact record expected, when known
    int tolerance = 0;       // largest difference allowed per sample (lossy formats)
    std::string reason;      // a part of the first error line, when it matters
};

Case empty(std::string name, std::function<std::string()> make, std::string reason = "")
{
    Case c;
    c.name = std::move(name);
    c.make = std::move(make);
    c.reason = std::move(reason);
    return c;
}

Case loads(std::string name, std::function<std::string()> make, int w, int h, Bytes rgba = {}, int tolerance = 0)
{
    Case c;
    c.name = std::move(name);
    c.make = std::move(make);
    c.loads = true;
    c.width = w;
    c.height = h;
    c.rgba = std::move(rgba);
    c.tolerance = tolerance;
    return c;
}

// A smooth gradient, which JPEG keeps close.
Bytes gradient(int w, int h)
{
    Bytes px((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &px[((size_t)y * w + x) * 3];
            p[0] = (uint8_t)(x * 4), p[1] = (uint8_t)(y * 4), p[2] = 128;
        }
    return px;
}

std::vector<Case> cases()
{
    using namespace imagefiles;
    std::vector<Case> t;

    t.push_back(empty("missing path", [] {
        std::filesystem::remove(hostilePath("missing.png"));
        return hostilePath("missing.png");
    }, "file not found"));
    t.push_back(empty("a directory", [] {
        std::filesystem::create_directories(hostilePath("a-directory.png"));
        return hostilePath("a-directory.png");
    }));
    t.push_back(empty("empty file", [] { return file("empty.jpg", {}); }));
    t.push_back(empty("random bytes", [] { return file("random.bin", support::randomBytes(4096, 7)); }));

    const Bytes jpeg = jpg(64, 48, 3, gradient(64, 48));
    const Bytes png4 = png(40, 30, 4, pattern(40, 30, 4));
    t.push_back(empty("JPEG cut inside its header", [jpeg] { return file("cut-header.jpg", cut(jpeg, 40)); }));
    t.push_back(empty("JPEG cut in its body", [jpeg] { return file("cut-body.jpg", cut(jpeg, jpeg.size() / 2)); }));
    // The decoder builds a Huffman table from its 16 code counts without checking that they add
    // up to at most 256 symbols, and writes past the table when they do not (a fuzzing find).
    const auto overlong = [jpeg] {
        Bytes f = jpeg;
        for (size_t i = 0; i + 21 < f.size(); ++i)
            if (f[i] == 0xFF && f[i + 1] == 0xC4)  // the first table's 16 counts, all 255
            {
                std::fill(f.begin() + (long)i + 5, f.begin() + (long)i + 21, 255);
                break;
            }
        return f;
    };
    t.push_back(empty("JPEG with a Huffman table of 4080 codes", [overlong] { return file("huffman.jpg", overlong()); },
                      "Huffman table"));
    t.push_back(empty("the same JPEG, its start marker after fill bytes", [overlong] {
        Bytes f = overlong();
        f.insert(f.begin(), {0xFF, 0xFF});
        return file("huffman-fill.jpg", f);
    }, "Huffman table"));
    // The decoder grows its buffer to a chunk's declared length before reading it (a fuzzing
    // find): 2 GiB asked for by a file of a hundred bytes.
    t.push_back(empty("PNG declaring a 2 GiB chunk", [png4] {
        Bytes f = cut(png4, 33);
        imagefiles::detail::pngChunk(f, "IDAT", {1, 2, 3});
        imagefiles::detail::be32(&f[33], 0x7FFFFFF0u);
        return file("long-chunk.png", f);
    }, "the file ends before the image does (truncated PNG)"));
    t.push_back(empty("PNG cut in its image data", [png4] { return file("cut.png", cut(png4, png4.size() / 2)); }));
    // A file that ends before its image data is cut short. The decoder names an unknown chunk by
    // its type bytes; ours here are a terminal escape, which may not split the error line.
    t.push_back(empty("PNG of a signature and a header only", [png4] { return file("header-only.png", cut(png4, 33)); },
                      "the file ends before the image does (truncated PNG)"));
    t.push_back(empty("PNG with a chunk type of control bytes", [png4] {
        Bytes f = cut(png4, 33);
        imagefiles::detail::pngChunk(f, "\x1b[2J", {1, 2, 3});
        imagefiles::detail::pngChunk(f, "IEND", {});
        return file("escape-chunk.png", f);
    }, "PNG decoding failed: ?[2J PNG chunk not known"));

    // The decoder's PNM reader returns a buffer for a width or height of 0 (a fuzzing find).
    t.push_back(empty("PNM of width 0", [] {
        const std::string f = "P6\n0 4\n255\nabcdef";
        return file("zero-width.ppm", Bytes(f.begin(), f.end()));
    }, "image has no pixels"));
    t.push_back(empty("PNM of height 0", [] {
        const std::string f = "P5\n3 0\n255\n";
        return file("zero-height.pgm", Bytes(f.begin(), f.end()));
    }, "image has no pixels"));

    // The decoder's PNM reader converts 16-bit samples to four channels as if they were 8-bit,
    // then reads twice the result's length (a fuzzing find): refused before decoding.
    for (const char* kind : {"P5", "P6"})
        t.push_back(empty(std::string("16-bit PNM (") + kind + ")", [kind] {
            const int c = kind[1] == '5' ? 1 : 3;
            std::string f = std::string(kind) + "\n5 4\n455\n";
            f.append((size_t)5 * 4 * c * 2, '\x01');
            return file(std::string("sixteen.") + (c == 1 ? "pgm" : "ppm"), Bytes(f.begin(), f.end()));
        }, "16-bit PNM is not supported"));

    // The decoder reads a PNM header's numbers into an int without a bound (a fuzzing find).
    t.push_back(empty("PNM with a width of 20 digits", [] {
        const std::string f = "P5\n44444444444444444444 4\n255\n";
        return file("long-number.pgm", Bytes(f.begin(), f.end()));
    }, "number too large"));

    // The decoder never finishes a run-length HDR whose data ends inside a scanline, and fills
    // flat data that ends early from an uninitialised array (fuzzing finds).
    {
        std::vector<float> rgb(16 * 4 * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = (float)(i % 7) / 3.0f;
        const Bytes runs = hdr(16, 4, rgb), flat = hdr(4, 4, std::vector<float>(rgb.begin(), rgb.begin() + 48));
        t.push_back(loads("run-length HDR", [runs] { return file("runs.hdr", runs); }, 16, 4));
        t.push_back(loads("flat HDR", [flat] { return file("flat.hdr", flat); }, 4, 4));
        t.push_back(empty("run-length HDR cut inside a scanline", [runs] {
            return file("runs-cut.hdr", cut(runs, runs.size() - 20));
        }, "the file ends before the image does (truncated HDR)"));
        t.push_back(empty("the same, its blank header line made of zero bytes", [runs] {
            Bytes f = cut(runs, runs.size() - 20);
            const std::string blank = "\n\n";  // the end of the header's last line, and the blank one
            const auto at = std::search(f.begin(), f.end(), blank.begin(), blank.end());
            EXPECT_NE(at, f.end());
            if (at != f.end())
                f.insert(at + 1, {0, 0, 0});  // the decoder reads the line as a C string: still blank
            return file("runs-cut-zeros.hdr", f);
        }, "the file ends before the image does (truncated HDR)"));
        t.push_back(empty("flat HDR cut short", [flat] { return file("flat-cut.hdr", cut(flat, flat.size() - 5)); },
                          "the file ends before the image does (truncated HDR)"));
    }

    // Uncompressed bodies cut in half. The decoder would return a cut PNM as a whole image, so a
    // few dozen bytes could claim any size: refused. It reads a TGA row by row, and what it could
    // not read is black.
    {
        const Bytes px = pattern(8, 8, 3);
        Bytes topHalf = toRgba(px, 3);
        for (size_t i = topHalf.size() / 2; i < topHalf.size(); ++i)
            topHalf[i] = (i % 4 == 3) ? 255 : 0;
        t.push_back(empty("PNM with half its body", [px] {
            const Bytes f = pnm(8, 8, 3, px);
            return file("half.ppm", cut(f, f.size() - px.size() / 2));
        }, "the file ends before the image does (truncated PNM)"));
        t.push_back(empty("PNM one byte short", [px] {
            const Bytes f = pnm(8, 8, 3, px);
            return file("short.ppm", cut(f, f.size() - 1));
        }, "the file ends before the image does (truncated PNM)"));
        t.push_back(loads("TGA with half its body", [px] {
            const Bytes f = tgaRaw(8, 8, 3, px);
            return file("half.tga", cut(f, f.size() - px.size() / 2));
        }, 8, 8, topHalf));
        t.push_back(loads("BMP with half its body", [px] {
            const Bytes f = bmp(8, 8, 3, px);
            return file("half.bmp", cut(f, f.size() - px.size() / 2));
        }, 8, 8));
    }

    // Headers claiming far more than memory holds, and claims a few dozen bytes long that the
    // decoder would otherwise "decode" into gigabytes of padding.
    for (const Claim& c : sizeClaims(60000, 60000))
        t.push_back(empty(std::string(c.format) + " claiming 60000 x 60000",
                          [c] { return file(std::string("claim-60000.") + c.format, c.bytes); }, "too large"));
    for (const Claim& c : sizeClaims(23000, 23000))
    {
        // The decoder itself refuses these two formats at this size; the rest pass its checks.
        const bool decoderRefuses = !strcmp(c.format, "png") || !strcmp(c.format, "hdr");
        t.push_back(empty(std::string(c.format) + " claiming 23000 x 23000",
                          [c] { return file(std::string("claim-23000.") + c.format, c.bytes); },
                          decoderRefuses ? "too large" : kOurRefusal));
    }

    // The size query reports a top-down BMP's height negative (a fuzzing find).
    t.push_back(empty("top-down BMP claiming 23000 x 23000", [] {
        Bytes b = sizeClaims(23000, 23000)[2].bytes;
        imagefiles::detail::le32(&b[22], (uint32_t)-23000);
        return file("claim-top-down.bmp", b);
    }, kOurRefusal));

    // Well-formed files of every kind the tests can make.
    for (int c = 1; c <= 4; ++c)
    {
        const Bytes px = pattern(5, 3, c);
        t.push_back(loads("PNG with " + std::to_string(c) + " channels",
                          [c, px] { return file("ok-" + std::to_string(c) + ".png", png(5, 3, c, px)); }, 5, 3,
                          toRgba(px, c)));
    }
    for (int c : {1, 4})
    {
        std::vector<uint16_t> samples(6 * 4 * c);
        Bytes high(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
        {
            samples[i] = (uint16_t)(i * 2731 + 17);
            high[i] = (uint8_t)((samples[i] * 255u + 32767u) / 65535u);  // 16-bit samples are rounded to 8 bits
        }
        t.push_back(loads("16-bit PNG with " + std::to_string(c) + " channels",
                          [c, samples] { return file("ok16-" + std::to_string(c) + ".png", png16(6, 4, c, samples)); },
                          6, 4, toRgba(high, c)));
    }
    {
        const uint8_t palette[4][3] = {{0, 0, 0}, {250, 10, 20}, {30, 240, 40}, {50, 60, 230}};
        Bytes idx(7 * 5), rgb;
        for (size_t i = 0; i < idx.size(); ++i)
        {
            idx[i] = (uint8_t)((i * 7 / 3) % 4);
            rgb.insert(rgb.end(), palette[idx[i]], palette[idx[i]] + 3);
        }
        const Bytes g = gif(7, 5, palette, idx);
        t.push_back(loads("GIF", [g] { return file("ok.gif", g); }, 7, 5, toRgba(rgb, 3)));
    }
    {
        const Bytes px = pattern(6, 5, 3);
        t.push_back(loads("BMP", [px] { return file("ok.bmp", bmp(6, 5, 3, px)); }, 6, 5, toRgba(px, 3)));
        t.push_back(loads("uncompressed TGA", [px] { return file("ok-raw.tga", tgaRaw(6, 5, 3, px)); }, 6, 5, toRgba(px, 3)));
        t.push_back(loads("PNM (P6)", [px] { return file("ok.ppm", pnm(6, 5, 3, px)); }, 6, 5, toRgba(px, 3)));
    }
    for (int c : {3, 4})
    {
        const Bytes px = pattern(9, 4, c);
        t.push_back(loads("run-length TGA with " + std::to_string(c) + " channels",
                          [c, px] { return file("ok-rle-" + std::to_string(c) + ".tga", tga(9, 4, c, px)); }, 9, 4,
                          toRgba(px, c)));
    }
    {
        const Bytes px = pattern(6, 5, 1);
        t.push_back(loads("PNM (P5)", [px] { return file("ok.pgm", pnm(6, 5, 1, px)); }, 6, 5, toRgba(px, 1)));
    }
    t.push_back(loads("JPEG", [jpeg] { return file("ok.jpg", jpeg); }, 64, 48, toRgba(gradient(64, 48), 3), 12));
    t.push_back(loads("a large PNG", [] { return file("large.png", png(1024, 768, 3, pattern(1024, 768, 3))); }, 1024, 768,
                      toRgba(pattern(1024, 768, 3), 3)));
    return t;
}

int maxDifference(const Bytes& a, const Bytes& b)
{
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
    return worst;
}

} // namespace

TEST(HostileImages, EachFileLoadsCorrectlyOrLeavesTheNodeEmpty)
{
    int tried = 0, loaded = 0;
    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        harness::EditorHost h;
        auto load = h.editor.addNode<Probe<LoadImage>>(ImVec2(10, 10), path);
        // Reads every byte of a result; clear of the widest Load Image body ("16-bit, shown and …").
        auto after = h.editor.addNode<Exposure>(ImVec2(400, 10));

        std::vector<std::string> err;
        size_t heapBefore = 0, heapAfter = 0;
        {
            support::StderrCapture capture;
            nodetest::connect(h, *load, *after);
            h.step(3);
            heapBefore = imagefiles::liveHeapBytes();
            h.step(40);
            heapAfter = imagefiles::liveHeapBytes();
            err = capture.lines();
        }
        ++tried;

        // A failing node tries again every frame: nothing may pile up from one try to the next.
        EXPECT_LT(heapAfter, heapBefore + 32 * 1024) << "heap grew by " << (heapAfter - heapBefore) << " bytes";

        const ImageBundle& img = load->image();
        if (c.loads)
        {
            ++loaded;
            EXPECT_TRUE(err.empty()) << err.front();
            EXPECT_EQ(nodetest::lines(load->shown).at(0), "File Loaded");
            ASSERT_TRUE(img.loaded);
            EXPECT_EQ(img.width, c.width);
            EXPECT_EQ(img.height, c.height);
            EXPECT_EQ(img.channels, 4);
            EXPECT_EQ(img.uuid.size(), 36u);
            const Bytes got = nodetest::bytes(img);
            if (!c.rgba.empty())
            {
                ASSERT_EQ(got.size(), c.rgba.size());
                if (c.tolerance == 0)
                    EXPECT_EQ(got, c.rgba);
                else
                    EXPECT_LE(maxDifference(got, c.rgba), c.tolerance);
            }
            ASSERT_TRUE(after->image().loaded);
            EXPECT_EQ(nodetest::bytes(after->image()), got);  // slider 0: the very same bytes
        }
        else
        {
            EXPECT_EQ(nodetest::lines(load->shown).at(0), "No image loaded");
            EXPECT_FALSE(img.loaded);
            EXPECT_TRUE(img.uuid.empty());
            EXPECT_FALSE(after->image().loaded);
            ASSERT_EQ(err.size(), 2u * (size_t)load->frames) << "two lines in every frame";
            for (size_t i = 0; i < err.size(); i += 2)
            {
                EXPECT_FALSE(err[i].empty());
                EXPECT_EQ(err[i], err[0]);
                EXPECT_EQ(err[i + 1], "Failed to open " + path);
            }
            if (!c.reason.empty())
            {
                EXPECT_NE(err[0].find(c.reason), std::string::npos) << err[0];
            }
        }

        // Deleted with a click on its header and the Delete key; downstream empties.
        bool selected = false;
        {
            support::StderrCapture quiet;
            h.click(h.toScreen(ImVec2(15, 12)));
            selected = load->selected();
            h.press(ImGuiKey_Delete);
        }
        ASSERT_TRUE(selected);
        EXPECT_EQ(h.editor.nodes().count(load->uid()), 0u);
        EXPECT_EQ(h.editor.hoveredNode(), nullptr);
        std::weak_ptr<Probe<LoadImage>> gone = load;
        load.reset();  // the editor has let go: this was the last owner
        EXPECT_TRUE(gone.expired());
        h.step();
        EXPECT_FALSE(after->image().loaded);
        EXPECT_FALSE(nodetest::in(*after)->isConnected());
    }
    std::printf("hostile image files tried: %d (%d loaded, %d refused)\n", tried, loaded, tried - loaded);
}

// This decoder version reports success for an uncompressed TGA whose body is cut short, leaving
// the missing pixels as it found the heap. Its buffers now start zeroed.
TEST(HostileImages, MissingPixelsOfACutFileAreBlackNotStaleMemory)
{
    using namespace imagefiles;
    const Bytes px = pattern(16, 16, 3);
    // New heap blocks come filled with a marker: glibc's perturbation here, the sanitizer's own
    // fill byte in the sanitizer build.
    if (!support::sanitizerHeap())
        mallopt(M_PERTURB, 0xA5);
    struct Restore
    {
        ~Restore()
        {
            if (!support::sanitizerHeap())
                mallopt(M_PERTURB, 0);
        }
    } restore;
    {
        const Bytes f = tgaRaw(16, 16, 3, px);
        const std::string path = file("cut.tga", cut(f, f.size() - px.size() + 30));  // ten pixels of a row of 16
        const core::Decoded d = core::load(path.c_str());
        ASSERT_NE(d.pixels, nullptr) << d.reason;
        ASSERT_EQ(d.width, 16);
        ASSERT_EQ(d.height, 16);
        for (size_t i = 0; i < (size_t)16 * 16 * 4; ++i)
            ASSERT_EQ(d.pixels[i], (i % 4 == 3) ? 255 : 0) << "byte " << i;
        core::release(d.pixels);
    }
}

// The size check reads the header through the same handle as the decoder, then decodes from the
// start: a file that passes the check loads whole.
TEST(HostileImages, SizeCheckLeavesAcceptedFilesWhole)
{
    using namespace imagefiles;
    const Bytes px = pattern(12, 7, 4);
    const std::string path = file("checked.png", png(12, 7, 4, px));
    const core::Decoded d = core::load(path.c_str());
    ASSERT_NE(d.pixels, nullptr) << d.reason;
    EXPECT_EQ(Bytes(d.pixels, d.pixels + 12 * 7 * 4), px);
    core::release(d.pixels);

    for (const Claim& c : sizeClaims(16384, 8193))  // one row over the limit
    {
        SCOPED_TRACE(c.format);
        const core::Decoded r = core::loadFromMemory(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(r.pixels, nullptr);
        EXPECT_NE(r.reason.find("too large"), std::string::npos) << r.reason;
    }
}
