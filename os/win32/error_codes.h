// Windows error codes, as every file of this side keeps them, and the handle conversions.
#pragma once

#include "os/win32/system_headers.h"

#include <cstdint>

#include "os/os.h"

namespace talvirex::os::detail {

extern thread_local std::int32_t last_error;

// Keeps the system's last error as this layer's; false, for a failed call to return.
bool Fail();
// The same; an invalid handle, for a failed open to return.
Handle FailHandle();

inline HANDLE Native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// The system's handle as this layer's; a failed call for none.
Handle FromNative(HANDLE handle);

}  // namespace talvirex::os::detail
