// Draws the project's sample image: a 1280x720 test card whose gradients, saturated patches and
// near-black / near-white areas make brightness, contrast and exposure look clearly different.
//
//   make_test_card [out.jpg]     (default assets/sample.jpg)
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr int W = 1280;
constexpr int H = 720;

struct Rgb
{
    float r, g, b;  // 0..1
};

Rgb hue(float h)  // h in 0..1, full saturation and value
{
    const float x = h * 6.0f;
    auto ch = [x](float offset) {
        const float d = std::fabs(std::fmod(x + offset, 6.0f) - 3.0f);
        return std::clamp(d - 1.0f, 0.0f, 1.0f);
    };
    return {ch(0.0f), ch(4.0f), ch(2.0f)};
}

Rgb mix(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb grey(float v) { return {v, v, v}; }

Rgb pixel(int x, int y)
{
    const float u = (float)x / (float)(W - 1);
    // Top: a hue sweep, washed towards white at the top edge and towards black at the bottom.
    if (y < 240)
    {
        const float t = (float)y / 239.0f;
        const Rgb c = hue(u);
        return t < 0.5f ? mix(grey(0.97f), c, t * 2.0f) : mix(c, grey(0.03f), (t - 0.5f) * 2.0f * 0.9f);
    }
    // Saturated patches, including a skin tone and a sky blue.
    if (y < 400)
    {
        static const Rgb patches[8] = {{0.9f, 0.05f, 0.05f}, {1.0f, 0.5f, 0.0f}, {0.95f, 0.9f, 0.05f},
                                       {0.1f, 0.75f, 0.15f}, {0.0f, 0.8f, 0.85f}, {0.1f, 0.2f, 0.9f},
                                       {0.8f, 0.1f, 0.75f},  {0.87f, 0.67f, 0.55f}};
        const int i = std::min(x * 8 / W, 7);
        const int px = x - i * W / 8;
        const bool border = px < 6 || px >= W / 8 - 6 || y < 246 || y >= 394;
        return border ? grey(0.5f) : patches[i];
    }
    // A grey step wedge of 12 steps, 0 to 255.
    if (y < 500)
        return grey((float)std::min(x * 12 / W, 11) / 11.0f);
    // Shadows and highlights in fine steps: 0..31 on the left, 224..255 on the right.
    if (y < 580)
    {
        if (x < W / 2)
            return grey((float)(x * 32 / (W / 2)) / 255.0f);
        return grey((float)(224 + (x - W / 2) * 32 / (W / 2)) / 255.0f);
    }
    // A smooth grey ramp above a smooth ramp from deep blue to warm orange.
    if (y < 650)
        return grey(u);
    return mix({0.02f, 0.05f, 0.3f}, {1.0f, 0.6f, 0.2f}, u);
}

uint8_t toByte(float v) { return (uint8_t)std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f); }
} // namespace

int main(int argc, char** argv)
{
    const char* out = argc > 1 ? argv[1] : "assets/sample.jpg";
    std::vector<uint8_t> rgb((size_t)W * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const Rgb c = pixel(x, y);
            uint8_t* p = &rgb[((size_t)y * W + x) * 3];
            p[0] = toByte(c.r);
            p[1] = toByte(c.g);
            p[2] = toByte(c.b);
        }
    if (!stbi_write_jpg(out, W, H, 3, rgb.data(), 92))
    {
        std::fprintf(stderr, "make_test_card: cannot write %s\n", out);
        return 1;
    }
    std::printf("%s: %dx%d\n", out, W, H);
    return 0;
}
