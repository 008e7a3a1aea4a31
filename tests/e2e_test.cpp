// End to end: the real binary, its exact console bytes, exit status and files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "djpeg_oracle.h"
#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"

namespace talvirex::test {

// Test names show the fixture's name instead of its bytes.
void PrintTo(const NamedFixture& fixture, std::ostream* out) { *out << fixture.name; }

namespace {

TEST(UsageTest, FewerThanTwoArgumentsShowUsageAndWait) {
  TempDir dir;
  for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"a.jpg"}}) {
    const ToolResult result = RunTool(RunIn(dir, arguments, "typed text\r\n"));
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_FALSE(FileExists(dir / "a.jpg"));
}

TEST(UsageTest, WaitEndsAtEndOfInputByte26OrLoneCr) {
  TempDir dir;
  for (const std::string input : {"", "\x1a", "abc\x1a\n", "\r", "x\ry\r"}) {
    const ToolResult result = RunTool(RunIn(dir, {}, input));
    EXPECT_EQ(result.out, kUsage) << "input " << testing::PrintToString(input);
    EXPECT_EQ(result.status, 0);
  }
}

// Wine hands a closed descriptor's number to a file of its own, so there the
// missing handle is set up by a Windows parent (windows_e2e_test.cpp).
TEST(UsageTest, StandardInputClosedIsError104) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a closed descriptor is a POSIX case";
  ToolRun run;
  run.stdin_setup = StreamSetup::Closed;
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.out, kUsage);
  ExpectReport(result, "EInOutError", "I/O error 104.");
}

TEST(ConsoleTest, StandardOutputClosedIsError105) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a closed descriptor is a POSIX case";
  ToolRun run;
  run.stdout_setup = StreamSetup::Closed;
  ExpectReport(RunTool(run), "EInOutError", "I/O error 105.");
}

#ifdef TALVIREX_FAULT_INJECTION
constexpr const char* kFaultInjection = TALVIREX_FAULT_INJECTION;
#else
constexpr const char* kFaultInjection = nullptr;
#endif

// Standard descriptors closed before the tool starts. Each keeps its outcome
// (codes 104 and 105 where a closed stream is used), and no file of the
// tool's takes a closed number: a report meant for standard error would land
// in the output file, after the pixels.
TEST(ClosedStreamTest, OutcomesStayAndTheOutputFileHoldsOnlyPixels) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a closed descriptor is a POSIX case";
  TempDir dir;
  constexpr int kRows = 40;
  constexpr std::size_t kRowBytes = 4 * 3;
  WriteFileText(dir / "tall.jpg", SmallJpeg(4, kRows));  // progress text beyond one buffer
  const std::string pixels = OraclePixels(dir / "tall.jpg");
  const std::string converted = kBanner + ProgressAndPrompt(kRows);
  // Rows in the file when standard output's first hand-over of its 128-byte
  // buffer fails: the row whose progress line overfills it is written.
  int rows_at_handover = 1;
  while ((kBanner + ProgressLines(rows_at_handover)).size() <= 128) ++rows_at_handover;

  constexpr StreamSetup kFile = StreamSetup::File, kClosed = StreamSetup::Closed;
  const struct {
    const char* name;
    StreamSetup in, out, err;
    std::vector<std::string> arguments;
    bool fault_at_third_row;  // a memory access fault while rows are written
    int status;
    std::optional<std::string> console;  // standard output, where it is a file
    const char* report;                  // the EInOutError message, where standard error is open
    std::optional<std::string> file;     // out.bgr's bytes; none: no file
  } cases[] = {
      {"input closed, conversion", kClosed, kFile, kFile, {"tall.jpg", "out.bgr"}, false, 1,
       converted, "I/O error 104.", pixels},
      {"input closed, /dev/stdin as source", kClosed, kFile, kFile, {"/dev/stdin", "out.bgr"},
       false, 0, kReadError, nullptr, std::nullopt},
      {"output closed, conversion", kFile, kClosed, kFile, {"tall.jpg", "out.bgr"}, false, 1,
       std::nullopt, "I/O error 105.", std::nullopt},
      {"error closed, conversion", kFile, kFile, kClosed, {"tall.jpg", "out.bgr"}, false, 0,
       converted, nullptr, pixels},
      {"error closed, load failure", kFile, kFile, kClosed, {"missing.jpg", "out.bgr"}, false,
       0, kReadError, nullptr, std::nullopt},
      {"error closed, failure while rows are written", kFile, StreamSetup::BrokenPipe, kClosed,
       {"tall.jpg", "out.bgr"}, false, 1, std::nullopt, nullptr,
       pixels.substr(0, rows_at_handover * kRowBytes)},
      // The rows go to the file while they decode, before any progress line:
      // a fault then leaves neither the file nor a line.
      {"error closed, fault while rows are written", kFile, kFile, kClosed,
       {"tall.jpg", "out.bgr"}, true, 1, kBanner, nullptr, std::nullopt},
      // Not the null device in its place: the create fails as before.
      {"error closed, /dev/stderr as destination", kFile, kFile, kClosed,
       {"tall.jpg", "/dev/stderr"}, false, 1, kBanner, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault_at_third_row && (!ToolIsNative() || !kFaultInjection)) continue;
    std::remove((dir / "out.bgr").c_str());
    ToolRun run = RunIn(dir, c.arguments, "\n");
    run.stdin_setup = c.in;
    run.stdout_setup = c.out;
    run.stderr_setup = c.err;
    if (c.fault_at_third_row)
      run.environment = {{"LD_PRELOAD", kFaultInjection}, {"TALVIREX_INJECT_WRITE_AT", "3"}};
    const ToolResult result = RunTool(run);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    if (c.console) {
      EXPECT_EQ(result.out, *c.console);
    }
    if (c.report) {
      ExpectReport(result, "EInOutError", c.report);
    } else {
      EXPECT_EQ(result.err, "");
    }
    if (c.file) {
      EXPECT_EQ(FileText(dir / "out.bgr"), *c.file) << "the output file holds more than pixels";
    } else {
      EXPECT_FALSE(FileExists(dir / "out.bgr"));
    }
  }
}

TEST(ConsoleTest, StandardOutputPipeWithoutReaderIsReported) {
  TempDir dir;
  WriteFileText(dir / "tall.jpg", SmallJpeg(4, 40));  // progress text beyond one buffer
  ToolRun run = RunIn(dir, {"tall.jpg", "out.bgr"});
  run.stdout_setup = StreamSetup::BrokenPipe;
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.signal, 0) << "the tool must not die silently";
  // Windows says 232 (the pipe is being closed); Wine, on a Unix pipe, says
  // 233 (no process on the other end). The tool passes on what it is told.
  ExpectReport(result, "EInOutError", ToolIsWindowsBuild() ? "I/O error 233." : "I/O error 232.");
}

TEST(LoadFailureTest, MissingOrNonJpegSourceNeedsNoWait) {
  TempDir dir;
  WriteFileText(dir / "text.jpg", "not a JPEG at all\n");
  ASSERT_EQ(mkdir((dir / "folder.jpg").c_str(), 0755), 0);
  for (const std::string source : {"missing.jpg", "text.jpg", "folder.jpg", "no/such/dir.jpg"}) {
    ToolRun run = RunIn(dir, {source, "out.bgr"});
    run.stdin_setup = StreamSetup::Closed;  // a wait would fail with 104
    const ToolResult result = RunTool(run);
    EXPECT_EQ(result.out, kReadError) << source;
    EXPECT_EQ(result.err, "") << source;
    EXPECT_EQ(result.status, 0) << source;
    EXPECT_FALSE(FileExists(dir / "out.bgr")) << source;
  }
}

TEST(DecodeFailureTest, EmptySourceIsReportedAndCreatesNothing) {
  TempDir dir;
  WriteFileText(dir / "empty.jpg", "");
  ToolRun run = RunIn(dir, {"empty.jpg", "out.bgr"});
  run.stderr_to_stdout = true;  // the report comes after all earlier text
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.status, 1);
  const std::regex want(Escape(kBanner) + "Exception EJPEG in module " +
                        Escape(ToolModuleName()) + " at [0-9A-F]{8,}\\.\r\nJPEG error #42\\.\r\n\r\n");
  EXPECT_TRUE(std::regex_match(result.out, want)) << result.out;
  EXPECT_FALSE(FileExists(dir / "out.bgr"));
}

// The report's address is an offset into the module, not where the system
// loaded it this time: the same failure gives the same offset on every run,
// and the offset lies inside the program's file.
TEST(FailureReportTest, AddressIsTheOffsetIntoTheProgram) {
  TempDir dir;
  WriteFileText(dir / "empty.jpg", "");
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  const auto program_size = std::filesystem::file_size(ToolCommand().back());
  const std::regex report("Exception [A-Za-z]+ in module " + Escape(ToolModuleName()) +
                          " at ([0-9A-F]{8,})\\.\r\n[\\s\\S]*");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {{"decode failure", {"empty.jpg", "out.bgr"}},
               {"create failure", {"photo.jpg", "folder"}}};
  for (const auto& c : cases) {
    std::vector<std::uintmax_t> offsets;
    for (int run = 0; run < 2; ++run) {
      const ToolResult result = RunTool(RunIn(dir, c.arguments));
      std::smatch found;
      ASSERT_TRUE(std::regex_match(result.err, found, report)) << c.name << ": " << result.err;
      offsets.push_back(std::stoull(found[1].str(), nullptr, 16));
    }
    EXPECT_EQ(offsets[0], offsets[1]) << c.name << ": the address moves with the load address";
    EXPECT_GT(offsets[0], 0u) << c.name << ": no address";
    EXPECT_LT(offsets[0], program_size) << c.name << ": beyond the program's " << program_size
                                        << " bytes";
  }
}

// Without /proc (a container or a chroot), the report still names the
// program: the name it was started by, as the kernel handed it over. Both
// ways a report finds its module: a failure raised by the tool, and a fault
// (the table noted at start-up).
TEST(FailureReportTest, NamesTheProgramWithoutProc) {
  if (CommandWithoutProc().empty()) GTEST_SKIP() << "no mount namespace here";
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ToolRun run = RunIn(dir, {"photo.jpg", "folder"});
  run.command = CommandWithoutProc();
  ExpectReport(RunTool(run), "EInOutError", "File access denied.");
  run = RunIn(dir, {"bad-pointer"});
  run.command = CommandWithoutProc("", TALVIREX_FAULT_PROBE);
  const ToolResult fault = RunTool(run);
  EXPECT_TRUE(std::regex_match(
      fault.err, ReportPattern("fault_probe", "EAccessViolation",
                               "Access violation at address [0-9A-F]{8,} in module "
                               "'fault_probe'\\. Access of address 00000010\\.")))
      << fault.err;
}

TEST(DecodeFailureTest, UnsupportedComponentCountLeavesDestinationUntouched) {
  TempDir dir;
  // Two components: libjpeg has no colour conversion for them.
  JpegRecipe recipe;
  recipe.width = 8;
  recipe.height = 8;
  recipe.components = 2;
  recipe.in_space = recipe.jpeg_space = JCS_UNKNOWN;
  recipe.h_samp = recipe.v_samp = 1;
  WriteFileBytes(dir / "two.jpg", MakeJpeg(recipe));
  WriteFileText(dir / "out.bgr", "keep me");
  const ToolResult result = RunTool(RunIn(dir, {"two.jpg", "out.bgr"}));
  EXPECT_EQ(result.out, kBanner);
  ExpectReport(result, "EJPEG", "JPEG error #27.");
  EXPECT_EQ(FileText(dir / "out.bgr"), "keep me");
}

TEST(ArgumentsTest, PathsWithBlanksAndExtraArguments) {
  TempDir dir;
  WriteFileText(dir / "my photo.jpg", SmallJpeg());
  const ToolResult result =
      RunTool(RunIn(dir, {"my photo.jpg", "my out.bgr", "ignored", "also ignored"}, "\n"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(3));
  EXPECT_EQ(FileText(dir / "my out.bgr"), OraclePixels(dir / "my photo.jpg"));
  EXPECT_FALSE(FileExists(dir / "ignored"));
}

// Empty arguments count for nothing: POSIX drops them, and Windows' splitter
// skips the "" that Wine writes for them. The line end comes late, so a run
// that shows the usage text must wait for it.
TEST(ArgumentsTest, EmptyArgumentsAreDropped) {
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  const std::string converted = kBanner + ProgressAndPrompt(3);
  const struct {
    std::vector<std::string> arguments;
    const std::string& out;
    const char* created;  // the one file the run leaves, if any
  } cases[] = {
      {{"", "photo.jpg", "out.bgr"}, converted, "out.bgr"},
      {{"photo.jpg", "", "out.bgr"}, converted, "out.bgr"},
      {{"photo.jpg", ""}, kUsage, nullptr},
      {{"", ""}, kUsage, nullptr},
  };
  for (const auto& c : cases) {
    const std::string name = testing::PrintToString(c.arguments);
    ToolRun run = RunIn(dir, c.arguments);
    run.stdin_setup = StreamSetup::PipeFedLater;
    run.input_pieces = {{"\n", 300}};
    run.time_limit_ms = 20000;  // against a hang only
    const ToolResult result = RunTool(run);
    EXPECT_FALSE(result.ended_before_input) << name << ": the tool did not wait";
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(result.err, "") << name;
    EXPECT_EQ(result.out, c.out) << name;
    if (c.created) {
      EXPECT_TRUE(FileExists(dir / c.created) &&
                  FileText(dir / c.created) == OraclePixels(dir / "photo.jpg"))
          << name << ": no " << c.created << " with djpeg's pixels";
      std::remove((dir / c.created).c_str());
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"photo.jpg"}) << name;
  }
}

class ConvertFixtureTest : public testing::TestWithParam<NamedFixture> {};

TEST_P(ConvertFixtureTest, RawFileMatchesDjpegAndProgressFollowsRows) {
  const NamedFixture& fixture = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "in.jpg", MakeJpeg(fixture.recipe));
  const ToolResult result = RunTool(RunIn(dir, {"in.jpg", "out.bgr"}, "\n"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(fixture.recipe.height));

  const std::string have = FileText(dir / "out.bgr");
  ASSERT_EQ(have.size(), 3u * fixture.recipe.width * fixture.recipe.height);
  if (fixture.recipe.components == 4) {
    if (fixture.recipe.write_adobe_marker == false) return;  // djpeg inverts every CMYK file
    const std::string want = OracleRawFile(fixture.recipe.components, dir / "in.jpg");
    for (std::size_t i = 0; i < have.size(); ++i)
      ASSERT_LE(std::abs(int{static_cast<std::uint8_t>(have[i])} -
                         int{static_cast<std::uint8_t>(want[i])}), 1) << "byte " << i;
    return;
  }
  EXPECT_TRUE(have == OracleRawFile(fixture.recipe.components, dir / "in.jpg"))
      << "pixels differ from djpeg's";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertFixtureTest, testing::ValuesIn(DecodingFixtures()),
                         [](const testing::TestParamInfo<NamedFixture>& info) {
                           return info.param.name;
                         });

// A flat image of one colour, coded as RGB at full quality so it decodes exactly.
Bytes FlatJpeg(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  JpegRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.jpeg_space = JCS_RGB;
  recipe.h_samp = recipe.v_samp = 1;
  recipe.quality = 100;
  for (int i = 0; i < width * height; ++i) recipe.pixels.insert(recipe.pixels.end(), {red, green, blue});
  return MakeJpeg(recipe);
}

TEST(RawFileTest, LayoutIsTopRowFirstBlueGreenRed) {
  TempDir dir;
  const struct {
    int width, height;
    std::uint8_t rgb[3];
    const char* want_triple;  // blue, green, red
  } cases[] = {{2, 2, {255, 0, 0}, "\x00\x00\xff"},
               {5, 2, {0, 0, 255}, "\xff\x00\x00"},
               {1, 7, {0, 255, 0}, "\x00\xff\x00"},
               {9, 1, {255, 255, 255}, "\xff\xff\xff"}};
  for (const auto& c : cases) {
    WriteFileBytes(dir / "flat.jpg", FlatJpeg(c.width, c.height, c.rgb[0], c.rgb[1], c.rgb[2]));
    const ToolResult result = RunTool(RunIn(dir, {"flat.jpg", "flat.bgr"}));
    ASSERT_EQ(result.status, 0) << result.err;
    std::string want;
    for (int i = 0; i < c.width * c.height; ++i) want.append(c.want_triple, 3);
    EXPECT_EQ(FileText(dir / "flat.bgr"), want) << c.width << "x" << c.height;
  }
}

TEST(RawFileTest, FirstAndLastTriplesAreTopLeftAndBottomRight) {
  TempDir dir;
  // Four flat quadrants: red top left, blue bottom right.
  JpegRecipe recipe;
  recipe.width = recipe.height = 16;
  recipe.jpeg_space = JCS_RGB;
  recipe.h_samp = recipe.v_samp = 1;
  recipe.quality = 100;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool top = y < 8, left = x < 8;
      recipe.pixels.insert(recipe.pixels.end(),
                           {std::uint8_t(top && left ? 255 : 0), std::uint8_t(top != left ? 255 : 0),
                            std::uint8_t(!top && !left ? 255 : 0)});
    }
  WriteFileBytes(dir / "q.jpg", MakeJpeg(recipe));
  ASSERT_EQ(RunTool(RunIn(dir, {"q.jpg", "q.bgr"})).status, 0);
  const std::string have = FileText(dir / "q.bgr");
  ASSERT_EQ(have.size(), 16u * 16 * 3);
  EXPECT_EQ(have.substr(0, 3), std::string("\x00\x00\xff", 3));
  EXPECT_EQ(have.substr(have.size() - 3), std::string("\xff\x00\x00", 3));
}

TEST(ConsoleTest, OnATerminalEveryStatementShowsAtOnce) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "terminal output under Wine is not compared";
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg(6, 30));
  // Without a flush per statement the prompt would still sit in the buffer
  // while the tool waits for ENTER.
  const TerminalResult conversion =
      RunToolOnTerminal({"photo.jpg", "out.bgr"}, dir.path(), "Ready. Press ENTER");
  EXPECT_TRUE(conversion.prompt_before_enter);
  EXPECT_EQ(conversion.out, kBanner + ProgressAndPrompt(30));
  EXPECT_EQ(conversion.status, 0);

  const TerminalResult usage = RunToolOnTerminal({}, dir.path(), "<Press ENTER>");
  EXPECT_TRUE(usage.prompt_before_enter);
  EXPECT_EQ(usage.out, kUsage);
}

TEST(OutputNameTest, EqualPathsWriteBesideTheSource) {
  TempDir dir;
  const std::string jpeg = SmallJpeg();
  WriteFileText(dir / "photo.jpg", jpeg);
  const ToolResult result = RunTool(RunIn(dir, {"photo.jpg", "photo.jpg"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(FileText(dir / "photo.jpg"), jpeg);
  EXPECT_EQ(FileText(dir / "photo.jpg_"), OraclePixels(dir / "photo.jpg"));
}

// The name the tool is given for an absolute path: Wine's drive Z: is the root.
std::string AbsoluteName(const std::string& path) {
  if (!ToolIsWindowsBuild()) return path;
  std::string name = "Z:" + path;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// The source is never overwritten: a destination that is the very file the
// source was read from, under any name, gets "_" as an equal string does;
// another file, even with the same bytes, is replaced.
TEST(OutputNameTest, SameFileUnderAnotherNameGetsAnUnderscore) {
  enum class Made { Nothing, HardLink, SymbolicLink, Copy, TwoHardLinks };
  const struct {
    const char* name;
    std::string destination;
    Made made;          // what the tool finds at the destination (beside photo.jpg)
    std::string output;  // where the pixels must land
    bool windows_only;   // the system's name rules, not the tool's
  } cases[] = {
      {"./ prefix", "./photo.jpg", Made::Nothing, "photo.jpg_", false},
      {"absolute path", "", Made::Nothing, "photo.jpg_", false},  // the folder's own path
      {"hard link", "link.jpg", Made::HardLink, "link.jpg_", false},
      {"symbolic link", "link.jpg", Made::SymbolicLink, "link.jpg_", false},
      // link.jpg_ is the source too: another "_" rather than the source emptied.
      {"hard link, and its name with _ as well", "link.jpg", Made::TwoHardLinks, "link.jpg__",
       false},
      {"another letter case", "PHOTO.JPG", Made::Nothing, "PHOTO.JPG_", true},
      {"trailing dot", "photo.jpg.", Made::Nothing, "photo.jpg._", true},
      {"same bytes, another file", "copy.jpg", Made::Copy, "copy.jpg", false},
  };
  const std::string jpeg = SmallJpeg();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.windows_only && !ToolIsWindowsBuild()) continue;
    TempDir dir;
    WriteFileText(dir / "photo.jpg", jpeg);
    const std::string want = OraclePixels(dir / "photo.jpg");
    switch (c.made) {
      case Made::Nothing: break;
      case Made::TwoHardLinks:
        ASSERT_EQ(link((dir / "photo.jpg").c_str(), (dir / "link.jpg_").c_str()), 0);
        [[fallthrough]];
      case Made::HardLink:
        ASSERT_EQ(link((dir / "photo.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
        break;
      case Made::SymbolicLink:
        ASSERT_EQ(symlink("photo.jpg", (dir / "link.jpg").c_str()), 0);
        break;
      case Made::Copy: WriteFileText(dir / "copy.jpg", jpeg); break;
    }
    const std::string destination =
        c.destination.empty() ? AbsoluteName(dir / "photo.jpg") : c.destination;
    const ToolResult result = RunTool(RunIn(dir, {"photo.jpg", destination}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(3));
    EXPECT_EQ(FileText(dir / "photo.jpg"), jpeg) << "the source was overwritten";
    EXPECT_EQ(FileText(dir / c.output), want);
  }
}

TEST(OutputNameTest, ExistingOutputIsEmptiedAndReplaced) {
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  WriteFileText(dir / "out.bgr", std::string(10000, 'x'));
  ASSERT_EQ(RunTool(RunIn(dir, {"photo.jpg", "out.bgr"})).status, 0);
  EXPECT_EQ(FileText(dir / "out.bgr"), OraclePixels(dir / "photo.jpg"));
}

TEST(CreateFailureTest, DestinationsThatCannotBeCreated) {
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  WriteFileText(dir / "folder/inside", "kept");
  const struct {
    const char* destination;
    const char* message;
  } cases[] = {{"folder", "File access denied."},
               {"missing/out.bgr", "Invalid filename."}};
  for (const auto& c : cases) {
    const ToolResult result = RunTool(RunIn(dir, {"photo.jpg", c.destination}));
    EXPECT_EQ(result.out, kBanner) << c.destination;  // decoded, then no progress line
    ExpectReport(result, "EInOutError", c.message);
  }
  EXPECT_EQ(FileText(dir / "folder/inside"), "kept");
  EXPECT_FALSE(FileExists(dir / "missing"));
}

TEST(CreateFailureTest, ReadOnlyFileForAnUnprivilegedUser) {
  // Under Wine as root the attribute is not enforced, and as nobody Wine will
  // not start: its prefix and server belong to root.
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "Windows' own attribute rules apply there";
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  WriteFileText(dir / "locked.bgr", "locked");
  ASSERT_EQ(chmod((dir / "photo.jpg").c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir / "locked.bgr").c_str(), 0444), 0);
  ToolRun run = RunIn(dir, {"photo.jpg", "locked.bgr"});
  if (geteuid() == 0) run.user = 65534;  // root may write anywhere: run as nobody
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.out, kBanner);
  ExpectReport(result, "EInOutError", "File access denied.");
  EXPECT_EQ(FileText(dir / "locked.bgr"), "locked");
}

TEST(CreateFailureTest, RunningProgramIsInUse) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a busy program file is a POSIX case";
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  std::filesystem::copy_file("/bin/sleep", dir / "busy");
  const pid_t busy = fork();
  if (busy == 0) {
    execl((dir / "busy").c_str(), "busy", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the program runs: its file is busy only from then on.
  const std::string exe = "/proc/" + std::to_string(busy) + "/exe";
  for (int tries = 0; tries < 500; ++tries) {
    std::error_code error;
    if (std::filesystem::read_symlink(exe, error) == std::filesystem::path(dir / "busy")) break;
    usleep(10 * 1000);
  }
  const ToolResult result = RunTool(RunIn(dir, {"photo.jpg", "busy"}));
  kill(busy, SIGKILL);
  waitpid(busy, nullptr, 0);
  ExpectReport(result, "EInOutError", "I/O error 32.");
}

TEST(WriteFailureTest, FullDeviceFailsAfterTheDecode) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "no /dev/full there";
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  const ToolResult result = RunTool(RunIn(dir, {"photo.jpg", "/dev/full"}));
  EXPECT_EQ(result.out, kBanner);
  ExpectReport(result, "EInOutError", "I/O error 112.");
}

TEST(WriteFailureTest, FileSizeLimitInsideARowKeepsEveryByteWritten) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a POSIX resource limit";
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg(5, 4));  // rows of 15 bytes
  const std::string full = OraclePixels(dir / "photo.jpg");
  ToolRun run = RunIn(dir, {"photo.jpg", "out.bgr"});
  // Two rows, then 4 bytes of the third: the limit falls inside its second
  // triple, which is written short (101).
  run.file_size_limit = 2 * 15 + 4;
  run.stdout_setup = StreamSetup::Pipe;  // the limit would cut a file
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.out, kBanner + "Line 0\rLine 1\r");
  ExpectReport(result, "EInOutError", "Disk full.");
  EXPECT_EQ(FileText(dir / "out.bgr"), full.substr(0, 34));
}

}  // namespace
}  // namespace talvirex::test
