// Reproducible noise for tests and benchmarks: the same seed gives the same bytes on every run
// and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support
{

// n bytes of an xorshift32 generator started from seed: quick enough for whole test images.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);

} // namespace support
