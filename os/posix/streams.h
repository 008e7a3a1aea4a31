// POSIX standard streams, as file names reach them: the process's own descriptors by name.
#pragma once

#include <string>

namespace talvirex::os::detail {

// The descriptor that one of the system's names for the process's own
// descriptors stands for (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N); -1 for every other name.
int DescriptorNamed(const std::string& name);

// True when name stands for a standard descriptor that was closed at start-up:
// the null device in its place is no file of the user's.
bool NamesClosedStandardStream(const std::string& name);

}  // namespace talvirex::os::detail
