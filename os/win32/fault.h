// Windows processor faults, as worker threads meet them: the stack kept for the handler.
#pragma once

#include "os/win32/system_headers.h"

namespace talvirex::os::detail {

// Stack kept back for the handler when the thread's stack has run out.
inline constexpr ULONG kFaultStackGuarantee = 64 * 1024;

}  // namespace talvirex::os::detail
