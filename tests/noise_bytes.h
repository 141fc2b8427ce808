// Reproducible pseudo-random bytes for pixel tests (xorshift32): the same seed, the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testdata
{

inline std::vector<uint8_t> noiseBytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t s = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu + 1);
    for (uint8_t& b : v)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = (uint8_t)(s >> 24);
    }
    return v;
}

} // namespace testdata
