// End to end: the bytes the tool writes do not depend on libjpeg-turbo's
// environment switches, on any build (native, Windows under Wine, ARM64
// under qemu: the variables reach the tool's process in all three).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "djpeg_oracle.h"
#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

// A photograph whose decode the SIMD switches change in Debian's library.
const std::string kSample = TALVIREX_SAMPLES_DIR "/sample.jpg";

// Every switch libjpeg-turbo 2.1.5 reads on x86-64 and on ARM64.
const Variables kEverySimdSwitch = {
    {"JSIMD_FORCENONE", "1"}, {"JSIMD_FORCESSE2", "1"}, {"JSIMD_FORCEAVX2", "1"},
    {"JSIMD_NOHUFFENC", "1"}, {"JSIMD_FORCENEON", "1"}, {"JSIMD_FASTLD3", "0"},
    {"JSIMD_FASTST3", "0"}};

ToolResult Convert(const TempDir& dir, const std::string& source, const Variables& variables) {
  ToolRun run = RunIn(dir, {source, "out.bgr"}, "\n");
  run.environment = variables;
  return RunTool(run);
}

TEST(EnvironmentTest, SampleIsOneTheSwitchesChangeInTheSystemLibrary) {
  // Else the rows below could not tell a tool that ignores the switches from
  // one that obeys them.
  const auto plain = RunProcess({DjpegExecutable(), "-dct", "float", "-ppm", kSample});
  const auto forced = RunProcess({"env", "JSIMD_FORCENONE=1", DjpegExecutable(), "-dct", "float",
                                  "-ppm", kSample});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(plain.out, forced.out);
}

TEST(EnvironmentTest, SimdSwitchesLeaveTheBytesAlone) {
  TempDir dir;
  const std::string want = OraclePixels(kSample);
  const struct {
    const char* name;
    Variables variables;
  } cases[] = {{"no variable", {}},
               {"JSIMD_FORCENONE", {{"JSIMD_FORCENONE", "1"}}},
               {"JSIMD_FORCESSE2", {{"JSIMD_FORCESSE2", "1"}}},
               {"JSIMD_FORCEAVX2", {{"JSIMD_FORCEAVX2", "1"}}},
               {"every switch", kEverySimdSwitch}};
  for (const auto& c : cases) {
    const ToolResult result = Convert(dir, kSample, c.variables);
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(240)) << c.name;
    EXPECT_TRUE(FileText(dir / "out.bgr") == want) << c.name << ": pixels differ from djpeg's";
  }
}

TEST(EnvironmentTest, MemoryCapOfTheLibraryDoesNotFailAProgressiveDecode) {
  // JPEGMEM=1 caps the system library at 1000 bytes of image buffers, too
  // few for a progressive source's coefficients ("Backing store not supported").
  TempDir dir;
  JpegRecipe recipe;
  recipe.width = 160;  // smaller ones fit in the cap's first allocation
  recipe.height = 120;
  recipe.progressive = true;
  WriteFileBytes(dir / "progressive.jpg", MakeJpeg(recipe));
  const ToolResult result = Convert(dir, "progressive.jpg", {{"JPEGMEM", "1"}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(recipe.height));
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "progressive.jpg"))
      << "pixels differ from djpeg's";
}

}  // namespace
}  // namespace talvirex::test
