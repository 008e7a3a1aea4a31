// End to end: a source with more scans than the limit is refused before the
// destination is touched, whether its scans are proper refinements or copies
// of one scan; a source at the limit converts as djpeg decodes it.
#include <gtest/gtest.h>

#include <string>

#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

// Only against a hang: each of these runs takes a few milliseconds.
constexpr int kHangGuardMs = 20000;

// A colour source with exactly this many scans.
Bytes ColourScans(int scans) {
  JpegRecipe recipe;
  recipe.progressive = true;
  recipe.scans = scans;
  return MakeJpeg(recipe);
}

// libjpeg's own progression for a gray source, then `copies` more copies of
// its last scan: the scan bomb of a few bytes a scan.
Bytes RepeatedGrayScans(int copies) {
  JpegRecipe recipe;
  recipe.components = 1;
  recipe.in_space = recipe.jpeg_space = JCS_GRAYSCALE;
  recipe.progressive = true;
  return WithRepeatedLastScan(MakeJpeg(recipe), copies);
}

TEST(ScanLimitTest, MoreThan500ScansAreRefusedBeforeTheOutputExists) {
  const struct {
    const char* name;
    Bytes jpeg;
  } cases[] = {
      {"501 scans", ColourScans(501)},
      {"694 scans", ColourScans(694)},
      {"6 scans and 495 copies of the last", RepeatedGrayScans(495)},
      {"6 scans and 10,000 copies of the last", RepeatedGrayScans(10000)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "bomb.jpg", c.jpeg);
    ToolRun run = RunIn(dir, {"bomb.jpg", "out.bgr"}, "\n");
    run.time_limit_ms = kHangGuardMs;
    const ToolResult result = RunTool(run);
    EXPECT_FALSE(result.timed_out) << c.name;
    EXPECT_EQ(result.out, kBanner) << c.name;
    ExpectReport(result, "EJPEG", "JPEG error #130.");
    EXPECT_FALSE(FileExists(dir / "out.bgr")) << c.name;
  }
}

TEST(ScanLimitTest, FiveHundredScansConvertAsDjpegDecodes) {
  TempDir dir;
  WriteFileBytes(dir / "many.jpg", ColourScans(500));
  const ToolResult result = RunTool(RunIn(dir, {"many.jpg", "out.bgr"}, "\n"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(48));
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "many.jpg"))
      << "pixels differ from djpeg's";
}

}  // namespace
}  // namespace talvirex::test
