// End to end: sources with restart markers, and sources large enough to be
// decoded in strips on several cores, come out with djpeg's bytes on every
// build; on one CPU (taskset -c 0) the same bytes, decoded whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "djpeg_oracle.h"
#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

class RestartFixtureTest : public testing::TestWithParam<NamedFixture> {};

TEST_P(RestartFixtureTest, RawFileMatchesDjpeg) {
  const NamedFixture& fixture = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "in.jpg", MakeJpeg(fixture.recipe));
  const ToolResult result = RunTool(RunIn(dir, {"in.jpg", "out.bgr"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(FileText(dir / "out.bgr") == OracleRawFile(fixture.recipe.components, dir / "in.jpg"))
      << "pixels differ from djpeg's";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RestartFixtureTest, testing::ValuesIn(RestartFixtures()),
                         [](const testing::TestParamInfo<NamedFixture>& info) {
                           return info.param.name;
                         });

bool HaveTaskset() { return std::system("taskset -c 0 true >/dev/null 2>&1") == 0; }

struct LargeSource {
  const char* name;
  JpegRecipe recipe;
};

// Sources the tool decodes in strips where it has two CPUs or more.
std::vector<LargeSource> LargeSources() {
  JpegRecipe rows = PhotoWithRowRestarts(640, 480, 90);
  JpegRecipe sevens = PhotoRecipe(640, 480, 80);
  sevens.h_samp = 2;
  sevens.v_samp = 1;
  sevens.restart_interval = 7;
  JpegRecipe arithmetic = PhotoWithRowRestarts(640, 480, 85);
  arithmetic.arithmetic = true;
  JpegRecipe plain = PhotoRecipe(1024, 768, 90);
  JpegRecipe progressive = PhotoRecipe(640, 480, 90);
  progressive.progressive = true;
  return {{"4:2:0, a marker each row", rows},
          {"4:2:2, a marker every 7 MCUs", sevens},
          {"arithmetic, a marker each row", arithmetic},
          {"no markers", plain},
          {"progressive", progressive}};
}

TEST(StripDecodeE2eTest, LargeSourcesGiveDjpegsBytesOnAnyNumberOfCpus) {
  const bool taskset = HaveTaskset();
  TempDir dir;
  for (const LargeSource& source : LargeSources()) {
    WriteJpegFile(source.recipe, dir / "in.jpg");
    const std::string want = OraclePixels(dir / "in.jpg");
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"});
    ToolResult result = RunTool(run);
    ASSERT_EQ(result.status, 0) << source.name << ": " << result.err;
    EXPECT_TRUE(FileText(dir / "out.bgr") == want) << source.name << ": pixels differ from djpeg's";
    if (!taskset) continue;
    run.command = {"taskset", "-c", "0"};
    for (const std::string& word : ToolCommand()) run.command.push_back(word);
    result = RunTool(run);
    ASSERT_EQ(result.status, 0) << source.name << ", one CPU: " << result.err;
    EXPECT_TRUE(FileText(dir / "out.bgr") == want) << source.name << ", one CPU: pixels differ";
  }
}

#ifdef TALVIREX_STRIP_PROBE
// The decoder's own choice, as the probe reports it: whole on one CPU, in
// strips on more (where the machine has them).
TEST(StripDecodeE2eTest, OneCpuDecodesWholeAndMoreDecodeInStrips) {
  if (!HaveTaskset()) GTEST_SKIP() << "no taskset";
  TempDir dir;
  WriteJpegFile(PhotoWithRowRestarts(640, 480, 90), dir / "rows.jpg");
  WriteJpegFile(PhotoRecipe(1024, 768, 90), dir / "plain.jpg");
  const bool several = RunProcess({"taskset", "-c", "0,1", "true"}).exit_code == 0;
  for (const char* name : {"rows.jpg", "plain.jpg"}) {
    const ProcessResult one = RunProcess({"taskset", "-c", "0", TALVIREX_STRIP_PROBE, dir / name});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(Text(one.out), "1\n") << name << " under taskset -c 0";
    if (!several) continue;
    const ProcessResult two = RunProcess({"taskset", "-c", "0,1", TALVIREX_STRIP_PROBE, dir / name});
    ASSERT_EQ(two.exit_code, 0) << two.err;
    EXPECT_EQ(Text(two.out), "2\n") << name << " under taskset -c 0,1";
  }
}
#endif

}  // namespace
}  // namespace talvirex::test
