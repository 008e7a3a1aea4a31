// Windows error codes: the system's own, kept per thread, and their texts.
#include "os/win32/error_codes.h"

#include <string>

namespace talvirex::os {
namespace detail {

thread_local std::int32_t last_error = 0;

// Kept at once: later calls (even successful ones) may change the system's own.
bool Fail() {
  last_error = static_cast<std::int32_t>(::GetLastError());
  return false;
}

Handle FailHandle() {
  Fail();
  return kInvalidHandle;
}

Handle FromNative(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FailHandle();
  return reinterpret_cast<Handle>(handle);
}

}  // namespace detail

using namespace detail;

std::int32_t LastError() { return last_error; }

std::string SystemErrorText(std::int32_t code) {
  char text[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text, sizeof text,
                                  nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  return std::string(text, length);
}

}  // namespace talvirex::os
