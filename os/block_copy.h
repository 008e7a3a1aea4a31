// Copying between two open files through the program, a block at a time: how
// a file is filled from another where the system has no copy of its own.
#pragma once

#include <cstdint>

#include "os/os.h"

namespace talvirex::os::detail {

// Copies [offset, offset + size) of from to the same place in to; false, with
// the system's code, at the first read or write that fails.
bool CopyInBlocks(Handle from, Handle to, std::uint64_t offset, std::uint64_t size);

}  // namespace talvirex::os::detail
