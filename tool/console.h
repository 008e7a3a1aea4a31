// The console streams: buffered standard output and the standard input that
// the waits for ENTER read. No operation here raises; a failing one records
// its code for CheckIO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os/os.h"

namespace talvirex {

class OutputStream {
 public:
  void Write(std::string_view text);
  void Write(std::int32_t number);
  void Write(char byte);
  // CR LF, then FlushIfConsole.
  void WriteLine();
  // Hands the buffer to the system at once when standard output is a console.
  void FlushIfConsole();
  // Hands the buffer to the system whatever standard output is.
  void Flush();
  // Flush for the fault path: one direct write of whatever the buffer holds,
  // recording nothing.
  void HandOverAtFault();

 private:
  bool Open();
  void HandOver();

  bool open_ = false;
  bool character_device_ = false;
  os::Handle handle_ = os::kInvalidHandle;
  std::size_t fill_ = 0;
  char buffer_[128];
};

class InputStream {
 public:
  // Reads and discards standard input up to and including the next LF, or up
  // to the end of input, which once reached stays.
  void SkipLine();

 private:
  // The next byte without taking it, or -1 at the end of input or on a failure.
  int Peek();

  bool open_ = false;
  os::Handle handle_ = os::kInvalidHandle;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  char buffer_[128];
};

extern OutputStream Output;
extern InputStream Input;

}  // namespace talvirex
