// Version tags: random version-4 UUID strings, compared only for equality.
#pragma once

#include <string>

namespace uuid
{
// 36 lower-case characters, xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx with V one of 8, 9, a, b.
// Unsynchronised: call from the UI thread only.
std::string generate_uuid_v4();
}
