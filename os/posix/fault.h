// POSIX processor faults, as worker threads meet them: the handler's stack, the stack's range.
#pragma once

namespace talvirex::os::detail {

// Stack for the fault handler of one thread, with a guard page below it that
// turns the handler's own overflow into a second fault rather than a write
// over other data; nullptr when the system has no memory for it.
void* MakeFaultStack();
// Has the calling thread's signals handled on that stack: the only stack left
// when its own has run out.
void UseFaultStack(void* pages);
void LeaveFaultStack();
void FreeFaultStack(void* pages);

// Notes where the calling thread's stack may reach, so that the handler tells
// the stack running out from other access violations. Runs once the
// thread's handler stack is in place.
void NoteStack();

}  // namespace talvirex::os::detail
