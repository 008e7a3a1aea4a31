// launch [flags] <program> <file>: starts program with the file's text as its
// exact command line, on this process's standard handles unless a flag says
// otherwise, and exits with its exit status.
//   -ansi                 the file's bytes as an ANSI command line
//                         (CreateProcessA); else the file is UTF-8 and the
//                         line goes as UTF-16 (CreateProcessW)
//   -no-input, -no-output the program gets no such standard handle
//   -output-reader-gone   standard output is a pipe whose reader has closed
//   -input-pipe <file>    standard input is a pipe holding the file's bytes,
//                         whose writer closes once they are in
//   -nowait-input, -nowait-output  the stream is a pipe in no-wait mode,
//                         fed or read late (see NoWaitPipe)
//   -full-nowait-error, -full-nowait-error-unread  standard error is a pipe in
//                         no-wait mode, full from the start, read late or
//                         only once the program has ended (see FullNoWaitPipe)
//
// Wine builds a command line from Unix arguments by its own quoting rules and
// in its own encoding, so an exact line can reach a program only this way; a
// missing standard handle and a Win32 pipe have no Unix form.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kLaunchFailed = 125;

std::optional<std::string> ReadWhole(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::wstring Wide(const std::string& text, UINT code_page) {
  if (text.empty()) return std::wstring();
  const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
  const int size = MultiByteToWideChar(code_page, flags, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (size > 0)
    MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

int Fail(const char* what) {
  std::cerr << "launch: " << what << " failed with " << GetLastError() << "\n";
  return kLaunchFailed;
}

// An anonymous pipe; only the end handed to the program is inheritable.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

bool MakePipe(Pipe& pipe, bool program_reads) {
  if (!CreatePipe(&pipe.read, &pipe.write, nullptr, 0)) return false;
  return SetHandleInformation(program_reads ? pipe.read : pipe.write, HANDLE_FLAG_INHERIT,
                              HANDLE_FLAG_INHERIT) != 0;
}

// A pipe in no-wait mode on the program's side, as another program sharing
// it may leave it: writes take what fits (possibly nothing) and reads of an
// empty pipe fail with ERROR_NO_DATA. For output, this process reads only
// once the program has filled the pipe (nothing more comes for 300 ms) or has
// ended, then passes everything on to its own standard output. For input, it
// passes its own standard input on only after 300 ms.
class NoWaitPipe {
 public:
  explicit NoWaitPipe(bool program_reads) : program_reads_(program_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 4096)) return;
    program_end_ = program_reads ? read : write;
    own_end_ = program_reads ? write : read;
    SetHandleInformation(own_end_, HANDLE_FLAG_INHERIT, 0);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    ok_ = SetNamedPipeHandleState(program_end_, &mode, nullptr, nullptr) != 0;
  }
  bool Ok() const { return ok_; }
  HANDLE ProgramEnd() const { return program_end_; }
  // Once the program runs: the program's end is its own now.
  void Serve(HANDLE process) {
    CloseHandle(program_end_);
    char chunk[4096];
    DWORD count = 0;
    if (program_reads_) {
      Sleep(kLateMs);
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &count, nullptr) &&
             count > 0 && WriteFile(own_end_, chunk, count, &count, nullptr)) {
      }
    } else {
      for (DWORD last = ~DWORD{0}, waiting = 0;
           waiting < kLateMs && WaitForSingleObject(process, 10) == WAIT_TIMEOUT; waiting += 10) {
        DWORD available = 0;
        PeekNamedPipe(own_end_, nullptr, 0, nullptr, &available, nullptr);
        if (available != last) waiting = 0;
        last = available;
      }
      while (ReadFile(own_end_, chunk, sizeof chunk, &count, nullptr) && count > 0 &&
             WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), chunk, count, &count, nullptr)) {
      }
    }
    CloseHandle(own_end_);
  }

 private:
  static constexpr DWORD kLateMs = 300;
  bool program_reads_;
  bool ok_ = false;
  HANDLE program_end_ = nullptr;
  HANDLE own_end_ = nullptr;
};

// Standard error as a pipe in no-wait mode that is already full when the
// program starts, so that its writes take nothing until this process reads:
// after 300 ms, or only once the program has ended. What it reads, less its
// own filling, goes to this process's standard error.
class FullNoWaitPipe {
 public:
  explicit FullNoWaitPipe(bool read_late) : read_late_(read_late) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&own_end_, &program_end_, &inherit, 4096)) return;
    SetHandleInformation(own_end_, HANDLE_FLAG_INHERIT, 0);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(program_end_, &mode, nullptr, nullptr)) return;
    const std::string filler(512, 'F');
    for (DWORD count = 1; count > 0; filled_ += count)
      if (!WriteFile(program_end_, filler.data(), static_cast<DWORD>(filler.size()), &count,
                     nullptr))
        return;
    ok_ = filled_ > 0;
  }
  bool Ok() const { return ok_; }
  HANDLE ProgramEnd() const { return program_end_; }
  void Serve(HANDLE process) {
    CloseHandle(program_end_);
    WaitForSingleObject(process, read_late_ ? kLateMs : INFINITE);
    std::string text;
    char chunk[4096];
    for (DWORD count = 0; ReadFile(own_end_, chunk, sizeof chunk, &count, nullptr) && count > 0;)
      text.append(chunk, count);
    CloseHandle(own_end_);
    text.erase(0, std::min<std::size_t>(filled_, text.size()));
    DWORD written = 0;
    if (!text.empty())
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                &written, nullptr);
  }

 private:
  static constexpr DWORD kLateMs = 300;
  bool read_late_;
  bool ok_ = false;
  std::size_t filled_ = 0;
  HANDLE program_end_ = nullptr;
  HANDLE own_end_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  bool ansi = false, no_input = false, no_output = false, reader_gone = false;
  bool nowait_input = false, nowait_output = false;
  bool full_error = false, full_error_unread = false;
  const char* input_file = nullptr;
  int next = 1;
  for (; next < argc && argv[next][0] == '-'; ++next) {
    if (std::strcmp(argv[next], "-ansi") == 0)
      ansi = true;
    else if (std::strcmp(argv[next], "-no-input") == 0)
      no_input = true;
    else if (std::strcmp(argv[next], "-no-output") == 0)
      no_output = true;
    else if (std::strcmp(argv[next], "-output-reader-gone") == 0)
      reader_gone = true;
    else if (std::strcmp(argv[next], "-input-pipe") == 0 && next + 1 < argc)
      input_file = argv[++next];
    else if (std::strcmp(argv[next], "-nowait-input") == 0)
      nowait_input = true;
    else if (std::strcmp(argv[next], "-nowait-output") == 0)
      nowait_output = true;
    else if (std::strcmp(argv[next], "-full-nowait-error") == 0)
      full_error = true;
    else if (std::strcmp(argv[next], "-full-nowait-error-unread") == 0)
      full_error_unread = true;
    else
      break;
  }
  if (argc - next != 2) {
    std::cerr << "usage: launch [-ansi] [-no-input] [-no-output] [-output-reader-gone] "
                 "[-input-pipe <file>] [-nowait-input] [-nowait-output] "
                 "[-full-nowait-error] [-full-nowait-error-unread] "
                 "<program> <command-line file>\n";
    return kLaunchFailed;
  }
  const std::string program = argv[next];
  const std::optional<std::string> line = ReadWhole(argv[next + 1]);
  if (!line) {
    std::cerr << "launch: cannot read " << argv[next + 1] << "\n";
    return kLaunchFailed;
  }

  HANDLE streams[3] = {};
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if ((i == 0 && no_input) || (i == 1 && no_output)) continue;  // stays null
    streams[i] = GetStdHandle(ids[i]);
    SetHandleInformation(streams[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  if (reader_gone) {
    Pipe pipe;
    if (!MakePipe(pipe, false)) return Fail("CreatePipe");
    CloseHandle(pipe.read);
    streams[1] = pipe.write;
  }
  if (input_file) {
    const std::optional<std::string> bytes = ReadWhole(input_file);
    if (!bytes) {
      std::cerr << "launch: cannot read " << input_file << "\n";
      return kLaunchFailed;
    }
    Pipe pipe;
    if (!MakePipe(pipe, true)) return Fail("CreatePipe");
    DWORD written = 0;
    if (!bytes->empty() && (!WriteFile(pipe.write, bytes->data(),
                                       static_cast<DWORD>(bytes->size()), &written, nullptr) ||
                            written != bytes->size()))
      return Fail("WriteFile");
    CloseHandle(pipe.write);
    streams[0] = pipe.read;
  }

  std::unique_ptr<NoWaitPipe> nowait;
  if (nowait_input || nowait_output) {
    nowait = std::make_unique<NoWaitPipe>(nowait_input);
    if (!nowait->Ok()) return Fail("SetNamedPipeHandleState");
    streams[nowait_input ? 0 : 1] = nowait->ProgramEnd();
  }

  std::unique_ptr<FullNoWaitPipe> full;
  if (full_error || full_error_unread) {
    full = std::make_unique<FullNoWaitPipe>(full_error);
    if (!full->Ok()) return Fail("a full no-wait pipe");
    streams[2] = full->ProgramEnd();
  }

  PROCESS_INFORMATION process{};
  BOOL started;
  if (ansi) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams[0];
    startup.hStdOutput = streams[1];
    startup.hStdError = streams[2];
    std::string command = *line;
    started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process);
  } else {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams[0];
    startup.hStdOutput = streams[1];
    startup.hStdError = streams[2];
    std::wstring command = Wide(*line, CP_UTF8);
    if (command.empty() && !line->empty()) return Fail("MultiByteToWideChar");
    started = CreateProcessW(Wide(program, CP_ACP).c_str(), command.data(), nullptr, nullptr,
                             TRUE, 0, nullptr, nullptr, &startup, &process);
  }
  if (!started) return Fail(ansi ? "CreateProcessA" : "CreateProcessW");
  // The program holds its own copies now; ours must not keep a pipe open.
  if (reader_gone) CloseHandle(streams[1]);
  if (input_file) CloseHandle(streams[0]);
  if (nowait) nowait->Serve(process.hProcess);
  if (full) full->Serve(process.hProcess);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
