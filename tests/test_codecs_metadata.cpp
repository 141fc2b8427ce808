// Metadata and colour through load and save: files tagged by exiftool (made by ImageMagick and
// heif-enc) keep camera, date, copyright, location, XMP and their ICC profile in every written
// format, lose what the options say, and an Adobe RGB picture converts to sRGB as LittleCMS
// itself converts it.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/Render.h"
#include "codec_support.h"
#include "core/ImageFile.h"
#include "core/codecs/Codecs.h"

using namespace core;
using codectest::Bytes;
using codectest::quoted;
using codectest::run;

namespace
{

// The description written into the test profile and later read back by exiftool as
// ProfileDescription, so one constant serves both the making and the checking.
const char* const kAdobeName = "Test Adobe RGB (1998)";

// Returns an open LittleCMS handle that the caller closes with cmsCloseProfile; adobeIcc below
// gives the same profile as bytes for metadata and files.
cmsHPROFILE adobeProfile() { return codectest::adobeProfile(kAdobeName); }
Bytes adobeIcc() { return codectest::adobeIcc(kAdobeName); }

// Either a picture with its metadata, or an empty picture and the decoder's reason. Tests look at
// the reason before they use the image.
struct Loaded
{
    Image image;
    std::string reason;
};

// Goes the way from file to Image: the decoder's raw buffer is wrapped by adoptImage, then the
// metadata is attached by hand, because adoptImage is given just the size and the pixels.
Loaded loadImage(const std::string& path)
{
    const Decoded d = load(path.c_str());
    Loaded l;
    l.reason = d.reason;
    // Without pixels there is nothing to adopt, and the result of adoptImage is dereferenced
    // unchecked below, so a failed load has to leave here with its reason.
    if (!d.pixels)
        return l;
    // The image takes over the decoder's buffer together with release, the function that frees it,
    // so this code must not free the pixels itself.
    l.image = *adoptImage(d.width, d.height, d.pixels, release);
    l.image.metadata = d.metadata;
    return l;
}

// exiftool's reading of files, by file name, with numbers as numbers (-n).
std::map<std::string, nlohmann::json> exiftool(const std::vector<std::string>& files)
{
    // Only the tags listed here are reported. A test that checks another tag has to add it to this
    // list first, or the tag will look absent from the file.
    std::string command = "exiftool -j -n -Make -Model -DateTimeOriginal -Copyright -GPSLatitude -Orientation "
                          "-ThumbnailImage -ThumbnailLength -Creator -ProfileDescription -ExifImageWidth -ExifImageHeight";
    for (const std::string& f : files)
        command += " " + quoted(f);
    std::string out;
    // The exit status is ignored and warnings are thrown away, since mixed into the output they
    // would spoil the JSON. A failed run shows up as output that does not parse.
    run(command + " 2>/dev/null", &out);
    std::map<std::string, nlohmann::json> byFile;
    // The false turns exceptions off: unparsable output gives a discarded value, which is no
    // array, and so an empty map is returned.
    const nlohmann::json all = nlohmann::json::parse(out, nullptr, false);
    // The key is the bare file name, so two files of one name in different folders would overwrite
    // each other. The tests here keep their files in one folder under distinct names.
    if (all.is_array())
        for (const nlohmann::json& entry : all)
            byFile[std::filesystem::path(entry.value("SourceFile", "")).filename().string()] = entry;
    return byFile;
}

// Prepares the profile and thumbnail files that tagged() feeds to exiftool. Tests that need these
// tools belong in this fixture; the colour tests below use plain TEST and run without them.
class CodecsMetadata : public testing::Test
{
protected:
    // A skip here also keeps the test body from running. heif-enc is not in the list, because the
    // one test that uses it can do without.
    void SetUp() override
    {
        for (const char* tool : {"exiftool", "convert"})
            if (!codectest::have(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        // tagged() names adobe.icc and thumb.jpg in its exiftool command, so both must exist
        // before it is called.
        imagefiles::writeFile(dir / "adobe.icc", adobeIcc());
        ASSERT_TRUE(run("convert -size 160x120 xc:green " + quoted(dir / "thumb.jpg")));
    }

    // A 40 x 30 picture in the format of `name`'s extension with camera tags, a location, an
    // orientation of 6 (turned clockwise), XMP and the Adobe RGB profile, as exiftool writes them.
    std::string tagged(const std::string& name, bool thumbnail = false)
    {
        const std::string path = dir / name;
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and this
        // function returns a string. A failed command is reported and the path still comes back.
        EXPECT_TRUE(run("convert -size 40x30 gradient:red-blue " + quoted(path)));
        // "<=" fills a tag from a file, and the # in -Orientation#=6 gives the raw number instead
        // of a text. The latitude is written to EXIF and to XMP, so a writer that drops the
        // location has to clear both places.
        EXPECT_TRUE(run("exiftool -q -q -overwrite_original -Make=TestCam '-Model=Model X' "
                        "'-DateTimeOriginal=2024:05:06 07:08:09' '-Copyright=Jane Doe' -GPSLatitude=48.8566 "
                        "-GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E -Orientation#=6 -ExifImageWidth=40 "
                        "-ExifImageHeight=30 "
                        "-XMP-dc:Creator=Jane -XMP-exif:GPSLatitude=48.8566 '-ICC_Profile<=" +
                        dir / "adobe.icc" + "'" + (thumbnail ? " '-ThumbnailImage<=" + dir / "thumb.jpg" + "'" : "") +
                        " " + quoted(path)));
        return path;
    }

    // gtest builds a new fixture object for each test, so this member is constructed anew for each
    // one too.
    support::TempFolder dir{"codecs-metadata"};
};

} // namespace

// Loads each source once and writes it in four formats: 16 files, or 20 with the HEIC source. They
// are gathered first and read by one exiftool call, which is cheaper than a process per file.
TEST_F(CodecsMetadata, CameraDateCopyrightLocationXmpAndProfileSurviveLoadAndSaveInEveryFormat)
{
    // Just the JPEG gets a thumbnail, which the check for a dropped thumbnail below relies on.
    std::vector<std::string> sources = {tagged("src.jpg", true), tagged("src.png"), tagged("src.webp"), tagged("src.tif")};
    const auto given = exiftool(sources);
    // Checks the sources before the codecs, so that a failure of exiftool is not taken for lost
    // metadata.
    ASSERT_EQ(given.at("src.jpg").value("Make", ""), "TestCam") << "exiftool wrote no tags";
    ASSERT_TRUE(given.at("src.jpg").contains("ThumbnailImage"));
    // The HEIC is made from the JPEG tagged above, so this must come after it. A missing encoder
    // or a failed run leaves the HEIC source out without failing the test.
    if (codectest::have("heif-enc") && run("heif-enc -q 80 " + quoted(dir / "src.jpg") + " -o " + quoted(dir / "src.heic") + " >/dev/null 2>&1"))
        sources.push_back(dir / "src.heic");

    std::vector<std::string> outputs;
    for (const std::string& source : sources)
    {
        const Loaded l = loadImage(source);
        ASSERT_TRUE(l.reason.empty()) << source << ": " << l.reason;
        ASSERT_TRUE(l.image.metadata) << source;
        const bool heic = source.find(".heic") != std::string::npos;
        if (!heic)
        {
            // Turned upright as the orientation says: 30 wide, 40 high.
            EXPECT_EQ(l.image.width, 30) << source;
            EXPECT_EQ(l.image.height, 40) << source;
        }
        for (const char* ext : {"jpg", "png", "webp", "tif"})
        {
            // The source's whole name stays in the output's, as in "src.jpg-to.png". That keeps
            // the outputs apart and lets the checks below recognise those from HEIC by their
            // prefix.
            const std::string out = dir / (std::filesystem::path(source).filename().string() + "-to." + ext);
            std::string error;
            ASSERT_TRUE(writeImageFile(out, l.image, {}, &error)) << out << ": " << error;
            outputs.push_back(out);
        }
    }
    const auto read = exiftool(outputs);
    for (const std::string& out : outputs)
    {
        const std::string name = std::filesystem::path(out).filename().string();
        SCOPED_TRACE(name);
        // Stops with the file's name in the trace when exiftool reported nothing for it; at() on
        // the next line would throw instead.
        ASSERT_TRUE(read.count(name));
        const nlohmann::json& tags = read.at(name);
        // value() with an empty default makes a missing tag fail as a plain comparison, without an
        // exception.
        EXPECT_EQ(tags.value("Make", ""), "TestCam");
        EXPECT_EQ(tags.value("Model", ""), "Model X");
        EXPECT_EQ(tags.value("DateTimeOriginal", ""), "2024:05:06 07:08:09");
        EXPECT_EQ(tags.value("Copyright", ""), "Jane Doe");
        // EXIF stores a latitude as fractions for degrees, minutes and seconds, so the decimal
        // number may come back slightly off.
        EXPECT_NEAR(tags.value("GPSLatitude", 0.0), 48.8566, 1e-4);
        EXPECT_EQ(tags.value("Orientation", 0), 1) << "the pixels are upright";
        // The EXIF size is the written picture's: turned upright, 30 wide (HEIC: as stored).
        const bool heic = name.rfind("src.heic", 0) == 0;
        EXPECT_EQ(tags.value("ExifImageWidth", 0), heic ? 40 : 30);
        EXPECT_EQ(tags.value("ExifImageHeight", 0), heic ? 30 : 40);
        EXPECT_FALSE(tags.contains("ThumbnailImage") || tags.contains("ThumbnailLength")) << "thumbnail dropped";
        if (!heic)  // heif-enc leaves XMP and profiles of its input out
        {
            EXPECT_EQ(tags.value("Creator", ""), "Jane");
            EXPECT_EQ(tags.value("ProfileDescription", ""), kAdobeName);
        }
    }
}

TEST_F(CodecsMetadata, KeepNoLocationDropsGpsAndStripDropsExifAndXmpButKeepsTheProfile)
{
    // One loaded image serves all eight writes, so a policy that changed the shared metadata would
    // show in the files written after it.
    const Loaded l = loadImage(tagged("src.jpg", true));
    ASSERT_TRUE(l.reason.empty()) << l.reason;
    std::vector<std::string> outputs;
    for (const char* policy : {"keep-no-location", "strip"})
        for (const char* ext : {"jpg", "png", "webp", "tif"})
        {
            // The policy becomes the file's name, as in "strip.webp", and the loop below reads it
            // back from there to choose what to expect.
            SaveOptions o;
            o.metadata = policy;
            const std::string out = dir / (std::string(policy) + "." + ext);
            std::string error;
            ASSERT_TRUE(writeImageFile(out, l.image, o, &error)) << error;
            outputs.push_back(out);
        }
    const auto read = exiftool(outputs);
    for (const std::string& out : outputs)
    {
        const std::string name = std::filesystem::path(out).filename().string();
        SCOPED_TRACE(name);
        const nlohmann::json& tags = read.at(name);
        EXPECT_FALSE(tags.contains("GPSLatitude")) << "neither EXIF nor XMP may say where";
        EXPECT_EQ(tags.value("ProfileDescription", ""), kAdobeName);
        // rfind with position 0 asks whether the name starts with "strip"; the other files hold
        // the keep-no-location case.
        if (name.rfind("strip", 0) == 0)
        {
            EXPECT_FALSE(tags.contains("Make"));
            EXPECT_FALSE(tags.contains("Creator"));
            EXPECT_FALSE(tags.contains("Copyright"));
        }
        else
        {
            EXPECT_EQ(tags.value("Make", ""), "TestCam");
            EXPECT_EQ(tags.value("Creator", ""), "Jane");
        }
    }
}

// Runs a whole graph from a file: load, brightness, save. The metadata has to pass through an
// adjustment, and the policy has to come from the save node's parameters.
TEST_F(CodecsMetadata, RenderCarriesTheSourcesMetadataAndTheGraphsChoiceOfIt)
{
    // The returned path is not needed: the graph names in.jpg and out.png without a folder, and
    // both lie beside look.varn.
    tagged("in.jpg", true);
    for (const char* policy : {"", "strip"})
    {
        SCOPED_TRACE(*policy ? policy : "keep, by leaving it out");
        // For "strip" this is the fragment , "metadata": "strip" placed after the quality. For the
        // empty policy the key is missing altogether, which tests the default.
        const std::string extra = *policy ? std::string(", \"metadata\": \"") + policy + "\"" : std::string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before runRender opens it.
        std::ofstream(dir / "look.varn") << R"({ "format": "varn-node-graph", "version": 1, "nodes": [
  { "id": 1, "kind": "load-image", "pos": [0, 0], "params": { "path": "in.jpg" } },
  { "id": 2, "kind": "brightness", "pos": [250, 0], "params": { "value": 10 } },
  { "id": 3, "kind": "save-image", "pos": [500, 0], "params": { "path": "out.png", "quality": 92)"
                                         << extra << R"( } } ],
  "links": [ { "from": [1, "Image"], "to": [2, "Image"] }, { "from": [2, "Image Out"], "to": [3, "Image"] } ] })";
        std::ostringstream out, err;
        ASSERT_EQ(app::runRender({dir / "look.varn"}, out, err), 0) << err.str();
        const nlohmann::json tags = exiftool({dir / "out.png"})["out.png"];
        EXPECT_EQ(tags.value("ProfileDescription", ""), kAdobeName);
        // The empty policy has to behave as keeping: camera and location are there. With "strip"
        // both are gone, while the profile checked above stays.
        EXPECT_EQ(tags.value("Make", ""), *policy ? "" : "TestCam");
        EXPECT_EQ(tags.contains("GPSLatitude"), !*policy);
    }
}

// Compares in Lab, where a distance says how different two colours look; RGB bytes of two
// different spaces cannot be compared directly.
TEST(CodecsColour, AdobeRgbConvertsToSrgbWithinOneDeltaEOfLittleCms)
{
    Metadata meta;
    meta.icc = adobeIcc();
    ASSERT_TRUE(needsSrgbConversion(&meta));
    // In-gamut colours of both spaces, and black and white.
    const uint8_t adobe[][3] = {{180, 120, 90}, {100, 150, 200}, {128, 128, 128}, {90, 160, 70}, {0, 0, 0}, {255, 255, 255}};
    Bytes in, out;
    for (const auto& c : adobe)
        in.insert(in.end(), {c[0], c[1], c[2], 77});
    // The output is sized beforehand because convertToSrgb writes through a bare pointer. Its last
    // argument counts pixels, hence the division by 4.
    out.resize(in.size());
    ASSERT_TRUE(convertToSrgb(meta, in.data(), out.data(), in.size() / 4));

    // LittleCMS's own answer: the Adobe colour's Lab, against the Lab of the sRGB result.
    cmsHPROFILE adobeP = adobeProfile(), srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    // TYPE_Lab_DBL matches the layout of cmsCIELab. Both transforms use the same intent, or their
    // Lab values would have different white points.
    cmsHTRANSFORM fromAdobe = cmsCreateTransform(adobeP, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM fromSrgb = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    for (size_t i = 0; i < std::size(adobe); ++i)
    {
        SCOPED_TRACE(testing::Message() << int(adobe[i][0]) << ", " << int(adobe[i][1]) << ", " << int(adobe[i][2]));
        cmsCIELab want, got;
        // TYPE_RGB_8 reads three bytes per pixel, so the alpha byte is left behind here and
        // checked separately below.
        const uint8_t result[3] = {out[i * 4], out[i * 4 + 1], out[i * 4 + 2]};
        cmsDoTransform(fromAdobe, adobe[i], &want, 1);
        cmsDoTransform(fromSrgb, result, &got, 1);
        EXPECT_LT(cmsDeltaE(&want, &got), 1.0);
        EXPECT_EQ(out[i * 4 + 3], 77) << "alpha is copied";
    }
    // A grey far from the encoding of sRGB: the conversion is no identity.
    EXPECT_NE(out[8], 128);
    cmsDeleteTransform(fromAdobe);
    cmsDeleteTransform(fromSrgb);
    cmsCloseProfile(adobeP);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);

    // sRGB itself, and no profile, convert nothing.
    Metadata srgbMeta;
    // needsSrgbConversion is false for this profile and for a null pointer, and convertToSrgb
    // returns false when there is nothing to convert.
    srgbMeta.icc = srgbProfile();
    EXPECT_FALSE(needsSrgbConversion(&srgbMeta));
    EXPECT_FALSE(needsSrgbConversion(nullptr));
    EXPECT_FALSE(convertToSrgb(srgbMeta, in.data(), out.data(), 1));
}

// Makes the expected pixels with convertToSrgb directly and compares them with what writeImageFile
// stores. PNG is lossless, so the bytes must be equal.
TEST(CodecsColour, ConvertToSrgbWritesConvertedPixelsAndAnSrgbProfile)
{
    auto meta = std::make_shared<Metadata>();
    meta->icc = adobeIcc();
    Bytes px = imagefiles::toRgba(imagefiles::pattern(6, 4, 3), 3);
    const Image picture = codectest::image(6, 4, px, meta);
    Bytes want(px.size());
    ASSERT_TRUE(convertToSrgb(*meta, px.data(), want.data(), px.size() / 4));

    support::TempFolder dir("codecs-convert");
    // Both rounds write the same out.png from the same picture, so the second also checks that the
    // file is replaced.
    for (const char* color : {"keep-profile", "convert-to-srgb"})
    {
        SCOPED_TRACE(color);
        SaveOptions o;
        o.color = color;
        std::string error;
        ASSERT_TRUE(writeImageFile(dir / "out.png", picture, o, &error)) << error;
        const Decoded d = load((dir / "out.png").c_str());
        ASSERT_TRUE(d.pixels) << d.reason;
        // The pixels are copied out before release frees the decoder's buffer, since the
        // comparisons come after it.
        const Bytes got(d.pixels, d.pixels + px.size());
        release(d.pixels);
        ASSERT_TRUE(d.metadata);
        if (std::string(color) == "keep-profile")
        {
            EXPECT_EQ(got, px);
            EXPECT_EQ(d.metadata->icc, meta->icc);
        }
        else
        {
            EXPECT_EQ(got, want);
            EXPECT_EQ(d.metadata->icc, srgbProfile());
        }
    }
    EXPECT_EQ(picture.data()[0], px[0]) << "the image itself is never converted";
}
