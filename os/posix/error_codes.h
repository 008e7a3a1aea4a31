// POSIX error codes, as every file of this side keeps them: the last error and the errno table.
#pragma once

#include <cstdint>

#include "os/os.h"

namespace talvirex::os::detail {

extern thread_local std::int32_t last_error;

// errno to the Windows system error code of the same condition.
std::int32_t WindowsCode(int error);

// Keeps error's code as the last error; false, for a failed call to return.
bool Fail(int error);
// Keeps code as the last error; an invalid handle, for a failed open to return.
Handle FailHandle(std::int32_t code);

inline int Fd(Handle handle) { return static_cast<int>(handle); }

}  // namespace talvirex::os::detail
