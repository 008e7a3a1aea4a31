// The I/O failure, its messages and the pending I/O error code.
#include "tool/in_out_error.h"

namespace talvirex {
namespace {
thread_local std::int32_t pending_code = 0;
}

std::string InOutErrorMessage(std::int32_t code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case kShortWrite: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
  }
}

EInOutError::EInOutError(std::int32_t code)
    : Exception(InOutErrorMessage(code), "EInOutError"), code_(code) {}

void SetInOutResult(std::int32_t code) { pending_code = code; }

std::int32_t TakeInOutResult() {
  const std::int32_t code = pending_code;
  pending_code = 0;
  return code;
}

// The failure is raised where the check was called, not in here.
__attribute__((noinline)) void CheckIO() {
  if (const std::int32_t code = TakeInOutResult())
    RaiseAt<EInOutError>(__builtin_return_address(0), code);
}

}  // namespace talvirex
