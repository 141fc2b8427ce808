// Colour conversion with LittleCMS: pixels stay in their source's colour space through the
// pipeline; what shows them (or a file converted to sRGB) converts them here. Transforms are
// built once per profile and shared by every thread (made without LittleCMS's pixel cache,
// which is not thread-safe).
#include "core/codecs/CodecsInternal.h"

#include <lcms2.h>

#include <array>
#include <map>
#include <mutex>

#include "core/ThreadPool.h"

namespace core
{

namespace
{

// One profile's way to sRGB: a transform for RGB profiles, a table for grey ones (whose pixels
// are R = G = B here), nothing for sRGB itself or a profile LittleCMS cannot use.
struct ToSrgb
{
    cmsHTRANSFORM transform = nullptr;
    bool greyTable = false;
    std::array<std::array<uint8_t, 3>, 256> table{};

    ~ToSrgb()
    {
        if (transform)
            cmsDeleteTransform(transform);
    }
    bool converts() const { return transform || greyTable; }
};

cmsHPROFILE srgb()
{
    static cmsHPROFILE profile = cmsCreate_sRGBProfile();
    return profile;
}

constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;

// Whether a transform changes no colour by more than one step: an sRGB profile of any origin.
bool isIdentity(cmsHTRANSFORM t)
{
    std::vector<uint8_t> in, out;
    for (int r = 0; r < 256; r += 51)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 51)
                in.insert(in.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 255});
    out.resize(in.size());
    cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / 4));
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 1)
            return false;
    return true;
}

std::shared_ptr<ToSrgb> build(const std::vector<uint8_t>& icc)
{
    auto entry = std::make_shared<ToSrgb>();
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!profile)
        return entry;
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    if (space == cmsSigRgbData)
    {
        cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_RGBA_8, srgb(), TYPE_RGBA_8, kIntent,
                                             cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
        if (t && isIdentity(t))
            cmsDeleteTransform(t);
        else
            entry->transform = t;
    }
    else if (space == cmsSigGrayData)
    {
        cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_GRAY_8, srgb(), TYPE_RGB_8, kIntent, cmsFLAGS_NOCACHE);
        if (t)
        {
            uint8_t levels[256], rgb[256 * 3];
            for (int i = 0; i < 256; ++i)
                levels[i] = uint8_t(i);
            cmsDoTransform(t, levels, rgb, 256);
            cmsDeleteTransform(t);
            bool identity = true;
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c)
                {
                    entry->table[i][c] = rgb[i * 3 + c];
                    identity = identity && std::abs(int(rgb[i * 3 + c]) - i) <= 1;
                }
            entry->greyTable = !identity;
        }
    }
    cmsCloseProfile(profile);
    return entry;
}

std::shared_ptr<ToSrgb> toSrgb(const std::vector<uint8_t>& icc)
{
    static std::mutex mutex;
    static std::map<std::vector<uint8_t>, std::shared_ptr<ToSrgb>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(icc);
    if (it != cache.end())
        return it->second;
    if (cache.size() >= 16)
        cache.clear();  // a handful of profiles is the usual case; their transforms are cheap to rebuild
    std::shared_ptr<ToSrgb> entry = build(icc);
    cache.emplace(icc, entry);
    return entry;
}

} // namespace

bool needsSrgbConversion(const Metadata* metadata)
{
    return metadata && !metadata->icc.empty() && toSrgb(metadata->icc)->converts();
}

bool convertToSrgb(const Metadata& source, const uint8_t* rgbaIn, uint8_t* rgbaOut, size_t pixels)
{
    if (source.icc.empty())
        return false;
    const std::shared_ptr<ToSrgb> t = toSrgb(source.icc);
    if (!t->converts())
        return false;
    ThreadPool& pool = threadPool();
    parallelRanges(pool, pixels, 16384, pool.size(), [&](size_t begin, size_t end) {
        if (t->transform)
        {
            // In runs, so that a part of a huge image never overflows LittleCMS's pixel count.
            for (size_t at = begin; at < end; at += size_t(1) << 24)
            {
                const size_t n = std::min(end - at, size_t(1) << 24);
                cmsDoTransform(t->transform, rgbaIn + at * 4, rgbaOut + at * 4, cmsUInt32Number(n));
            }
            return;
        }
        for (size_t i = begin; i < end; ++i)
        {
            const auto& rgb = t->table[rgbaIn[i * 4]];
            const uint8_t a = rgbaIn[i * 4 + 3];
            rgbaOut[i * 4] = rgb[0];
            rgbaOut[i * 4 + 1] = rgb[1];
            rgbaOut[i * 4 + 2] = rgb[2];
            rgbaOut[i * 4 + 3] = a;
        }
    });
    return true;
}

const std::vector<uint8_t>& srgbProfile()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        cmsUInt32Number n = 0;
        if (cmsSaveProfileToMem(srgb(), nullptr, &n) && n > 0)
        {
            out.resize(n);
            if (!cmsSaveProfileToMem(srgb(), out.data(), &n))
                out.clear();
        }
        return out;
    }();
    return bytes;
}

} // namespace core
