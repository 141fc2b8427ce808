// The on-screen size of a preview: 256 units on the longer side, the other side truncated.
// Plain arithmetic, so the decoder fuzzer checks it without ImGui or GL.
#pragma once

namespace core
{

struct Extent
{
    float w = 0.0f;
    float h = 0.0f;
};

inline Extent previewDisplaySize(int w, int h)
{
    // 0 / 0 has no size, and converting its NaN to int is undefined.
    if (w <= 0 || h <= 0)
        return Extent{};
    if (h < w)
    {
        const float ratio = (float)w / (float)h;
        return Extent{256.0f, (float)(int)(256.0 / (double)ratio)};
    }
    return Extent{(float)(int)((float)w * 256.0f / (float)h), 256.0f};
}

} // namespace core
