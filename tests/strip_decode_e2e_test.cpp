// End to end: sources with restart markers, and sources large enough to be
// decoded in strips on several cores, come out with djpeg's bytes on every
// build; on one CPU (taskset -c 0) the same bytes, decoded whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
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
bool HaveTwoCpus() { return std::system("taskset -c 0,1 true >/dev/null 2>&1") == 0; }

// The run on the given CPUs only (taskset's list).
ToolRun OnCpus(ToolRun run, const char* cpus) {
  run.command = {"taskset", "-c", cpus};
  for (const std::string& word : ToolCommand()) run.command.push_back(word);
  return run;
}

struct LargeSource {
  const char* name;
  JpegRecipe recipe;
};

// A photo-like grayscale source, dithered to the palette's grays.
JpegRecipe GrayPhoto(int width, int height, int quality, int restart_interval) {
  JpegRecipe recipe = PhotoRecipe(width, height, quality);
  recipe.components = 1;
  recipe.in_space = recipe.jpeg_space = JCS_GRAYSCALE;
  recipe.h_samp = recipe.v_samp = 1;
  recipe.restart_interval = restart_interval;
  return recipe;
}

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
  // Large enough for strips from the rows a pre-scan finds.
  JpegRecipe prescanned = PhotoRecipe(1280, 960, 90);
  JpegRecipe prescanned_444 = PhotoRecipe(1280, 960, 85);
  prescanned_444.h_samp = prescanned_444.v_samp = 1;
  JpegRecipe progressive = PhotoRecipe(640, 480, 90);
  progressive.progressive = true;
  return {{"4:2:0, a marker each row", rows},
          {"4:2:2, a marker every 7 MCUs", sevens},
          {"arithmetic, a marker each row", arithmetic},
          {"no markers", plain},
          {"no markers, pre-scanned", prescanned},
          {"no markers, 4:4:4, pre-scanned", prescanned_444},
          {"progressive", progressive},
          {"grayscale, no markers", GrayPhoto(1024, 768, 90, 0)},
          {"grayscale, a marker each row", GrayPhoto(640, 480, 75, 80)},
          {"grayscale, 1001 wide, a marker every 5 MCUs", GrayPhoto(1001, 601, 95, 5)}};
}

TEST(StripDecodeE2eTest, LargeSourcesGiveDjpegsBytesOnAnyNumberOfCpus) {
  const bool taskset = HaveTaskset();
  TempDir dir;
  for (const LargeSource& source : LargeSources()) {
    WriteJpegFile(source.recipe, dir / "in.jpg");
    const std::string want = OracleRawFile(source.recipe.components, dir / "in.jpg");
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"});
    ToolResult result = RunTool(run);
    ASSERT_EQ(result.status, 0) << source.name << ": " << result.err;
    EXPECT_TRUE(FileText(dir / "out.bgr") == want) << source.name << ": pixels differ from djpeg's";
    if (!taskset) continue;
    result = RunTool(OnCpus(run, "0"));
    ASSERT_EQ(result.status, 0) << source.name << ", one CPU: " << result.err;
    EXPECT_TRUE(FileText(dir / "out.bgr") == want) << source.name << ", one CPU: pixels differ";
  }
}

// A failure the library raises only after the last row (here a second frame
// header just before the end of image) fails the conversion on two CPUs as
// on one: the same console, status and files.
TEST(StripDecodeE2eTest, FailureAfterTheLastRowFailsOnAnyNumberOfCpus) {
  if (!HaveTwoCpus()) GTEST_SKIP() << "no taskset, or a single CPU";
  const struct {
    const char* name;
    JpegRecipe recipe;
  } sources[] = {{"a marker each row", PhotoWithRowRestarts(640, 480, 90)},
                 {"no markers", PhotoRecipe(1024, 768, 90)},
                 {"no markers, pre-scanned", PhotoRecipe(1280, 960, 90)},
                 {"grayscale, no markers", GrayPhoto(1024, 768, 90, 0)},
                 {"grayscale, a marker each row", GrayPhoto(640, 480, 90, 80)}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    TempDir dir;
    WriteFileBytes(dir / "in.jpg", WithFrameHeaderBeforeEnd(MakeJpeg(source.recipe)));
    const ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"});
    const ToolResult one = RunTool(OnCpus(run, "0"));
    EXPECT_EQ(one.status, 1);
    ExpectReport(one, "EJPEG", "JPEG error #58.");
    const bool file = FileExists(dir / "out.bgr");
    std::remove((dir / "out.bgr").c_str());
    const ToolResult two = RunTool(OnCpus(run, "0,1"));
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.out, one.out);
    EXPECT_EQ(two.err, one.err);
    EXPECT_EQ(FileExists(dir / "out.bgr"), file);
  }
}

#ifdef TALVIREX_STRIP_PROBE
// The decoder's own choice, as the probe reports it: whole on one CPU; on
// two (where the machine has them) in strips for sources strips serve, and
// whole, without trying strips, for the others. A decode that fell back to
// one thread ("1 after 2 strips") gives the same bytes at twice the cost.
TEST(StripDecodeE2eTest, OneCpuDecodesWholeAndTwoDecodeInStripsWhereTheyServe) {
  if (!HaveTaskset()) GTEST_SKIP() << "no taskset";
  struct ProbeCase {
    std::string name;
    Bytes jpeg;
    const char* two_cpus;
  };
  std::vector<ProbeCase> cases;
  for (StripChoice& source : StripChoiceSources(1024, 768))
    cases.push_back({source.name, std::move(source.jpeg), source.strips ? "2\n" : "1\n"});
  // Damage in the lower strip alone (the 37th of 47 markers, RST4, made
  // RST0): the decode falls back, and still tells how many strips it tried.
  cases.push_back({"a marker in the lower half renumbered",
                   WithRestartMarkerNumber(MakeJpeg(PhotoWithRowRestarts(1024, 768, 90)), 36, 0),
                   "1 after 2 strips\n"});
  TempDir dir;
  const bool several = HaveTwoCpus();
  for (const ProbeCase& source : cases) {
    WriteFileBytes(dir / "in.jpg", source.jpeg);
    const ProcessResult one = RunProcess({"taskset", "-c", "0", TALVIREX_STRIP_PROBE, dir / "in.jpg"});
    ASSERT_EQ(one.exit_code, 0) << source.name << ": " << one.err;
    EXPECT_EQ(Text(one.out), "1\n") << source.name << " under taskset -c 0";
    if (!several) continue;
    const ProcessResult two =
        RunProcess({"taskset", "-c", "0,1", TALVIREX_STRIP_PROBE, dir / "in.jpg"});
    ASSERT_EQ(two.exit_code, 0) << source.name << ": " << two.err;
    EXPECT_EQ(Text(two.out), source.two_cpus) << source.name << " under taskset -c 0,1";
  }
}
#endif

}  // namespace
}  // namespace talvirex::test
