#include "app/Fonts.h"

#include <imgui.h>

#include <cstdio>

namespace app
{

void loadFonts()
{
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->AddFontDefault();

    // Ellipsis, em dash, en dash, minus and the arrows; the built-in font has "×" already.
    static const ImWchar marks[] = {0x2013, 0x2014, 0x2026, 0x2026, 0x2190, 0x2193, 0x2212, 0x2212, 0};
    static const char* const candidates[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    };
    for (const char* path : candidates)
    {
        // Read here rather than by the atlas, which treats an unreadable file as a programming error.
        std::FILE* f = std::fopen(path, "rb");
        if (!f)
            continue;
        long size = -1;
        if (std::fseek(f, 0, SEEK_END) == 0)
            size = std::ftell(f);
        void* data = (size > 0 && size < (32L << 20)) ? IM_ALLOC((size_t)size) : nullptr;
        const bool read = data && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(data, 1, (size_t)size, f) == (size_t)size;
        std::fclose(f);
        if (!read)
        {
            IM_FREE(data);
            continue;
        }
        ImFontConfig config;
        config.MergeMode = true;
        config.PixelSnapH = true;
        config.GlyphMinAdvanceX = 7.0f;  // the built-in font's advance, so "…" takes one cell
        io.Fonts->AddFontFromMemoryTTF(data, (int)size, 13.0f, &config, marks);  // the atlas owns data
        break;
    }
}

} // namespace app
