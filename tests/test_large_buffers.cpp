// Whole-image buffers given back for reuse: a block of the same size comes back, zeroed when
// asked for so, and what is kept stays within its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Image.h"
#include "core/LargeBuffers.h"

namespace
{

class LargeBuffers : public ::testing::Test
{
protected:
    void SetUp() override { core::trimLarge(); }
    void TearDown() override { core::trimLarge(); }
};

constexpr size_t kMiB = size_t(1) << 20;

TEST_F(LargeBuffers, ABlockGivenBackServesTheNextOfItsSizeOnly)
{
    const size_t size = 8 * kMiB;
    void* a = core::allocateLarge(size);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xAB, size);
    core::releaseLarge(a, size);
    EXPECT_EQ(core::largeKeptBytes(), size);

    void* other = core::allocateLarge(size + 4096);
    EXPECT_NE(other, a) << "another size got the kept block";
    core::releaseLarge(other, size + 4096);

    // Zeroed when asked for so, although the block was written before.
    auto* z = static_cast<unsigned char*>(core::allocateLargeZeroed(size));
    EXPECT_EQ(z, a);
    EXPECT_TRUE(std::all_of(z, z + size, [](unsigned char v) { return v == 0; }));
    core::releaseLarge(z, size);

    // Small blocks are malloc's business.
    void* small = core::allocateLarge(core::kLargeKeepFrom - 1);
    const size_t before = core::largeKeptBytes();
    core::releaseLarge(small, core::kLargeKeepFrom - 1);
    EXPECT_EQ(core::largeKeptBytes(), before);
    core::trimLarge();
    EXPECT_EQ(core::largeKeptBytes(), 0u);
}

TEST_F(LargeBuffers, WhatIsKeptStaysWithinItsBoundsAndTheNewestStay)
{
    std::vector<void*> blocks;
    for (int i = 0; i < core::kLargeKeptBlocks + 2; ++i)
        blocks.push_back(core::allocateLarge(5 * kMiB));
    for (void* b : blocks)
        core::releaseLarge(b, 5 * kMiB);
    EXPECT_EQ(core::largeKeptBytes(), size_t(core::kLargeKeptBlocks) * 5 * kMiB);
    // The last ones given back are the ones kept.
    void* again = core::allocateLarge(5 * kMiB);
    EXPECT_EQ(again, blocks.back());
    core::releaseLarge(again, 5 * kMiB);

    // A block larger than the whole allowance is freed at once; one that does not fit beside
    // the others pushes the oldest out.
    void* huge = core::allocateLarge(core::kLargeKeptBytes + kMiB);
    ASSERT_NE(huge, nullptr);
    core::releaseLarge(huge, core::kLargeKeptBytes + kMiB);
    EXPECT_LE(core::largeKeptBytes(), core::kLargeKeptBytes);
    void* big = core::allocateLarge(core::kLargeKeptBytes - 2 * kMiB);
    ASSERT_NE(big, nullptr);
    core::releaseLarge(big, core::kLargeKeptBytes - 2 * kMiB);
    EXPECT_LE(core::largeKeptBytes(), core::kLargeKeptBytes);
    EXPECT_EQ(core::allocateLarge(core::kLargeKeptBytes - 2 * kMiB), big);
    core::releaseLarge(big, core::kLargeKeptBytes - 2 * kMiB);
}

// An image's pixels go back when its last holder lets go, and the next image of that size takes
// them: a drag that makes an image a frame costs no fresh pages.
TEST_F(LargeBuffers, AnImageOfTheSameSizeReusesTheLastOnesPixels)
{
    const uint8_t* first = nullptr;
    {
        const auto img = core::makeImage(2048, 1024, nullptr);
        ASSERT_NE(img, nullptr);
        first = img->data();
    }
    EXPECT_EQ(core::largeKeptBytes(), size_t(2048) * 1024 * 4);
    const auto next = core::makeImage(2048, 1024, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->data(), first);
    EXPECT_EQ(core::largeKeptBytes(), 0u);
}

} // namespace
