// A GoogleTest fixture that runs each of its tests once with the best loops of this machine
// (AVX2) and once with the plain ones, for the kernels that have both. Header only: the support
// library itself links no GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include "core/ops/Pixels.h"

namespace support
{

class KernelLoops : public ::testing::TestWithParam<core::Isa>
{
protected:
    void SetUp() override
    {
        if (!core::isaSupported(GetParam()))
            GTEST_SKIP() << "this processor has no AVX2";
        core::setKernelIsaForTesting(GetParam());
    }
    void TearDown() override { core::setKernelIsaForTesting(core::Isa::Avx2); }
};

inline std::string loopsName(const ::testing::TestParamInfo<core::Isa>& info)
{
    return info.param == core::Isa::Avx2 ? "avx2" : "plain";
}

} // namespace support

// Instantiates the tests of a fixture derived from support::KernelLoops for both loops.
#define VARN_BOTH_LOOPS(Fixture)                                                                                 \
    INSTANTIATE_TEST_SUITE_P(Loops, Fixture, ::testing::Values(core::Isa::Avx2, core::Isa::Scalar),             \
                             support::loopsName)
