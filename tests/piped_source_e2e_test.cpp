// End to end: sources without a size (a pipe, a FIFO, a socket, standard
// input) are read to their end and convert exactly like the same JPEG read
// from a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_output.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

// A run of a shell script in dir, with the tool's command as "$@".
ToolRun ShellRun(const TempDir& dir, const std::string& script) {
  ToolRun run;
  run.command = {"/bin/sh", "-c", script, "sh"};
  for (const std::string& word : ToolCommand()) run.command.push_back(word);
  run.directory = dir.path();
  return run;
}

constexpr int kWidth = 40;
constexpr int kHeight = 30;

struct PipedCase {
  const char* name;
  const char* script;      // feeds source.bin to the tool
  bool names_a_descriptor;  // /dev/stdin, /dev/fd/N: POSIX names, not Windows ones
  // Standard input is a socket pair fed with source.bin, as Node.js and
  // systemd socket services give it; Linux can't open a socket again by name.
  bool socket_input = false;
};

// Where the source comes from. Standard input as the source leaves nothing
// for the wait for ENTER: it meets the end of input and the run ends.
const PipedCase kPipedCases[] = {
    {"standard input", R"(cat source.bin | "$@" /dev/stdin out.bgr)", true},
    {"pipe on another descriptor", R"(cat source.bin | "$@" /dev/fd/3 out.bgr 3<&0 </dev/null)",
     true},
    // The writer's time limit only guards against a tool that never opens the FIFO.
    {"FIFO", R"(mkfifo fifo && { timeout 60 sh -c 'cat source.bin >fifo' & }
                "$@" fifo out.bgr </dev/null)",
     false},
    {"socket as standard input", R"("$@" /dev/stdin out.bgr)", true, true},
    {"socket on another descriptor", R"("$@" /dev/fd/3 out.bgr 3<&0 </dev/null)", true, true},
    {"socket through /proc", R"("$@" /proc/self/fd/0 out.bgr)", true, true},
};

TEST(PipedSourceTest, ConvertsLikeTheSameJpegFromAFile) {
  // The trailing bytes after the end-of-image marker, which decoding ignores,
  // make the source span many reads and several of the reader's pieces.
  const std::string jpeg = SmallJpeg(kWidth, kHeight);
  const std::vector<std::size_t> trailers = {0, 3u << 20};
  for (std::size_t trailer : trailers) {
    TempDir dir;
    WriteFileText(dir / "photo.jpg", jpeg);
    const std::string source = jpeg + std::string(trailer, '\x5a');
    WriteFileText(dir / "source.bin", source);

    const ToolResult from_file = RunTool(RunIn(dir, {"source.bin", "file.bgr"}));
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const std::string want = FileText(dir / "file.bgr");
    ASSERT_EQ(want, OraclePixels(dir / "photo.jpg"));

    for (const PipedCase& c : kPipedCases) {
      // Under Wine the server opens files: a descriptor's name is its own.
      if (c.names_a_descriptor && ToolIsWindowsBuild()) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(source.size()) + " bytes");
      std::remove((dir / "out.bgr").c_str());
      std::remove((dir / "fifo").c_str());
      ToolRun run = ShellRun(dir, c.script);
      if (c.socket_input) {
        run.stdin_setup = StreamSetup::SocketFedLater;
        run.input_pieces = {{source, 0}};
      }
      const ToolResult result = RunTool(run);
      EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(kHeight));
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(FileText(dir / "out.bgr") == want) << "pixels differ from the file's";
    }
  }
}

// A photograph of several hundred KiB written in small pieces with pauses
// between them, as a slow producer writes: each read of the tool finds one
// piece, and the source is whole only at the writer's end.
TEST(PipedSourceTest, LargeJpegWrittenSlowlyIsReadToItsEnd) {
  constexpr int kLargeHeight = 1200;
  TempDir dir;
  const std::string jpeg = SmallJpeg(1600, kLargeHeight);
  ASSERT_GE(jpeg.size(), 256u << 10) << "the source must span many of the reader's pieces";
  WriteFileText(dir / "source.bin", jpeg);
  const ToolResult from_file = RunTool(RunIn(dir, {"source.bin", "file.bgr"}));
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  const std::string want = FileText(dir / "file.bgr");
  ASSERT_TRUE(want == OraclePixels(dir / "source.bin")) << "pixels differ from djpeg's";

  // 16 KiB at a time: far less than the reader asks for in one call.
  WriteFileText(dir / "slow.sh", R"(
    blocks=$(( ($(wc -c <source.bin) + 16383) / 16384 ))
    while [ "$blocks" -gt 0 ]; do
      dd bs=16384 count=1 status=none && sleep 0.002 || exit 1
      blocks=$((blocks - 1))
    done <source.bin)");
  const PipedCase cases[] = {
      {"standard input", R"(sh slow.sh | "$@" /dev/stdin out.bgr)", true},
      {"FIFO", R"(mkfifo fifo && { timeout 60 sh -c 'sh slow.sh >fifo' & }
                  "$@" fifo out.bgr </dev/null)",
       false},
  };
  for (const PipedCase& c : cases) {
    if (c.names_a_descriptor && !ToolIsNative()) continue;
    SCOPED_TRACE(c.name);
    std::remove((dir / "out.bgr").c_str());
    const ToolResult result = RunTool(ShellRun(dir, c.script));
    EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(kLargeHeight));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(FileExists(dir / "out.bgr") && FileText(dir / "out.bgr") == want)
        << "no out.bgr, or pixels that differ from the file's";
  }
}

// The first program named node on PATH; empty when there is none.
std::string NodeProgram() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/node";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// The real client: Node.js gives a child's piped standard streams as socket
// pairs, and the JPEG arrives on standard input (tests/spawn_from_node.js).
TEST(PipedSourceTest, NodeJsChildReadsItsStandardInput) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "/dev/stdin is a POSIX name";
  const std::string node = NodeProgram();
  if (node.empty()) GTEST_SKIP() << "no node on PATH (Debian's nodejs)";
  TempDir dir;
  const std::string jpeg = SmallJpeg(kWidth, kHeight);
  WriteFileText(dir / "photo.jpg", jpeg);
  WriteFileText(dir / "source.bin", jpeg + std::string(1u << 20, '\x5a'));  // many reads
  WriteFileText(dir / "want.bgr", OraclePixels(dir / "photo.jpg"));
  ToolRun run;
  run.command = {node, TALVIREX_NODE_SCRIPT, "source.bin", "want.bgr", "out.bgr"};
  for (const std::string& word : ToolCommand()) run.command.push_back(word);
  run.directory = dir.path();
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(kHeight));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "photo.jpg"))
      << "pixels differ from djpeg's";
}

// A character device has a size (none): it is taken as an empty source, never
// read without end.
TEST(PipedSourceTest, CharacterDeviceKeepsTheSizeRule) {
  if (!ToolIsNative()) GTEST_SKIP() << "POSIX devices";
  for (const std::string device : {"/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(device);
    TempDir dir;
    const ToolResult result = RunTool(RunIn(dir, {device, "out.bgr"}));
    EXPECT_EQ(result.out, kBanner);
    ExpectReport(result, "EJPEG", "JPEG error #42.");
    EXPECT_FALSE(FileExists(dir / "out.bgr"));
  }
}

// A regular file named as standard input is still read by its size.
TEST(PipedSourceTest, RegularFileAsStandardInputKeepsTheSizeRule) {
  if (!ToolIsNative()) GTEST_SKIP() << "a POSIX name of a descriptor";
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg(kWidth, kHeight));
  const ToolResult result = RunTool(ShellRun(dir, R"("$@" /dev/stdin out.bgr <photo.jpg)"));
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(kHeight));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "photo.jpg"));
}

// The name Wine gives a Unix path: drive Z: is the root.
std::string WindowsPath(const std::string& path) {
  std::string name = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// Windows: a named pipe as the source, whose writer closes it at the end, so
// the last read meets a broken pipe (tests/windows/pipe_source.cpp).
TEST(PipedSourceTest, WindowsNamedPipeConvertsLikeTheFile) {
  const char* helpers = std::getenv("TALVIREX_WINDOWS_HELPERS");
  if (ToolIsNative() || !helpers || !*helpers)
    GTEST_SKIP() << "needs talvirex.exe under Wine and TALVIREX_WINDOWS_HELPERS";
  TempDir dir;
  const std::string jpeg = SmallJpeg(kWidth, kHeight);
  WriteFileText(dir / "photo.jpg", jpeg);
  WriteFileText(dir / "source.bin", jpeg + std::string(300000, '\x5a'));
  ToolRun run;
  run.command = ToolCommand();
  const std::string tool = run.command.back();
  run.command.back() = std::string(helpers) + "/pipe_source.exe";
  run.arguments = {WindowsPath(dir / "source.bin"), WindowsPath(tool), "out.bgr"};
  run.directory = dir.path();
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(kHeight));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "photo.jpg"));
}

TEST(PipedSourceTest, PipeLargerThanMemoryIsALoadFailure) {
  if (!ToolIsNative()) GTEST_SKIP() << "a POSIX resource limit";
  if (kSanitized) GTEST_SKIP() << "a sanitized binary needs more address space than any limit";
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg(kWidth, kHeight));
  ToolRun run = ShellRun(dir, R"({ cat photo.jpg; head -c 2147483648 /dev/zero; } |
                                 "$@" /dev/stdin out.bgr)");
  run.memory_limit = 128LL << 20;
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.out, kReadError);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(FileExists(dir / "out.bgr"));
}

}  // namespace
}  // namespace talvirex::test
