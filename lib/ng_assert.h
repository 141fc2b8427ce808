// An assertion that stays on in every build type: the cases it guards (an unknown pin
// identifier, a pin read as another value type) would otherwise read out of bounds.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace NodeGraph
{
[[noreturn]] inline void assertFailed(const char* expr, const char* file, int line, const char* func)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    std::fflush(stderr);
    std::abort();
}
} // namespace NodeGraph

#define NG_ASSERT(expr) ((expr) ? (void)0 : ::NodeGraph::assertFailed(#expr, __FILE__, __LINE__, __func__))
