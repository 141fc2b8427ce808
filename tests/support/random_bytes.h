// Reproducible noise for tests and benchmarks: the same seed gives the same bytes on every run
// and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support
{

// n bytes of a Mersenne Twister (std::mt19937) seeded with seed, one byte per draw.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);

} // namespace support
