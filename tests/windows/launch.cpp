// launch [-no-input] [-no-output] [-nowait-input] [-nowait-output] <program> <file>:
// starts program with the file's bytes as its exact command line, on this
// process's standard handles (or none for the streams named), and exits with
// its exit status. With -nowait-*, the stream is a pipe in no-wait mode
// instead (see NoWaitPipe below).
//
// Wine builds a command line from Unix arguments by its own quoting rules, so
// a line with odd quotes can reach a program only this way; and a program
// started without a standard handle is a Windows case with no Unix form.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

namespace {
constexpr int kLaunchFailed = 125;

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
}  // namespace

int main(int argc, char** argv) {
  bool no_input = false, no_output = false, nowait_input = false, nowait_output = false;
  int next = 1;
  for (; next < argc && argv[next][0] == '-'; ++next) {
    if (std::strcmp(argv[next], "-no-input") == 0)
      no_input = true;
    else if (std::strcmp(argv[next], "-no-output") == 0)
      no_output = true;
    else if (std::strcmp(argv[next], "-nowait-input") == 0)
      nowait_input = true;
    else if (std::strcmp(argv[next], "-nowait-output") == 0)
      nowait_output = true;
    else
      break;
  }
  if (argc - next != 2) {
    std::cerr << "usage: launch [-no-input] [-no-output] [-nowait-input] [-nowait-output] "
                 "<program> <command-line file>\n";
    return kLaunchFailed;
  }
  const char* program = argv[next];
  std::ifstream file(argv[next + 1], std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open()) {
    std::cerr << "launch: cannot read " << argv[next + 1] << "\n";
    return kLaunchFailed;
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const streams[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if ((i == 0 && no_input) || (i == 1 && no_output)) continue;  // stays null
    *streams[i] = GetStdHandle(ids[i]);
    SetHandleInformation(*streams[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  std::unique_ptr<NoWaitPipe> nowait;
  if (nowait_input || nowait_output) {
    nowait = std::make_unique<NoWaitPipe>(nowait_input);
    if (!nowait->Ok()) {
      std::cerr << "launch: no pipe in no-wait mode (" << GetLastError() << ")\n";
      return kLaunchFailed;
    }
    *(nowait_input ? &startup.hStdInput : &startup.hStdOutput) = nowait->ProgramEnd();
  }

  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::cerr << "launch: CreateProcessA failed with " << GetLastError() << "\n";
    return kLaunchFailed;
  }
  if (nowait) nowait->Serve(process.hProcess);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
