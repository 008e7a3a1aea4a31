// The I/O failure and the per-thread pending I/O error code behind it.
#pragma once

#include <cstdint>
#include <string>

#include "decode/exception.h"

namespace talvirex {

// The tool's own I/O error codes, beside the system's.
inline constexpr std::int32_t kShortWrite = 101;
inline constexpr std::int32_t kInputNotOpen = 104;
inline constexpr std::int32_t kOutputNotOpen = 105;

class EInOutError : public Exception {
 public:
  explicit EInOutError(std::int32_t code);
  std::int32_t ErrorCode() const { return code_; }

 private:
  std::int32_t code_;
};

// The message that an I/O error code reads as.
std::string InOutErrorMessage(std::int32_t code);

// Records a failed operation's code, replacing any code recorded before.
void SetInOutResult(std::int32_t code);
// Takes the pending code and clears it; 0 when none is pending.
std::int32_t TakeInOutResult();

// Raises EInOutError when an I/O error code is pending.
void CheckIO();

}  // namespace talvirex
