// The portable float IDCT on a fixed set of blocks gives the samples that
// libjpeg-turbo's SSE2 routine gave for them (recorded as a hash, checked
// against the routine itself by sse2_float_idct_test). Runs on every CPU,
// so it also catches a compiler that fuses or reorders the routine's float
// operations where there is no SSE2 routine to compare with.
#include <gtest/gtest.h>

#include "decode/sse2_float_idct.h"
#include "float_idct_cases.h"

namespace talvirex::test {
namespace {

TEST(PortableFloatIdct, FixedCasesGiveTheRecordedSse2Samples) {
  EXPECT_EQ(HashSamples(talvirex_sse2_float_idct, FixedIdctCases()), kSse2FixedCasesHash);
}

}  // namespace
}  // namespace talvirex::test
