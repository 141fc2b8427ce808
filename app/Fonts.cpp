#include "app/Fonts.h"

#include "app/SafeFile.h"

#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app
{

const char* const Fonts::kSymbolFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const Fonts::kFallbackFontPath = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// What a merged font has: its code points in the Basic Multilingual Plane (Dear ImGui's glyphs are
// 16-bit) and their advances, read once from its character map.
class FontFile
{
public:
    explicit FontFile(const std::vector<unsigned char>& data)
    {
        stbtt_fontinfo info;
        const int offset = data.size() > 12 ? stbtt_GetFontOffsetForIndex(data.data(), 0) : -1;
        if (offset < 0 || !stbtt_InitFont(&info, data.data(), offset))
            return;
        m_scale = stbtt_ScaleForPixelHeight(&info, 1.0f);
        m_advance.assign(0x10000, 0);
        m_has.assign(0x10000, 0);
        for (int c = 0x20; c < 0x10000; ++c)
        {
            const int glyph = stbtt_FindGlyphIndex(&info, c);
            if (glyph == 0)
                continue;
            int advance = 0, bearing = 0;
            stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
            m_has[(size_t)c] = 1;
            m_advance[(size_t)c] = (uint16_t)std::clamp(advance, 0, 0xFFFF);
        }
    }
    bool valid() const { return !m_has.empty(); }
    bool has(ImWchar c) const { return valid() && m_has[c]; }
    // In pixels at `size`, as the atlas computes it before its own clamping and snapping.
    float advance(ImWchar c, float size) const { return (float)m_advance[c] * m_scale * size; }

private:
    float m_scale = 0.0f;  // pixels per font unit at a size of 1 px
    std::vector<uint16_t> m_advance;
    std::vector<uint8_t> m_has;
};

namespace
{
// Ellipsis, em dash, en dash, minus and the arrows the interface writes; the built-in font has
// "×" already.
const ImWchar kMarks[] = {0x2013, 0x2014, 0x2026, 0x2026, 0x2190, 0x2193, 0x2212, 0x2212};
constexpr ImWchar kBoxChar = 0xFFFD;  // Dear ImGui's first choice of fallback glyph
constexpr int kMargin = 2;            // texels around a box: room for the placeholders' shifts

// A placeholder's texture coordinates are its box's, moved by (c >> 8, c & 255) steps of 2^-20:
// at least 16 float steps apart below 1.0, and at most a texel in an atlas up to 4096 wide.
constexpr float kStep = 1.0f / 1048576.0f;
constexpr float kWindow = 256.0f * kStep;

float shifted(float base, int steps) { return base + (float)steps * kStep; }
} // namespace

Fonts::Fonts(std::string symbolFont, std::string fallbackFont, int cap) : m_cap(std::max(cap, 0))
{
    m_sources[0].path = std::move(symbolFont);
    m_sources[1].path = std::move(fallbackFont);
    m_state.assign(0x10000, kNone);
}

Fonts::~Fonts() = default;

bool Fonts::covered(ImWchar c) const
{
    for (const Source& s : m_sources)
        if (s.face && s.face->has(c))
            return true;
    return false;
}

void Fonts::makeRanges()
{
    std::vector<ImWchar> points;
    for (size_t i = 0; i < sizeof(kMarks) / sizeof(kMarks[0]); i += 2)
        for (unsigned c = kMarks[i]; c <= kMarks[i + 1]; ++c)
            points.push_back((ImWchar)c);
    points.insert(points.end(), m_wanted.begin(), m_wanted.end());
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    m_ranges.clear();
    for (size_t i = 0; i < points.size();)
    {
        size_t j = i;
        while (j + 1 < points.size() && points[j + 1] == points[j] + 1)
            ++j;
        m_ranges.push_back(points[i]);
        m_ranges.push_back(points[j]);
        i = j + 1;
    }
    m_ranges.push_back(0);
}

void Fonts::addFont(int which, float size)
{
    const float s = size / kInterfaceSize;
    ImFontConfig base;
    base.SizePixels = size;
    base.OversampleH = base.OversampleV = 1;  // as the built-in font's own defaults
    base.PixelSnapH = true;
    ImFont* font = m_atlas->AddFontDefault(&base);
    for (int k = 0; k < 2; ++k)
    {
        m_config[which][k] = -1;
        Source& src = m_sources[k];
        if (!src.face)
            continue;
        ImFontConfig cfg;
        cfg.MergeMode = true;
        cfg.PixelSnapH = true;
        cfg.OversampleH = cfg.OversampleV = 1;  // snapped to pixels, so oversampling only costs atlas
        cfg.FontDataOwnedByAtlas = false;       // one copy of each file, kept here for every rebuild
        if (k == 0)
            cfg.GlyphMinAdvanceX = 7.0f * s;  // the built-in font's cell, so "…" takes one
        std::snprintf(cfg.Name, sizeof(cfg.Name), "%s, %dpx", src.path.c_str(), (int)size);
        m_atlas->AddFontFromMemoryTTF(src.data.data(), (int)src.data.size(), size, &cfg, m_ranges.data());
        m_config[which][k] = m_atlas->ConfigData.Size - 1;
    }
    // The box: what a code point without a glyph shows, and the placeholders' picture.
    const int w = (int)std::lround(size * 0.5f), h = (int)std::lround(size * 0.62f);
    Box& box = m_boxes[which];
    box.size = size;
    box.rect = m_atlas->AddCustomRectFontGlyph(font, kBoxChar, w + 2 * kMargin, h + 2 * kMargin,
                                               (float)w + 2.0f * s, ImVec2(s - (float)kMargin, 3.0f * s - (float)kMargin));
    (which == 0 ? m_interface : m_canvas) = font;
}

void Fonts::build()
{
    for (Source& src : m_sources)
    {
        std::string data, err;
        src.face.reset();
        if (!readSmallFile(src.path, 64u << 20, data, &err))
            continue;  // its code points stay boxes
        src.data.assign(data.begin(), data.end());
        src.face = std::make_unique<FontFile>(src.data);
        if (!src.face->valid())
        {
            std::fprintf(stderr, "varn-node: %s is not a font this program reads; its characters show as boxes\n",
                         src.path.c_str());
            src.face.reset();
        }
    }
    m_atlas = ImGui::GetIO().Fonts;
    makeRanges();
    addFont(0, kInterfaceSize);
    addFont(1, kInterfaceSize * kCanvasScale);
    m_atlas->Build();
    finishBuild();
}

void Fonts::finishBuild()
{
    for (int which = 0; which < 2; ++which)
    {
        Box& box = m_boxes[which];
        const ImFontAtlasCustomRect* rect = m_atlas->GetCustomRectByIndex(box.rect);
        m_atlas->CalcCustomRectUV(rect, &box.uv0, &box.uv1);
        // An outline one texel thick per 13 px, inside the margin.
        unsigned char* pixels = nullptr;
        int tw = 0, th = 0;
        m_atlas->GetTexDataAsAlpha8(&pixels, &tw, &th);
        const int t = std::max(1, (int)(box.size / kInterfaceSize));
        for (int y = kMargin; y < rect->Height - kMargin; ++y)
            for (int x = kMargin; x < rect->Width - kMargin; ++x)
            {
                const bool edge = x < kMargin + t || y < kMargin + t || x >= rect->Width - kMargin - t ||
                                  y >= rect->Height - kMargin - t;
                pixels[(size_t)(rect->Y + y) * (size_t)tw + (size_t)(rect->X + x)] = edge ? 0xFF : 0x00;
            }
        addPlaceholders(which);
    }
}

void Fonts::addPlaceholders(int which)
{
    ImFont* font = which == 0 ? m_interface : m_canvas;
    const Box& box = m_boxes[which];
    const ImFontGlyph* found = font->FindGlyphNoFallback(kBoxChar);
    if (!found)
        return;
    // A copy: AddGlyph below grows the glyph array, which moves the glyph found there.
    const ImFontGlyph box0 = *found;
    const ImFontGlyph* boxGlyph = &box0;
    for (unsigned c = 0x20; c < 0x10000; ++c)
    {
        if (c == kBoxChar || font->FindGlyphNoFallback((ImWchar)c))
            continue;
        int k = 0;
        while (k < 2 && !(m_sources[k].face && m_sources[k].face->has((ImWchar)c)))
            ++k;
        if (k == 2 || m_config[which][k] < 0)
            continue;
        const float advance = m_sources[k].face->advance((ImWchar)c, box.size);
        const float dx = std::floor((advance - boxGlyph->AdvanceX) * 0.5f);
        const int a = (int)(c >> 8), b = (int)(c & 0xFF);
        font->AddGlyph(&m_atlas->ConfigData[m_config[which][k]], (ImWchar)c, boxGlyph->X0 + dx, boxGlyph->Y0,
                       boxGlyph->X1 + dx, boxGlyph->Y1, shifted(box.uv0.x, a), shifted(box.uv0.y, b),
                       shifted(box.uv1.x, a), shifted(box.uv1.y, b), advance);
    }
    font->BuildLookupTable();
}

bool Fonts::isPlaceholder(const ImFont* font, const ImFontGlyph* glyph) const
{
    for (int which = 0; which < 2; ++which)
        if (glyph && font == (which == 0 ? m_interface : m_canvas))
            return glyph->Codepoint != kBoxChar && placeholderAt(which, glyph->U0, glyph->V0) == (int)glyph->Codepoint;
    return false;
}

int Fonts::placeholderAt(int which, float u, float v) const
{
    const Box& box = m_boxes[which];
    if (!(u >= box.uv0.x && u < box.uv0.x + kWindow && v >= box.uv0.y && v < box.uv0.y + kWindow))
        return -1;
    const int a = (int)std::lround((u - box.uv0.x) / kStep), b = (int)std::lround((v - box.uv0.y) / kStep);
    // Exactly as made: a glyph clipped on the CPU has moved coordinates and names nothing.
    if (a < 0 || a > 255 || b < 0 || b > 255 || shifted(box.uv0.x, a) != u || shifted(box.uv0.y, b) != v)
        return -1;
    return a << 8 | b;
}

void Fonts::collect(const ImDrawData* drawData)
{
    if (!drawData || !m_atlas)
        return;
    // Nearly every vertex fails both window tests, done without branches; the boxes' windows are a
    // fraction of a texel wide.
    const float lo0 = m_boxes[0].uv0.x, hi0 = lo0 + kWindow, lo1 = m_boxes[1].uv0.x, hi1 = lo1 + kWindow;
    for (const ImDrawList* list : drawData->CmdLists)
    {
        const ImDrawVert* v = list->VtxBuffer.Data;
        for (int i = 0, n = list->VtxBuffer.Size; i < n; ++i)
        {
            const float u = v[i].uv.x;
            if (!((u >= lo0) & (u < hi0)) && !((u >= lo1) & (u < hi1)))
                continue;
            for (int which = 0; which < 2; ++which)
            {
                const int c = placeholderAt(which, u, v[i].uv.y);
                if (c < 0x20 || m_state[(size_t)c] != kNone || !covered((ImWchar)c))
                    continue;
                if ((int)(m_wanted.size() + m_pending.size()) >= m_cap)
                    return;  // the cap: later code points stay boxes
                m_state[(size_t)c] = kPending;
                m_pending.push_back((ImWchar)c);
            }
        }
    }
}

bool Fonts::rebuild()
{
    if (!m_atlas || m_atlas->Locked || m_pending.empty())
        return false;
    for (ImWchar c : m_pending)
        m_state[c] = kWanted;
    m_wanted.insert(m_wanted.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    std::sort(m_wanted.begin(), m_wanted.end());
    makeRanges();
    // The fonts stay the same objects (the canvas holds one); only their merged ranges grow.
    for (ImFontConfig& cfg : m_atlas->ConfigData)
        if (cfg.MergeMode)
            cfg.GlyphRanges = m_ranges.data();
    m_atlas->ClearTexData();
    m_atlas->Build();
    finishBuild();
    return true;
}

} // namespace app
