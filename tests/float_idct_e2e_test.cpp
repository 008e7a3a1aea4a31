// End to end: photographs come out with exactly djpeg's bytes, that is with
// the rounding of libjpeg-turbo's x86-64 SSE2 float inverse DCT, whichever
// float IDCT the build's library runs (SIMD, or the portable routine on ARM64
// and with SIMD off). Small flat fixtures rarely hit a value the routines
// round apart; photographs at several qualities do.
#include <gtest/gtest.h>

#include <string>

#include "djpeg_oracle.h"
#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

TEST(FloatIdctTest, PhotographsMatchDjpegByteForByte) {
  TempDir dir;
  const auto photo = [](int quality, int h_samp, int v_samp, bool progressive) {
    JpegRecipe recipe = PhotoRecipe(320, 240, quality);
    recipe.h_samp = h_samp;
    recipe.v_samp = v_samp;
    recipe.progressive = progressive;
    return MakeJpeg(recipe);
  };
  const struct {
    const char* name;
    Bytes jpeg;
  } cases[] = {{"sample.jpg", ReadFileBytes(TALVIREX_SAMPLES_DIR "/sample.jpg")},
               {"quality 30, 4:2:0", photo(30, 2, 2, false)},
               {"quality 75, 4:2:0", photo(75, 2, 2, false)},
               {"quality 90, 4:2:2", photo(90, 2, 1, false)},
               {"quality 95, 4:4:4, progressive", photo(95, 1, 1, true)},
               {"quality 100, 4:2:0", photo(100, 2, 2, false)}};
  for (const auto& c : cases) {
    WriteFileBytes(dir / "photo.jpg", c.jpeg);
    const ToolResult result = RunTool(RunIn(dir, {"photo.jpg", "out.bgr"}));
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
    const std::string have = FileText(dir / "out.bgr");
    const std::string want = OraclePixels(dir / "photo.jpg");
    ASSERT_EQ(have.size(), want.size()) << c.name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < have.size(); ++i) differing += have[i] != want[i];
    EXPECT_EQ(differing, 0u) << c.name << ": bytes differing from djpeg's";
  }
}

}  // namespace
}  // namespace talvirex::test
