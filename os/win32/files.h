// Windows files: what a report's writes at a fault and the hidden output file share with the files' own code.
#pragma once

#include "os/win32/system_headers.h"

#include <cstddef>
#include <limits>
#include <string>

namespace talvirex::os::detail {

// Milliseconds between tries on a pipe in no-wait mode that has no room or no data.
inline constexpr DWORD kNoWaitPause = 1;

// One call moves at most a DWORD's worth; callers see a short count.
inline DWORD ClampToDword(std::size_t size) {
  constexpr std::size_t kMax = std::numeric_limits<DWORD>::max();
  return static_cast<DWORD>(size < kMax ? size : kMax);
}

// True for a full path of a file on a volume: "C:\...", "\\server\share\..."
// and their "\\?\" and "\\.\" forms; not a device, pipe or mailslot.
bool IsVolumePath(const std::wstring& path);

}  // namespace talvirex::os::detail
