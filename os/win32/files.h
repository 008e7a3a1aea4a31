// Windows files: what a report's writes at a fault share with the files' writes.
#pragma once

#include "os/win32/system_headers.h"

#include <cstddef>
#include <limits>

namespace talvirex::os::detail {

// Milliseconds between tries on a pipe in no-wait mode that has no room or no data.
inline constexpr DWORD kNoWaitPause = 1;

// One call moves at most a DWORD's worth; callers see a short count.
inline DWORD ClampToDword(std::size_t size) {
  constexpr std::size_t kMax = std::numeric_limits<DWORD>::max();
  return static_cast<DWORD>(size < kMax ? size : kMax);
}

}  // namespace talvirex::os::detail
