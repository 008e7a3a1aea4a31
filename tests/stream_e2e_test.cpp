// End to end: standard streams and destinations as other programs may leave
// them: non-blocking pipes, input that arrives late, and a FIFO whose reader
// leaves early.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expected_output.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

// Only against a hang: every run here ends in well under a second.
constexpr int kHangGuardMs = 20000;

// 10,000 progress lines (98,890 bytes) overfill a pipe, and 240,000 bytes of
// pixels a FIFO.
constexpr int kTallRows = 10000;
std::string TallJpeg() { return SmallJpeg(8, kTallRows); }

TEST(NonBlockingStreamTest, StandardOutputWithALateReaderGetsEveryByte) {
  if (!ToolIsNative()) GTEST_SKIP() << "a non-blocking descriptor is a POSIX case";
  TempDir dir;
  WriteFileText(dir / "tall.jpg", TallJpeg());
  ToolRun run = RunIn(dir, {"tall.jpg", "out.bgr"});
  run.stdout_setup = StreamSetup::NonBlockingPipe;
  run.time_limit_ms = kHangGuardMs;
  const ToolResult result = RunTool(run);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out == kBanner + ProgressAndPrompt(kTallRows))
      << result.out.size() << " bytes on standard output";
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "tall.jpg"))
      << "pixels differ from djpeg's";
}

// The wait for ENTER ends at an LF or the end of input, not before: not at a
// lone CR, and not at a read that finds a non-blocking pipe empty.
TEST(WaitForEnterTest, WaitLastsUntilTheLineEnds) {
  TempDir dir;
  WriteFileText(dir / "photo.jpg", SmallJpeg());
  const std::string converted = kBanner + ProgressAndPrompt(3);
  const struct {
    const char* name;
    StreamSetup input;
    std::vector<InputPiece> pieces;
    std::vector<std::string> arguments;
    const std::string& out;
  } cases[] = {
      {"lone CR, LF later", StreamSetup::PipeFedLater, {{"\r", 0}, {"\n", 300}}, {}, kUsage},
      {"text and CR, LF later", StreamSetup::PipeFedLater, {{"typed\r", 0}, {"\n", 300}}, {},
       kUsage},
      {"lone CR after a conversion, LF later", StreamSetup::PipeFedLater,
       {{"\r", 0}, {"\n", 300}}, {"photo.jpg", "out.bgr"}, converted},
      {"non-blocking empty pipe, line later", StreamSetup::NonBlockingPipe, {{"\n", 300}}, {},
       kUsage},
      {"non-blocking, lone CR, LF later", StreamSetup::NonBlockingPipe,
       {{"\r", 0}, {"\n", 300}}, {"photo.jpg", "out.bgr"}, converted},
  };
  for (const auto& c : cases) {
    if (c.input == StreamSetup::NonBlockingPipe && !ToolIsNative()) continue;  // POSIX only
    ToolRun run = RunIn(dir, c.arguments);
    run.stdin_setup = c.input;
    run.input_pieces = c.pieces;
    run.time_limit_ms = kHangGuardMs;
    const ToolResult result = RunTool(run);
    EXPECT_FALSE(result.ended_before_input) << c.name << ": the tool did not wait for the LF";
    EXPECT_FALSE(result.timed_out) << c.name;
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
  }
}

// Node.js and systemd hand their children sockets for standard streams: a
// socket is a stream like a pipe, and the console and the file are those of
// a run on pipes.
TEST(SocketStreamTest, SocketsCarryWhatPipesCarry) {
  TempDir dir;
  constexpr int kRows = 1000;  // 8,890 bytes of progress text: many hand-overs
  WriteFileText(dir / "tall.jpg", SmallJpeg(8, kRows));
  const std::string pixels = OraclePixels(dir / "tall.jpg");
  const struct {
    const char* name;
    StreamSetup output;
    StreamSetup input;
    std::vector<std::string> arguments;
  } cases[] = {
      {"output on a socket", StreamSetup::Socket, StreamSetup::File, {"tall.jpg", "out.bgr"}},
      {"input on a socket", StreamSetup::Pipe, StreamSetup::Socket, {"tall.jpg", "out.bgr"}},
      {"both on sockets", StreamSetup::Socket, StreamSetup::Socket, {"tall.jpg", "out.bgr"}},
      {"usage, both on sockets", StreamSetup::Socket, StreamSetup::Socket, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool converts = !c.arguments.empty();
    // The same run on pipes: standard output a pipe, standard input one too.
    ToolRun on_pipes = RunIn(dir, c.arguments);
    on_pipes.stdout_setup = StreamSetup::Pipe;
    on_pipes.stdin_setup = StreamSetup::PipeFedLater;
    on_pipes.input_pieces = {{"typed\r\n", 0}};
    on_pipes.time_limit_ms = kHangGuardMs;
    const ToolResult want = RunTool(on_pipes);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_TRUE(want.out == (converts ? kBanner + ProgressAndPrompt(kRows) : kUsage));
    const std::string want_file = converts ? FileText(dir / "out.bgr") : "";
    ASSERT_TRUE(!converts || want_file == pixels) << "pixels differ from djpeg's";
    std::remove((dir / "out.bgr").c_str());

    ToolRun run = RunIn(dir, c.arguments, "typed\r\n");
    run.stdout_setup = c.output;
    run.stdin_setup = c.input;
    run.time_limit_ms = kHangGuardMs;
    const ToolResult result = RunTool(run);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == want.out) << result.out.size() << " bytes on standard output";
    if (converts)
      EXPECT_TRUE(FileExists(dir / "out.bgr") && FileText(dir / "out.bgr") == want_file)
          << "no out.bgr, or not the pipes' one";
    else
      EXPECT_FALSE(FileExists(dir / "out.bgr"));
    std::remove((dir / "out.bgr").c_str());
  }
}

TEST(FifoDestinationTest, ReaderThatLeavesEndsTheRunWithBrokenPipe) {
  if (!ToolIsNative()) GTEST_SKIP() << "a FIFO is a POSIX case";
  TempDir dir;
  WriteFileText(dir / "tall.jpg", TallJpeg());
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);

  // The reader takes the first 1,000 bytes, keeps them in a file and leaves.
  constexpr std::size_t kTaken = 1000;
  const std::string taken_path = dir / "taken";
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    const int in = open(fifo.c_str(), O_RDONLY);
    char taken[kTaken];
    std::size_t have = 0;
    while (in >= 0 && have < kTaken) {
      const ssize_t count = read(in, taken + have, kTaken - have);
      if (count <= 0) break;
      have += static_cast<std::size_t>(count);
    }
    const int out = open(taken_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    _exit(out >= 0 && write(out, taken, have) == static_cast<ssize_t>(have) ? 0 : 1);
  }

  ToolRun run = RunIn(dir, {"tall.jpg", "fifo"});
  run.time_limit_ms = kHangGuardMs;
  const ToolResult result = RunTool(run);
  // A reader still waiting for a writer (the tool never opened the FIFO) is let go.
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) close(release);
  int reader_status = 0;
  waitpid(reader, &reader_status, 0);

  EXPECT_FALSE(result.timed_out) << "the tool still wrote into a FIFO that nobody reads";
  ExpectReport(result, "EInOutError", "I/O error 232.");
  // Progress lines up to the row that failed, and no further.
  const std::string all_rows = kBanner + ProgressLines(kTallRows);
  EXPECT_LT(result.out.size(), all_rows.size());
  EXPECT_EQ(all_rows.substr(0, result.out.size()), result.out);
  EXPECT_EQ(reader_status, 0);
  EXPECT_TRUE(FileText(taken_path) == OraclePixels(dir / "tall.jpg").substr(0, kTaken))
      << "the reader's bytes differ from djpeg's first pixels";
}

}  // namespace
}  // namespace talvirex::test
