// hold_file exclusive|write <file>: opens an existing file the way another
// program would hold it, writes "held" to standard output, and keeps it open
// until standard input ends.
//   exclusive  reading, shared with no one
//   write      writing, shared for reading and writing
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  const bool exclusive = argc == 3 && std::strcmp(argv[1], "exclusive") == 0;
  if (argc != 3 || (!exclusive && std::strcmp(argv[1], "write") != 0)) {
    std::cerr << "usage: hold_file exclusive|write <file>\n";
    return 125;
  }
  const HANDLE file =
      exclusive ? CreateFileA(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)
                : CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::cerr << "hold_file: CreateFileA failed with " << GetLastError() << "\n";
    return 125;
  }
  std::cout << "held" << std::endl;
  char chunk[256];
  DWORD count = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &count, nullptr) && count) {
  }
  CloseHandle(file);
  return 0;
}
