// pipe_source <file> <program> <destination>: runs <program> with a named
// pipe as its source and <destination> as its destination, writes the file's
// bytes into the pipe and closes it, then waits for the program and exits
// with its status. The program inherits the standard handles.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

int Fail(const char* what) {
  std::cerr << "pipe_source: " << what << " failed with " << GetLastError() << "\n";
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pipe_source <file> <program> <destination>\n";
    return 125;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file) return Fail("reading the file");

  const std::string name = "\\\\.\\pipe\\talvirex-source-" + std::to_string(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return Fail("CreateNamedPipeA");

  std::string line = std::string("\"") + argv[2] + "\" " + name + " \"" + argv[3] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(argv[2], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return Fail("CreateProcessA");

  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
    return Fail("ConnectNamedPipe");
  // Small writes, so the reader meets many partial reads.
  for (std::size_t at = 0; at < bytes.size();) {
    const DWORD size = static_cast<DWORD>(bytes.size() - at < 1000 ? bytes.size() - at : 1000);
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data() + at, size, &written, nullptr)) return Fail("WriteFile");
    at += written;
  }
  FlushFileBuffers(pipe);
  // The reader then meets a broken pipe: the end of the source.
  CloseHandle(pipe);

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
