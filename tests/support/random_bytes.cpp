#include "random_bytes.h"

#include <random>

namespace support
{

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& v : out)
        v = (uint8_t)rng();
    return out;
}

} // namespace support
