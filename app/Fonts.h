// The user interface's fonts. Dear ImGui's built-in font covers Latin-1 only; file names come in
// every script. The atlas holds two fonts, each the built-in one with DejaVu Sans (Latin, Greek,
// Cyrillic, Hebrew, Arabic, symbols) and WenQuanYi Micro Hei (Chinese, Japanese, and all of
// Korean's syllables, which Droid Sans Fallback lacks) merged in: the interface font (13 px) and
// the canvas font, rasterised at twice that size for magnified canvas text. Only the glyphs text
// has used are rasterised: every other code point the merged fonts have is a placeholder glyph (a
// box of the right advance) whose texture coordinates name its code point, so the draw data of a
// frame tells which code points were drawn without a glyph; the atlas is rebuilt with them
// between frames. A code point no font has is a box too, never '?'.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace app
{

class FontFile;

class Fonts
{
public:
    // Where the merged fonts are looked for (Debian's paths); a missing file leaves its code points
    // as boxes.
    static const char* const kSymbolFontPath;    // fonts-dejavu-core
    static const char* const kFallbackFontPath;  // fonts-wqy-microhei (its first face)
    // Code points rasterised on demand at most (beyond the built-in font's and the marks the
    // interface writes): CJK at both sizes fills a 2048 x 1024 atlas, an 8 MiB texture (and its
    // CPU copies, 10 MiB). Later ones stay boxes.
    static constexpr int kDefaultCap = 2048;
    static constexpr float kInterfaceSize = 13.0f;
    static constexpr float kCanvasScale = 2.0f;  // the canvas font's size over the interface font's

    explicit Fonts(std::string symbolFont = kSymbolFontPath, std::string fallbackFont = kFallbackFontPath,
                   int cap = kDefaultCap);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Fills the current context's atlas (which must hold no font yet) and builds it. The caller
    // uploads the texture (the renderer backend does at its first frame). Call once, between frames.
    void build();

    // The interface font (the atlas's first, the default) and the canvas's magnified one.
    ImFont* interfaceFont() const { return m_interface; }
    ImFont* canvasFont() const { return m_canvas; }

    // After a frame's Render: notes the code points that were drawn as placeholders.
    void collect(const ImDrawData* drawData);
    // Code points noted and not yet in the atlas.
    bool rebuildWanted() const { return !m_pending.empty(); }
    // Rebuilds the atlas with the noted code points: between frames only (false while a frame has
    // the atlas locked, and nothing changes). The caller uploads the texture again before the next
    // frame: the old one's coordinates no longer hold.
    bool rebuild();

    // Code points rasterised on demand so far (at most the cap).
    int onDemandCount() const { return (int)m_wanted.size(); }
    // Whether a merged font has this code point (so it can be rasterised).
    bool covered(ImWchar c) const;
    // Whether `glyph` of one of the two fonts is a placeholder, not rasterised yet.
    bool isPlaceholder(const ImFont* font, const ImFontGlyph* glyph) const;

private:
    struct Source
    {
        std::string path;
        std::vector<unsigned char> data;  // the file, kept for every rebuild
        std::unique_ptr<FontFile> face;   // null when missing or unreadable
    };
    struct Box
    {
        float size = 0.0f;  // of its font
        int rect = -1;      // custom rectangle of the box glyph
        ImVec2 uv0, uv1;    // its texture coordinates after a build
    };
    enum : uint8_t { kNone, kPending, kWanted };

    void makeRanges();
    void addFont(int which, float size);
    void finishBuild();
    void addPlaceholders(int which);
    // The code point of font `which`'s placeholder drawn at (u, v), or -1.
    int placeholderAt(int which, float u, float v) const;

    Source m_sources[2];  // merged in this order after the built-in font
    int m_cap;
    std::vector<uint8_t> m_state;    // per BMP code point
    std::vector<ImWchar> m_wanted;   // rasterised on demand, sorted
    std::vector<ImWchar> m_pending;  // noted since the last build
    std::vector<ImWchar> m_ranges;   // the marks and m_wanted as ranges, 0-terminated; the atlas points at it
    ImFontAtlas* m_atlas = nullptr;
    ImFont* m_interface = nullptr;
    ImFont* m_canvas = nullptr;
    int m_config[2][2] = {{-1, -1}, {-1, -1}};  // atlas ConfigData index of each font's merged source
    Box m_boxes[2];
};

} // namespace app
