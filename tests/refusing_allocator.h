// An allocator for the fault probe that refuses to serve once told to: the
// probe links it in place of malloc, calloc, realloc and free (-Wl,--wrap),
// where the build allows.
#pragma once

namespace talvirex::test {

// From now on, any call of the allocator ends the process with status 3
// after "Allocation after the fault" on standard error.
void RefuseAllocation();

}  // namespace talvirex::test
