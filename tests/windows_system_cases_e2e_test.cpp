// End to end, Windows build under Wine: the cases that need the system's own
// objects rather than Unix stand-ins: Win32 pipes, a destination the system
// refuses to write, and memory that can't be had.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"
#include "windows_launch.h"

namespace talvirex::test {
namespace {

TEST(WindowsPipeTest, ReaderGoneFailsAndWriterClosedEndsTheInput) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  constexpr int kRows = 20;  // more progress text than standard output's 128-byte buffer
  WriteFileText(dir / "photo.jpg", SmallJpeg(5, kRows));
  const std::string program = ToolCommand().back();
  const std::string line = "talvirex.exe photo.jpg out.bgr";
  WriteFileText(dir / "typed", "no line end");

  // Standard output's reader has gone: handing over the full buffer, in the
  // progress line of the first row that overflows it, fails with
  // ERROR_NO_DATA. The rows up to that one are in the file.
  int rows = 1;
  while ((kBanner + ProgressLines(rows)).size() <= 128) ++rows;
  ASSERT_LT(rows, kRows);
  ToolResult result = Launch(dir, program, line, {"-output-reader-gone"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(IsReport(result.err, "talvirex.exe", "EInOutError", "I/O error 232."))
      << result.err;
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "photo.jpg").substr(0, rows * 15))
      << "the file does not hold rows 0 to " << rows - 1;

  // Standard input's writer closed after some bytes and no line end: the
  // read that finds it gone (ERROR_BROKEN_PIPE, 109) is the end of input.
  result = Launch(dir, program, line, {"-input-pipe", WindowsPath(dir / "typed")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(kRows));
  result = Launch(dir, program, "talvirex.exe", {"-input-pipe", WindowsPath(dir / "typed")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, kUsage);
}

// Makes a file immutable (chattr +i) until destruction: then even root's
// writes are refused, as Windows refuses a read-only file.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path) : path_(path) {
    made_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~ImmutableFile() {
    if (made_) std::system(("chattr -i '" + path_ + "'").c_str());
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool Made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
};

TEST(WindowsReadOnlyTest, RefusedDestinationIsUntouched) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  WriteFileText(dir / "out.bgr", "kept");
  ImmutableFile immutable(dir / "out.bgr");
  if (!immutable.Made())
    GTEST_SKIP() << "chattr +i needs root and a file system with the attribute (ext4, xfs)";
  const ToolResult result = RunTool(RunIn(dir, {"photo.jpg", "out.bgr"}, "\n"));
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(IsReport(result.err, "talvirex.exe", "EInOutError", "File access denied."))
      << result.err;
  EXPECT_EQ(FileText(dir / "out.bgr"), "kept");
}

TEST(WindowsMemoryLimitTest, RasterThatCannotBeHadNamesTheSystemsText) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  JpegRecipe recipe;
  recipe.width = 16;
  recipe.height = 16;
  WriteFileBytes(dir / "huge.jpg", WithSize(MakeJpeg(recipe), 65500, 65500));  // 12 GiB
  ToolRun run = RunIn(dir, {"huge.jpg", "out.bgr"}, "\n");
  run.memory_limit = 4LL << 30;
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.status, 1);
  // FormatMessage's text for ERROR_NOT_ENOUGH_MEMORY (8) or
  // ERROR_COMMITMENT_LIMIT (1455), as Windows and as Wine word them.
  const std::vector<std::string> texts = {
      "Not enough memory resources are available to process this command.",
      "The paging file is too small for this operation to complete.",
      "Not enough memory.",
      "Exceeded commitment limit.",
  };
  bool matched = false;
  for (const std::string& text : texts)
    matched = matched || IsReport(result.err, "talvirex.exe", "EOutOfResources", text);
  EXPECT_TRUE(matched) << result.err;
  EXPECT_FALSE(FileExists(dir / "out.bgr"));
}

}  // namespace
}  // namespace talvirex::test
