// The interface fonts: a file name in any script is drawn from real glyphs after one rebuild of
// the atlas (between frames), never as '?'; before that, and for characters no font has, as a box
// of the right width. The atlas starts without the CJK glyphs and grows only by what was drawn,
// up to its cap.
#include "app/Fonts.h"

#include <set>
#include <string>

#include "font_host.h"

namespace
{

std::vector<ImWchar> codepoints(const char* utf8)
{
    std::vector<ImWchar> out;
    for (const char* p = utf8; *p;)
    {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        out.push_back((ImWchar)c);
    }
    return out;
}

// The fonts' host, with one frame of text and the look-up of what it drew.
class FontHost : public harness::FontHost
{
public:
    using harness::FontHost::FontHost;
    // One frame drawing the text with each font, then what the application does after Render.
    void draw(const char* text)
    {
        host.frame([&] {
            ImGui::TextUnformatted(text);
            ImGui::PushFont(fonts.canvasFont());
            ImGui::TextUnformatted(text);
            ImGui::PopFont();
        });
        fonts.collect(host.drawData());
    }
    // Whether the last frame drew a glyph quad with the glyph's texture corner.
    bool drawn(const ImFontGlyph* g) const
    {
        for (const ImDrawVert& v : harness::vertices(host.drawData()))
            if (v.uv.x == g->U0 && v.uv.y == g->V0)
                return true;
        return false;
    }
};

bool isRealGlyph(const app::Fonts& fonts, const ImFont* font, ImWchar c)
{
    const ImFontGlyph* g = font->FindGlyphNoFallback(c);
    return g && g->Visible && !fonts.isPlaceholder(font, g);
}

} // namespace

TEST(Fonts, FileNamesInAnyScriptGetTheirGlyphsAfterOneRebuildAndNeverAQuestionMark)
{
    FontHost f;
    ImFont* ui = f.fonts.interfaceFont();
    ASSERT_NE(ui->FindGlyphNoFallback('?'), nullptr);
    ASSERT_NE(ui->FallbackChar, (ImWchar)'?') << "a missing glyph must show as a box";

    // Nothing of CJK up front.
    int cjk = 0;
    for (unsigned c = 0x4E00; c <= 0x9FFF; ++c)
        cjk += isRealGlyph(f.fonts, ui, (ImWchar)c);
    EXPECT_EQ(cjk, 0);

    const char* const names[] = {
        "\xE5\xA4\x8F\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F_\xE6\x9D\xB1\xE4\xBA\xAC.png",  // 夏の写真_東京.png
        "\xEC\x82\xAC\xEC\xA7\x84 2024.jpg",                                              // 사진 2024.jpg
        "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE-\xCE\xB8\xCE\xAC\xCE\xBB\xCE\xB1\xCF\x83\xCF\x83\xCE\xB1.tiff",  // фото-θάλασσα.tiff
    };
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        const std::vector<ImWchar> chars = codepoints(name);
        const int before = f.fonts.onDemandCount();
        ImGui::SetCurrentContext(f.host.context());
        const float width = ui->CalcTextSizeA(ui->FontSize, FLT_MAX, 0.0f, name).x;
        f.draw(name);
        ASSERT_TRUE(f.fonts.rebuildWanted());
        ASSERT_TRUE(f.fonts.rebuild());
        f.upload();
        f.draw(name);
        EXPECT_FALSE(f.fonts.rebuildWanted()) << "everything drawn has its glyph now";

        std::set<ImWchar> added;
        for (ImWchar c : chars)
        {
            if (c > 0xFF)
                added.insert(c);
            for (ImFont* font : {ui, f.fonts.canvasFont()})
            {
                EXPECT_TRUE(isRealGlyph(f.fonts, font, c) || c == ' ') << "U+" << std::hex << (int)c;
                if (c != ' ' && font->FindGlyphNoFallback(c))
                {
                    EXPECT_TRUE(f.drawn(font->FindGlyphNoFallback(c))) << "U+" << std::hex << (int)c;
                }
            }
        }
        EXPECT_EQ(f.fonts.onDemandCount(), before + (int)added.size()) << "only what was drawn is added";
        // Looked up again: a rebuild frees the glyphs of the one before.
        EXPECT_FALSE(f.drawn(ui->FindGlyphNoFallback('?'))) << "no '?' drawn";
        EXPECT_FALSE(f.drawn(ui->FallbackGlyph)) << "no box drawn";
        // The placeholders had the glyphs' advances: nothing moves when the glyphs arrive.
        EXPECT_EQ(ui->CalcTextSizeA(ui->FontSize, FLT_MAX, 0.0f, name).x, width);
    }
}

TEST(Fonts, WithoutTheFallbackFontCjkShowsAsBoxesAndNothingIsRequested)
{
    FontHost f("/nonexistent/wqy-microhei.ttc");
    ImFont* ui = f.fonts.interfaceFont();
    EXPECT_FALSE(f.fonts.covered(0x5199));
    f.draw("\xE5\x86\x99\xE7\x9C\x9F.png");  // 写真.png
    EXPECT_FALSE(f.fonts.rebuildWanted());
    ASSERT_NE(ui->FallbackGlyph, nullptr);
    EXPECT_EQ(ui->FallbackChar, (ImWchar)0xFFFD);
    EXPECT_TRUE(f.drawn(ui->FallbackGlyph)) << "each shows as the box";
    EXPECT_FALSE(f.drawn(ui->FindGlyphNoFallback('?')));
    // DejaVu Sans still serves the scripts it has.
    f.draw("\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE");  // фото
    EXPECT_TRUE(f.fonts.rebuildWanted());
}

TEST(Fonts, TheAtlasGrowsOnlyBetweenFramesAndNoFurtherThanItsCap)
{
    FontHost f(app::Fonts::kFallbackFontPath, 4);
    // Ten distinct ideographs: 一丁七万丈三上下不与
    const char* text = "\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x83\xE4\xB8\x87\xE4\xB8\x88\xE4\xB8\x89\xE4\xB8\x8A\xE4\xB8"
                       "\x8B\xE4\xB8\x8D\xE4\xB8\x8E";
    f.draw(text);
    ASSERT_TRUE(f.fonts.rebuildWanted());

    // Inside a frame the atlas is in use: nothing changes.
    bool rebuilt = true;
    f.host.frame([&] { rebuilt = f.fonts.rebuild(); });
    EXPECT_FALSE(rebuilt);
    EXPECT_EQ(f.fonts.onDemandCount(), 0);

    ASSERT_TRUE(f.fonts.rebuild());
    f.upload();
    EXPECT_EQ(f.fonts.onDemandCount(), 4);
    f.draw(text);
    EXPECT_FALSE(f.fonts.rebuildWanted()) << "beyond the cap nothing more is asked for";
    int real = 0, boxes = 0;
    for (ImWchar c : codepoints(text))
    {
        real += isRealGlyph(f.fonts, f.fonts.interfaceFont(), c);
        boxes += f.fonts.isPlaceholder(f.fonts.interfaceFont(), f.fonts.interfaceFont()->FindGlyphNoFallback(c));
    }
    EXPECT_EQ(real, 4);
    EXPECT_EQ(boxes, 6);
}
