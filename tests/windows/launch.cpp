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
//
// Wine builds a command line from Unix arguments by its own quoting rules and
// in its own encoding, so an exact line can reach a program only this way; a
// missing standard handle and a Win32 pipe have no Unix form.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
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

}  // namespace

int main(int argc, char** argv) {
  bool ansi = false, no_input = false, no_output = false, reader_gone = false;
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
    else
      break;
  }
  if (argc - next != 2) {
    std::cerr << "usage: launch [-ansi] [-no-input] [-no-output] [-output-reader-gone] "
                 "[-input-pipe <file>] <program> <command-line file>\n";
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
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
