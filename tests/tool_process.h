// Runs the real talvirex binary with chosen standard streams and limits, and
// collects exactly what it wrote.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvirex::test {

enum class StreamSetup {
  File,        // standard input from `input`; standard output to a file read back
  Closed,      // the descriptor is closed before the tool starts
  Pipe,        // standard output and error: pipes read until they close
  BrokenPipe,  // standard output: a pipe whose reader has gone
  // Streams as another program may leave them (see ToolRun::input_pieces):
  // standard input, a pipe fed piece by piece; standard output, a
  // non-blocking pipe whose reader starts only once the pipe is full (or
  // the tool has ended).
  PipeFedLater,
  NonBlockingPipe,
  // One end of a socketpair(), as Node.js and systemd hand out: standard
  // input holds `input` and is then shut for writing; standard output is
  // read until the tool ends.
  Socket,
  // Standard input: one end of a socketpair() fed like PipeFedLater.
  SocketFedLater,
  // Standard output or error: a non-blocking pipe already full when the tool
  // starts, read from ToolRun::full_pipe_read_after_ms on (see there); or
  // the same pipe left blocking.
  FullNonBlockingPipe,
  FullPipe,
};

// A piece of standard input for StreamSetup::PipeFedLater and NonBlockingPipe:
// written once the pieces before it have been read and delay_ms have passed.
struct InputPiece {
  std::string bytes;
  int delay_ms = 0;
};

struct ToolRun {
  std::vector<std::string> command;    // the program and its first words; else ToolCommand()
  std::vector<std::string> arguments;  // after the program's name
  std::string input;                   // standard input's bytes
  StreamSetup stdin_setup = StreamSetup::File;
  StreamSetup stdout_setup = StreamSetup::File;
  StreamSetup stderr_setup = StreamSetup::File;  // File, Closed, FullNonBlockingPipe or FullPipe
  // For FullNonBlockingPipe and FullPipe: when its reader starts reading, in milliseconds
  // after the start; never while the tool runs when negative. What the pipe
  // was filled with is not part of the result.
  int full_pipe_read_after_ms = 0;
  // Standard output to this file, which is not read back (else a temporary
  // one, read into out).
  std::string stdout_path;
  bool stderr_to_stdout = false;  // both streams to the same file
  std::string directory;          // working directory, else the current one
  std::optional<long long> file_size_limit;  // bytes (RLIMIT_FSIZE); negative: none
  std::optional<long long> memory_limit;     // bytes (RLIMIT_AS); negative: none
  std::optional<long long> stack_limit;      // bytes (RLIMIT_STACK); negative: none
  std::optional<long long> open_files_limit;  // descriptors (RLIMIT_NOFILE)
  std::optional<unsigned> user;              // run as this user id (needs root)
  std::optional<unsigned> umask;             // the tool's file mode creation mask
  std::vector<std::pair<std::string, std::string>> environment;  // set for the tool only
  bool empty_environment = false;  // the tool inherits none of ours, only `environment`
  // Standard input a pipe fed with these pieces in turn, then closed; for
  // stdin_setup PipeFedLater, SocketFedLater, or NonBlockingPipe (the tool's end
  // non-blocking).
  std::vector<InputPiece> input_pieces;
  // The tool is killed after this long: a hang fails the test instead of blocking it.
  std::optional<int> time_limit_ms;
};

struct ToolResult {
  int status = -1;  // exit status; -1 when a signal ended the process
  int signal = 0;
  std::string out;
  std::string err;
  bool ended_before_input = false;  // ended before the last input piece was written
  bool timed_out = false;           // killed at the time limit
};

// The tool's command: $TALVIREX_TOOL split at blanks (for instance
// "wine64 /path/talvirex.exe"), else the binary this test was built with.
std::vector<std::string> ToolCommand();
// The file name the failure report gives for the tool's module.
std::string ToolModuleName();
// True when the tool runs natively, so system-specific cases apply.
bool ToolIsNative();
// A native program's command (by default the tool's) run in a mount
// namespace of its own whose /proc is an empty file system, as in a
// container or a chroot without /proc, with preload (if any) as LD_PRELOAD
// for the program alone; empty when the system makes no such namespace here
// (it needs root), the tool is not native, or the sanitizers' run-time,
// which reads /proc, is in it.
std::vector<std::string> CommandWithoutProc(const std::string& preload = "",
                                            std::string program = "");

// True when this suite was built with the sanitizers (TALVIREX_SANITIZE), and
// so the tool it runs: their shadow memory rules out address-space limits.
#ifdef TALVIREX_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
// True when the tool is the Windows build (talvirex.exe, under Wine); else
// it is a POSIX build, run natively or under qemu-aarch64 (the ARM64 build),
// and the POSIX cases apply.
bool ToolIsWindowsBuild();

ToolResult RunTool(const ToolRun& run);

// Runs the tool with standard output on a pseudo-terminal in raw mode and
// standard input on a pipe that receives a line end only once `prompt` has
// shown on the terminal (or after a few seconds without it).
struct TerminalResult {
  bool prompt_before_enter = false;
  std::string out;
  int status = -1;
};
TerminalResult RunToolOnTerminal(const std::vector<std::string>& arguments,
                                 const std::string& directory, const std::string& prompt);

// A fresh folder under parent (else the system's temporary folder), removed
// with its contents.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file's bytes as a string, for comparing with what the tool wrote.
std::string FileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

}  // namespace talvirex::test
