/*
 * Builds random identifiers digit by digit from one engine shared by all calls, with fixed version
 * and variant positions.
 */
#include "core/uuid.h"

#include <cstdint>
#include <random>
#include <sstream>

namespace uuid
{

// Set up during static initialisation, before main; never reseeded.
static std::random_device s_device("/dev/urandom");
// Must stay below s_device, since statics in one source file are initialised in order of
// declaration.
static std::mt19937 s_engine(s_device());
static std::uniform_int_distribution<int32_t> s_digit(0, 15);
// In hex these print as 8, 9, a or b, the digits whose top two bits are 10.
static std::uniform_int_distribution<int32_t> s_variant(8, 11);

std::string generate_uuid_v4()
{
    std::stringstream ss;
    ss << std::hex;
    for (int i = 0; i < 8; i++)
        ss << s_digit(s_engine);
    ss << "-";
    for (int i = 0; i < 4; i++)
        ss << s_digit(s_engine);
    ss << "-4";
    for (int i = 0; i < 3; i++)
        ss << s_digit(s_engine);
    ss << "-";
    ss << s_variant(s_engine);
    for (int i = 0; i < 3; i++)
        ss << s_digit(s_engine);
    ss << "-";
    for (int i = 0; i < 12; i++)
        ss << s_digit(s_engine);
    return ss.str();
}

} // namespace uuid
