// launch [-no-input] [-no-output] <program> <file>: starts program with the
// file's bytes as its exact command line, on this process's standard handles
// (or none for the streams named), and exits with its exit status.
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
#include <string>

namespace {
constexpr int kLaunchFailed = 125;
}

int main(int argc, char** argv) {
  bool no_input = false, no_output = false;
  int next = 1;
  for (; next < argc && argv[next][0] == '-'; ++next) {
    if (std::strcmp(argv[next], "-no-input") == 0)
      no_input = true;
    else if (std::strcmp(argv[next], "-no-output") == 0)
      no_output = true;
    else
      break;
  }
  if (argc - next != 2) {
    std::cerr << "usage: launch [-no-input] [-no-output] <program> <command-line file>\n";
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

  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::cerr << "launch: CreateProcessA failed with " << GetLastError() << "\n";
    return kLaunchFailed;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
