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
};

struct ToolRun {
  std::vector<std::string> command;    // the program and its first words; else ToolCommand()
  std::vector<std::string> arguments;  // after the program's name
  std::string input;                   // standard input's bytes
  StreamSetup stdin_setup = StreamSetup::File;
  StreamSetup stdout_setup = StreamSetup::File;
  std::string stdout_path;        // standard output to this file (else a temporary one)
  bool stderr_to_stdout = false;  // both streams to the same file
  std::string directory;          // working directory, else the current one
  std::optional<long long> file_size_limit;  // bytes (RLIMIT_FSIZE)
  std::optional<long long> memory_limit;     // bytes (RLIMIT_AS)
  std::optional<unsigned> user;              // run as this user id (needs root)
  std::vector<std::pair<std::string, std::string>> environment;  // set for the tool only
  // Guards against a hang: past this, the tool is killed and the run counts as timed out.
  std::optional<int> time_limit_seconds;
};

struct ToolResult {
  int status = -1;  // exit status; -1 when a signal ended the process
  int signal = 0;
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at the run's time limit
};

// The tool's command: $TALVIREX_TOOL split at blanks (for instance
// "wine64 /path/talvirex.exe"), else the binary this test was built with.
std::vector<std::string> ToolCommand();
// The file name the failure report gives for the tool's module.
std::string ToolModuleName();
// True when the tool runs natively, so system-specific cases apply.
bool ToolIsNative();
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

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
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
