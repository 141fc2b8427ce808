/*
 * Takes seed and frame count from the environment; an unset or empty variable gives the default.
 */
#include <cstdlib>
#include <random>

#include "soak.h"

namespace soak
{

uint64_t seedFromEnvironment()
{
    // Base 0 accepts hex too: 0x10 and 16 are one seed.
    if (const char* s = std::getenv("VARN_SOAK_SEED"); s && *s)
        return std::strtoull(s, nullptr, 0);
    std::random_device rd;
    return ((uint64_t)rd() << 32) ^ rd();
}

long framesFromEnvironment(long normal, long sanitized)
{
    if (const char* s = std::getenv("VARN_SOAK_FRAMES"); s && *s)
        return std::strtol(s, nullptr, 0);
#if VARN_SANITIZED
    (void)normal;
    return sanitized;
#else
    (void)sanitized;
    return normal;
#endif
}

} // namespace soak
