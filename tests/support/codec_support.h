// Helpers of the codec suites: images in memory, whole files, and other programs that make or
// inspect files (exiftool, ImageMagick, vips, heif-enc).
#pragma once

#include <lcms2.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Image.h"
#include "image_files.h"
#include "temp_folder.h"

namespace codectest
{

using imagefiles::Bytes;

// An RGBA image holding a copy of `rgba` (w * h * 4 bytes), with `meta` attached.
inline core::Image image(int w, int h, const Bytes& rgba, std::shared_ptr<const core::Metadata> meta = nullptr)
{
    std::string error;
    std::shared_ptr<core::Image> img = core::makeImage(w, h, &error);
    std::memcpy(img->data(), rgba.data(), rgba.size());
    img->metadata = std::move(meta);
    return *img;
}

inline Bytes readBytes(const std::string& path)
{
    const std::string s = support::readFile(path);
    return Bytes(s.begin(), s.end());
}

// Adobe RGB (1998), by LittleCMS: its primaries, D65 and a gamma of 563/256, under the given
// description. The caller closes it.
inline cmsHPROFILE adobeProfile(const char* description)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return p;
}

// That profile as an ICC file's bytes.
inline Bytes adobeIcc(const char* description)
{
    cmsHPROFILE p = adobeProfile(description);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    Bytes out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

// Runs a shell command; its standard output, and whether it exited with status 0.
inline bool run(const std::string& command, std::string* out = nullptr)
{
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return false;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        text.append(buffer, n);
    const int status = ::pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a program is on PATH.
inline bool have(const std::string& program)
{
    return run("command -v " + program + " >/dev/null 2>&1");
}

// A single-quoted shell word.
inline std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace codectest
