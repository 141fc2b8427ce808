// A headless host context whose atlas holds the application's fonts, with a dummy texture: what
// the font tests and the font benchmark draw through.
#pragma once

#include <string>
#include <utility>

#include "app/Fonts.h"
#include "harness.h"

namespace harness
{

struct FontHost
{
    explicit FontHost(std::string fallback = app::Fonts::kFallbackFontPath, int cap = app::Fonts::kDefaultCap)
        : fonts(app::Fonts::kSymbolFontPath, std::move(fallback), cap)
    {
        ImGui::SetCurrentContext(host.context());
        ImGui::GetIO().Fonts->Clear();
        fonts.build();
        upload();
    }
    // The atlas's pixels made and a texture id given, as the window's upload after a rebuild.
    void upload()
    {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetIO().Fonts->SetTexID((ImTextureID)(intptr_t)1);
    }

    HeadlessHost host;
    app::Fonts fonts;
};

} // namespace harness
