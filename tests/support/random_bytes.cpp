#include "random_bytes.h"

namespace support
{

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> out(n);
    uint32_t s = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu + 1);  // never zero, which xorshift cannot leave
    for (uint8_t& b : out)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = (uint8_t)(s >> 24);
    }
    return out;
}

} // namespace support
