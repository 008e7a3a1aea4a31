// Running the real binary for end-to-end tests.
#include "tool_process.h"

#include "jpeg_fixtures.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <time.h>
#include <termios.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace talvirex::test {
namespace fs = std::filesystem;

std::vector<std::string> ToolCommand() {
  std::vector<std::string> command;
  if (const char* tool = std::getenv("TALVIREX_TOOL"); tool && *tool) {
    std::istringstream words(tool);
    for (std::string word; words >> word;) command.push_back(word);
  } else {
    command.push_back(TALVIREX_BINARY);
  }
  return command;
}

std::string ToolModuleName() { return fs::path(ToolCommand().back()).filename().string(); }

bool ToolIsNative() { return ToolCommand().size() == 1; }

std::vector<std::string> CommandWithoutProc(const std::string& preload, std::string program) {
  // The sanitizers' run-time reads /proc itself (the stack's bounds).
  if (kSanitized || !ToolIsNative()) return {};
  static const bool namespaces = std::system("unshare --mount true >/dev/null 2>&1") == 0;
  if (!namespaces) return {};
  return {"unshare", "--mount", "--propagation", "private", "sh", "-c",
          "mount -t tmpfs none /proc || exit 125\n"
          "[ -z \"$0\" ] || export LD_PRELOAD=\"$0\"\n"
          "exec \"$@\"",
          preload, program.empty() ? ToolCommand().front() : program};
}

bool ToolIsWindowsBuild() {
  const std::string name = ToolModuleName();
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

TempDir::TempDir(const std::string& parent) {
  const fs::path folder = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
  std::string pattern = (folder / "talvirex-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Other users must reach it, for the runs under an unprivileged user.
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::all, ignored);
  fs::remove_all(path_, ignored);
}

std::string FileText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFileText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

namespace {

[[noreturn]] void ChildFails(const char* what) {
  const std::string text = std::string("tool_process: ") + what + "\n";
  if (write(2, text.data(), text.size()) < 0) {
  }
  _exit(127);
}

void Move(int from, int to) {
  if (from == to) return;
  if (dup2(from, to) < 0) ChildFails("dup2");
  close(from);
}

// The tool run as another user must reach its program: a clone may sit in
// a folder only its owner can enter. A copy under the temporary folder, with
// the same file name (the failure report names it), is open to everyone.
class ReachableProgram {
 public:
  explicit ReachableProgram(std::vector<std::string>& command) {
    const fs::path program = command.back();
    if (program.filename() == program) return;  // found on PATH
    const fs::path copy = fs::path(folder_.path()) / program.filename();
    fs::copy_file(program, copy);
    chmod(folder_.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
    command.back() = copy.string();
  }

 private:
  TempDir folder_;
};

// Milliseconds since some fixed point.
long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void SleepMs(long long ms) {
  if (ms > 0) usleep(static_cast<useconds_t>(ms * 1000));
}

// The child, reaped once it ends, and killed at the time limit.
class Child {
 public:
  Child(pid_t pid, const std::optional<int>& limit_ms)
      : pid_(pid), deadline_(limit_ms ? NowMs() + *limit_ms : -1) {}

  bool Ended() {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  // Kills the child once the time limit has passed; true when it has.
  bool OutOfTime() {
    if (deadline_ < 0 || NowMs() < deadline_) return false;
    if (!killed_ && !Ended()) {
      kill(pid_, SIGKILL);
      killed_ = true;
    }
    return true;
  }
  // Milliseconds to the time limit, -1 without one; for poll.
  int Remaining() const {
    return deadline_ < 0 ? -1 : static_cast<int>(std::max(0LL, deadline_ - NowMs()));
  }
  int Wait() {
    if (deadline_ < 0) {
      while (!ended_ && waitpid(pid_, &status_, 0) != pid_) {
      }
      ended_ = true;
    }
    while (!Ended()) {
      OutOfTime();
      SleepMs(2);
    }
    return status_;
  }
  bool Killed() const { return killed_; }

 private:
  pid_t pid_;
  long long deadline_;
  bool ended_ = false;
  bool killed_ = false;
  int status_ = 0;
};

// Bytes waiting in a pipe (either end), or sent on a socket and not yet taken.
int Pending(int fd) {
  struct stat info;
  const bool socket = fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
  int count = 0;
  return ioctl(fd, socket ? TIOCOUTQ : FIONREAD, &count) == 0 ? count : 0;
}

// Feeds standard input piece by piece; a piece goes only once the tool has
// read everything before it. Returns false when the tool ended first.
bool FeedInput(int fd, const std::vector<InputPiece>& pieces, Child& child) {
  // The tool may end with the pipe still open; that must not kill the test.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  bool fed = true;
  for (const InputPiece& piece : pieces) {
    while (Pending(fd) > 0 && !child.Ended() && !child.OutOfTime()) SleepMs(2);
    SleepMs(piece.delay_ms);
    if (child.Ended() || child.OutOfTime()) {
      fed = false;
      break;
    }
    for (std::size_t done = 0; done < piece.bytes.size();) {
      const ssize_t count = write(fd, piece.bytes.data() + done, piece.bytes.size() - done);
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
  }
  close(fd);
  sigaction(SIGPIPE, &saved, nullptr);
  return fed;
}

// Fills a pipe through its non-blocking write end; returns the count of bytes.
std::size_t FillPipe(int write_end) {
  const std::string filler(4096, 'F');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t count = write(write_end, filler.data(), filler.size());
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  // The last pages may take only whole pages: top up byte by byte.
  while (write(write_end, "F", 1) == 1) ++filled;
  return filled;
}

// A late reader: waits until the pipe is full, stays full, or the tool has ended.
void WaitUntilPipeFull(int fd, Child& child) {
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  int last = -1;
  long long steady_since = NowMs();
  for (;;) {
    const int pending = Pending(fd);
    if (pending >= capacity || child.Ended() || child.OutOfTime()) return;
    if (pending != last) {
      last = pending;
      steady_since = NowMs();
    } else if (pending > 0 && NowMs() - steady_since > 300) {
      return;  // the tool is waiting for room
    }
    SleepMs(2);
  }
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
  TempDir streams;
  const std::string in_path = streams / "stdin";
  const std::string out_path = run.stdout_path.empty() ? streams / "stdout" : run.stdout_path;
  const std::string err_path = streams / "stderr";
  WriteFileText(in_path, run.input);

  std::vector<std::string> command = run.command.empty() ? ToolCommand() : run.command;
  // qemu for a 32-bit guest reserves the guest's whole 4 GiB address space
  // up front (a smaller reserve trips qemu-arm, whose guest needs its top
  // page), and the guest's memory then lies inside it: the limit is raised
  // by that much, and the guest is held to its 4 GiB instead.
  std::optional<long long> memory_limit = run.memory_limit;
  const std::string emulator = fs::path(command.front()).filename().string();
  if (memory_limit && *memory_limit > 0 && (emulator == "qemu-arm" || emulator == "qemu-i386"))
    *memory_limit += 4LL << 30;
  std::optional<ReachableProgram> reachable;
  if (run.user) reachable.emplace(command);
  command.insert(command.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  const bool piped = run.stdout_setup == StreamSetup::Pipe;
  const bool late_reader = run.stdout_setup == StreamSetup::NonBlockingPipe;
  const bool fed = run.stdin_setup == StreamSetup::PipeFedLater ||
                   run.stdin_setup == StreamSetup::NonBlockingPipe ||
                   run.stdin_setup == StreamSetup::SocketFedLater;
  int broken_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  // [0] the tool's end, [1] ours.
  int in_socket[2] = {-1, -1}, out_socket[2] = {-1, -1};
  if (run.stdout_setup == StreamSetup::BrokenPipe) {
    if (pipe(broken_pipe) != 0) throw std::runtime_error("pipe failed");
    // The reader goes before the tool starts: held until after the fork, it
    // could still take the tool's first writes.
    close(broken_pipe[0]);
    broken_pipe[0] = -1;
  }
  if (piped && (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)) throw std::runtime_error("pipe failed");
  if (late_reader && pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (run.stdin_setup == StreamSetup::SocketFedLater) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, in_pipe) != 0)
      throw std::runtime_error("socketpair failed");
  } else if (fed && pipe(in_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (run.stdin_setup == StreamSetup::Socket) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, in_socket) != 0)
      throw std::runtime_error("socketpair failed");
    // Input is small next to a socket's buffer: it is all in before the tool starts.
    for (std::size_t done = 0; done < run.input.size();) {
      const ssize_t count =
          write(in_socket[1], run.input.data() + done, run.input.size() - done);
      if (count <= 0) throw std::runtime_error("write to socket failed");
      done += static_cast<std::size_t>(count);
    }
    shutdown(in_socket[1], SHUT_WR);
  }
  const bool out_socket_used = run.stdout_setup == StreamSetup::Socket;
  if (out_socket_used && socketpair(AF_UNIX, SOCK_STREAM, 0, out_socket) != 0)
    throw std::runtime_error("socketpair failed");
  const auto full = [](StreamSetup setup) {
    return setup == StreamSetup::FullNonBlockingPipe || setup == StreamSetup::FullPipe;
  };
  const bool out_full = full(run.stdout_setup);
  const bool err_full = full(run.stderr_setup);
  // A pipe full before the tool starts: filled through its non-blocking end.
  const auto make_full = [](StreamSetup setup, int ends[2]) {
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    const std::size_t filled = FillPipe(ends[1]);
    if (setup == StreamSetup::FullPipe) fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
    return filled;
  };
  std::size_t filled[2] = {0, 0};  // standard output's and error's filler
  if (out_full) filled[0] = make_full(run.stdout_setup, out_pipe);
  if (err_full) filled[1] = make_full(run.stderr_setup, err_pipe);
  // Set on the tool's ends only, as another program sharing them would.
  if (late_reader) fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
  if (run.stdin_setup == StreamSetup::NonBlockingPipe)
    fcntl(in_pipe[0], F_SETFL, fcntl(in_pipe[0], F_GETFL) | O_NONBLOCK);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Every descriptor is set up at the number it will have, lowest first.
    const int in = fed                                      ? dup(in_pipe[0])
                   : run.stdin_setup == StreamSetup::Socket ? dup(in_socket[0])
                                                            : open(in_path.c_str(), O_RDONLY);
    const int out = run.stdout_setup == StreamSetup::File
                        ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                    : piped || late_reader || out_full ? dup(out_pipe[1])
                    : out_socket_used                  ? dup(out_socket[0])
                                                       : -1;
    const int err = run.stderr_to_stdout ? dup(out)
                    : piped || err_full ? dup(err_pipe[1])
                            : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || (run.stdout_setup == StreamSetup::File && out < 0))
      ChildFails("open");
    const int high_in = fcntl(in, F_DUPFD, 10), high_err = fcntl(err, F_DUPFD, 10);
    const int high_out = out >= 0 ? fcntl(out, F_DUPFD, 10)
                         : broken_pipe[1] >= 0 ? fcntl(broken_pipe[1], F_DUPFD, 10) : -1;
    close(in);
    close(err);
    if (out >= 0) close(out);
    for (int fd : {broken_pipe[0], broken_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0],
                   err_pipe[1], in_pipe[0], in_pipe[1], in_socket[0], in_socket[1],
                   out_socket[0], out_socket[1]})
      if (fd >= 0) close(fd);
    close(0);
    close(1);
    close(2);
    if (run.stdin_setup != StreamSetup::Closed) Move(high_in, 0); else close(high_in);
    if (high_out >= 0) Move(high_out, 1);
    if (run.stderr_setup != StreamSetup::Closed) Move(high_err, 2); else close(high_err);

    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) ChildFails("chdir");
    // A descriptor limit counts from 0: what the test runner left open would
    // take the tool's places.
    if (run.open_files_limit)
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    const std::pair<int, std::optional<long long>> limits[] = {
        {RLIMIT_FSIZE, run.file_size_limit},
        {RLIMIT_AS, memory_limit},
        {RLIMIT_STACK, run.stack_limit},
        {RLIMIT_NOFILE, run.open_files_limit},
    };
    for (const auto& [resource, bytes] : limits) {
      if (!bytes) continue;
      const rlim_t value = *bytes < 0 ? RLIM_INFINITY : static_cast<rlim_t>(*bytes);
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) ChildFails("setrlimit");
    }
    if (run.empty_environment) clearenv();
    for (const auto& [name, value] : run.environment)
      if (setenv(name.c_str(), value.c_str(), 1) != 0) ChildFails("setenv");
    if (run.user && (setgid(*run.user) != 0 || setuid(*run.user) != 0)) ChildFails("setuid");
    if (run.umask) ::umask(static_cast<mode_t>(*run.umask));
    // The tool must meet the default signal dispositions, whatever ours are.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    execvp(argv[0], argv.data());
    ChildFails("exec");
  }
  for (int fd : {broken_pipe[0], broken_pipe[1], out_pipe[1], err_pipe[1], in_pipe[0],
                 in_socket[0], in_socket[1], out_socket[0]})
    if (fd >= 0) close(fd);
  if (out_socket_used) out_pipe[0] = out_socket[1];  // drained like a pipe

  Child tool(child, run.time_limit_ms);
  ToolResult result;
  // Input is fed before any output pipe is read.
  if (fed) result.ended_before_input = !FeedInput(in_pipe[1], run.input_pieces, tool);
  if (late_reader) WaitUntilPipeFull(out_pipe[0], tool);
  if (out_full || err_full) {
    if (run.full_pipe_read_after_ms < 0) {
      tool.Wait();  // a reader that never reads, while the tool runs
    } else {
      const long long start = NowMs();
      while (NowMs() - start < run.full_pipe_read_after_ms && !tool.Ended()) SleepMs(2);
    }
  }
  if (piped || late_reader || out_full || err_full || out_socket_used) {
    // Both pipes are drained together, so neither can fill and stall the tool.
    pollfd readers[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int open_pipes = (readers[0].fd >= 0) + (readers[1].fd >= 0); open_pipes > 0;) {
      if (tool.OutOfTime() && tool.Ended()) break;
      if (poll(readers, 2, tool.Remaining() < 0 ? -1 : std::min(tool.Remaining(), 100) + 1) <= 0)
        continue;
      for (int i = 0; i < 2; ++i) {
        if (readers[i].fd < 0 || !readers[i].revents) continue;
        char chunk[4096];
        const ssize_t count = read(readers[i].fd, chunk, sizeof chunk);
        if (count > 0) {
          sinks[i]->append(chunk, static_cast<std::size_t>(count));
        } else {
          close(readers[i].fd);
          readers[i].fd = -1;
          --open_pipes;
        }
      }
    }
    for (const pollfd& reader : readers)
      if (reader.fd >= 0) close(reader.fd);
  }

  const int wait_status = tool.Wait();
  result.timed_out = tool.Killed();
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  // A path of the caller's is the caller's to read: a device may never end.
  if (run.stdout_setup == StreamSetup::File && run.stdout_path.empty())
    result.out = FileText(out_path);
  if (!run.stderr_to_stdout && !piped && !err_full) result.err = FileText(err_path);
  if (out_full) result.out.erase(0, std::min(filled[0], result.out.size()));
  if (err_full) result.err.erase(0, std::min(filled[1], result.err.size()));
  return result;
}

TerminalResult RunToolOnTerminal(const std::vector<std::string>& arguments,
                                 const std::string& directory, const std::string& prompt) {
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);  // bytes pass as they are: no CR added before LF
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
  int input[2];
  if (pipe(input) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> command = ToolCommand();
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    setsid();
    Move(input[0], 0);
    close(input[1]);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    close(master);
    if (!directory.empty() && chdir(directory.c_str()) != 0) ChildFails("chdir");
    execvp(argv[0], argv.data());
    ChildFails("exec");
  }
  close(slave);
  close(input[0]);

  TerminalResult result;
  bool entered = false;
  for (;;) {
    const bool prompt_shown = !entered && result.out.find(prompt) != std::string::npos;
    pollfd reader{master, POLLIN, 0};
    if (prompt_shown || (!entered && poll(&reader, 1, 10000) == 0)) {
      result.prompt_before_enter = prompt_shown;
      if (write(input[1], "\n", 1) != 1) break;
      close(input[1]);
      entered = true;
      continue;
    }
    char chunk[4096];
    const ssize_t count = read(master, chunk, sizeof chunk);
    if (count <= 0) break;  // the terminal closes when the tool has ended
    result.out.append(chunk, static_cast<std::size_t>(count));
  }
  if (!entered) close(input[1]);
  close(master);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  return result;
}

}  // namespace talvirex::test
