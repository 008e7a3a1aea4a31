// Windows processor faults: the handler, its stack, a report's writes, the process's end.
#include "os/win32/fault.h"

#include <signal.h>

#include <cstdint>

#include "os/fault_setting.h"
#include "os/os.h"
#include "os/win32/error_codes.h"
#include "os/win32/files.h"

namespace talvirex::os {

using namespace detail;

namespace {

FaultSetting fault_setting;

// The fault path's own state: the thread that is reporting (0 while none is;
// no thread has id 0), and when its waits for a full pipe must end.
struct FaultState {
  volatile LONG thread = 0;
  ULONGLONG write_deadline_ms = 0;  // 0 before the first wait
};
FaultState fault_state;

// The longest the fault path waits, over all its writes, for a pipe with no room.
constexpr ULONGLONG kFaultWriteWaitMs = 3000;
// The longest a thread that faults while another reports waits for the
// report to end the process; the report's own waits end well before.
constexpr ULONGLONG kOtherReportWaitMs = kFaultWriteWaitMs + 5000;

// The fault a processor exception stands for; false for every other exception
// (the language's own, the debugger's), which takes its usual way.
bool Classify(DWORD code, Fault* fault) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT: *fault = Fault::AccessViolation; return true;
    // Both come from the processor's division fault, as SIGFPE does.
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: *fault = Fault::DivisionByZero; return true;
    // Both are SIGILL on POSIX.
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: *fault = Fault::IllegalInstruction; return true;
    case EXCEPTION_STACK_OVERFLOW: *fault = Fault::StackOverflow; return true;
    default: return false;
  }
}

// Makes the calling thread the one that reports. A fault inside its own
// report ends the process at once; a fault on another thread while one
// reports waits for that report to end the process, without a second one.
void EnterFaultPath() {
  const auto self = static_cast<LONG>(::GetCurrentThreadId());
  const LONG reporting = ::InterlockedCompareExchange(&fault_state.thread, self, 0);
  if (reporting == 0) return;
  if (reporting == self) EndProcessAtOnce(1);
  const ULONGLONG end = ::GetTickCount64() + kOtherReportWaitMs;
  while (::GetTickCount64() < end) ::Sleep(10);
  EndProcessAtOnce(1);
}

// Called first, before any frame-based handler is looked for: that search
// needs stack, which an overflow has used up, and nothing in the tool handles
// a processor fault itself. Covers every thread of the process.
LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  Fault fault;
  if (!Classify(record->ExceptionCode, &fault)) return EXCEPTION_CONTINUE_SEARCH;
  EnterFaultPath();
  const void* data = record->NumberParameters >= 2
                         ? reinterpret_cast<const void*>(record->ExceptionInformation[1])
                         : nullptr;
  fault_setting.handler(fault, record->ExceptionAddress, data);
  EndProcessAtOnce(1);
}

// The C runtime's abort raises SIGABRT through its own signal table, with no
// exception and no context: the code address is where the runtime called
// this handler from. (The system's fail-fast exceptions, such as the heap's
// corruption check, bypass every handler and end the process themselves.)
void OnAbort(int) {
  EnterFaultPath();
  fault_setting.handler(Fault::Abort, __builtin_return_address(0), nullptr);
  EndProcessAtOnce(1);
}

// Waits a moment for a pipe in no-wait mode to make room; false once the
// fault path's bound has run out.
bool PauseForRoomAtFault() {
  const ULONGLONG now = ::GetTickCount64();
  if (fault_state.write_deadline_ms == 0) fault_state.write_deadline_ms = now + kFaultWriteWaitMs;
  if (now >= fault_state.write_deadline_ms) return false;
  ::Sleep(kNoWaitPause);
  return true;
}

}  // namespace

void InstallFaultHandler(FaultHandler handler) {
  fault_setting.handler = handler;
  ULONG guarantee = kFaultStackGuarantee;
  ::SetThreadStackGuarantee(&guarantee);
  ::AddVectoredExceptionHandler(1, OnException);
  signal(SIGABRT, OnAbort);
  NoteModules(fault_setting.modules);
}

FaultLocation LocateFaultCode(const void* address) { return fault_setting.modules.Locate(address); }

Handle StandardErrorAtFault() {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? kInvalidHandle
                                                             : reinterpret_cast<Handle>(handle);
}

void WriteAtFault(Handle handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    DWORD count = 0;
    if (!::WriteFile(Native(handle), bytes, ClampToDword(size), &count, nullptr)) return;
    bytes += count;
    size -= count;
    if (count > 0) continue;
    // A pipe in no-wait mode takes what fits, possibly nothing, and says
    // success; a file's short count is the system's answer.
    if (::GetFileType(Native(handle)) != FILE_TYPE_PIPE) return;
    if (!PauseForRoomAtFault()) return;  // what is left of the bound is for later writes
  }
}

// ExitProcess would first run every library's detach code under the loader's lock.
void EndProcessAtOnce(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace talvirex::os
