// POSIX processor faults, as worker threads meet them: the handler's stack, the stack's range,
// and which faults are the stack running out.
#pragma once

#include <signal.h>

#include <cstdint>

#include "os/os.h"

namespace talvirex::os::detail {

// Stack for the fault handler of one thread, with a guard page below it that
// turns the handler's own overflow into a second fault rather than a write
// over other data; nullptr when the system has no memory for it.
void* MakeFaultStack();
// Has the calling thread's signals handled on that stack: the only stack left
// when its own has run out. Gives the alternate stack the thread had before.
stack_t UseFaultStack(void* pages);
// Puts back the stack UseFaultStack found. A sanitizer gives every thread an
// alternate stack of its own and frees it at the thread's exit only while it
// is still in place: disabling it instead leaks a mapping per thread.
void RestoreAlternateStack(const stack_t& found);
void FreeFaultStack(void* pages);

// Notes where the calling thread's stack may reach, so that the handler tells
// the stack running out from other access violations. Runs once the
// thread's handler stack is in place.
void NoteStack();

// The lowest address the main thread's stack may grow down to from its top:
// as far as the tighter of its two limits (bytes; one of top or more, as
// RLIM_INFINITY, bounds nothing) lets it, but never into the mapping that
// ends below it.
std::uintptr_t MainStackLow(std::uintptr_t top, std::uint64_t stack_limit,
                            std::uint64_t address_space_limit, std::uintptr_t mapping_end);

// What a memory fault at address is, for a stack that may span low to top:
// the stack running out if the address lies in that span or just below it,
// where an overflowing frame may touch first; an access violation otherwise.
// Fault-safe.
Fault MemoryFault(std::uintptr_t address, std::uintptr_t low, std::uintptr_t top);

}  // namespace talvirex::os::detail
