// POSIX processor faults: the handler, its stacks, a report's writes, the process's end.
#include "os/posix/fault.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

extern char** environ;

#include "os/fault_setting.h"
#include "os/os.h"
#include "os/posix/error_codes.h"

namespace talvirex::os {

using namespace detail;

namespace {

FaultSetting fault_setting;

// The fault path's own state: the thread that is reporting (0 while none is),
// and when its waits for a full stream must end (0 before the first).
struct FaultState {
  std::atomic<pid_t> thread{0};
  std::int64_t write_deadline_ms = 0;
};
static_assert(std::atomic<pid_t>::is_always_lock_free, "a signal handler takes no lock");
FaultState fault_state;

// Where this thread's stack may reach: from its lowest reachable address up
// to its top; empty until the thread has noted it. Initial-exec, so that the
// handler's read is a plain load, never a call into the loader.
struct StackRange {
  std::uintptr_t low;
  std::uintptr_t top;
};
thread_local StackRange stack_range __attribute__((tls_model("initial-exec"))) = {0, 0};

// How far below the stack's limit an overflowing frame may touch first.
constexpr std::uintptr_t kStackOverflowSlack = 64 * 1024;
constexpr std::size_t kFaultStackSize = 64 * 1024;
// The longest the fault path waits, over all its writes, for a stream with no room.
constexpr std::int64_t kFaultWriteWaitMs = 3000;
// The longest a thread that faults while another reports waits for the
// report to end the process; the report's own waits end well before.
constexpr std::int64_t kOtherReportWaitMs = kFaultWriteWaitMs + 5000;

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Sets the calling thread's stack range from its lowest reachable address.
void SetStackRange(std::uintptr_t low, std::uintptr_t top) {
  // The top last: the range stays empty until both ends are in place.
  stack_range.low = low;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stack_range.top = top;
}

struct MappingSearch {
  std::uintptr_t below;
  std::uintptr_t highest_end = 0;
};

int FindHighestSegment(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<MappingSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
    if (segment.p_type == PT_LOAD && end <= search->below)
      search->highest_end = std::max(search->highest_end, end);
  }
  return 0;
}

// The end of the highest module segment, or of the heap, at or below the address.
std::uintptr_t HighestMappingBelow(std::uintptr_t address) {
  MappingSearch search{address};
  dl_iterate_phdr(FindHighestSegment, &search);
  const auto heap_end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (heap_end <= address) search.highest_end = std::max(search.highest_end, heap_end);
  return search.highest_end;
}

// The main thread's stack, without reading /proc/self/maps as
// pthread_getattr_np does (that allocates, and costs a small image's start-up
// more than the rest of the fault set-up). The kernel puts the program's
// file name, above its environment and arguments, at the very top of the
// stack's last page. The stack may grow down as far as its limit lets it,
// but never into the mapping below it: with no limit, the kernel lays out
// the other mappings from below, and that mapping is the heap.
void NoteMainStack() {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t highest = 0;
  const auto consider = [&](const char* text) {
    const auto start = reinterpret_cast<std::uintptr_t>(text);
    if (start > frame) highest = std::max(highest, start + std::strlen(text) + 1);
  };
  if (const unsigned long name = getauxval(AT_EXECFN))
    consider(reinterpret_cast<const char*>(name));
  if (highest == 0)
    for (char** entry = environ; entry && *entry; ++entry) consider(*entry);
  if (highest == 0) return;
  const std::uintptr_t page = PageSize();
  const std::uintptr_t top = (highest + page - 1) & ~(page - 1);
  const auto current = [](int resource) {
    rlimit limit{};
    return getrlimit(resource, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
  };
  SetStackRange(
      MainStackLow(top, current(RLIMIT_STACK), current(RLIMIT_AS), HighestMappingBelow(frame)),
      top);
}

}  // namespace

namespace detail {

// Both limits count: with no stack limit the address-space limit alone ends
// the stack's growth, and a tighter one ends it sooner.
std::uintptr_t MainStackLow(std::uintptr_t top, std::uint64_t stack_limit,
                            std::uint64_t address_space_limit, std::uintptr_t mapping_end) {
  std::uintptr_t low = 0;
  for (const std::uint64_t limit : {stack_limit, address_space_limit})
    if (limit < top) low = std::max<std::uintptr_t>(low, top - limit);
  return std::max(low, mapping_end);
}

Fault MemoryFault(std::uintptr_t address, std::uintptr_t low, std::uintptr_t top) {
  const std::uintptr_t reach = low > kStackOverflowSlack ? low - kStackOverflowSlack : 0;
  return address >= reach && address < top ? Fault::StackOverflow : Fault::AccessViolation;
}

// Notes the calling thread's stack: its top, and the lowest address it may
// grow to. For a thread of the process's own making, pthread_getattr_np
// reads the thread's own record (it allocates, so it runs once the handler
// is in place).
void NoteStack() {
  if (gettid() == getpid()) {
    NoteMainStack();
    return;
  }
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* lowest = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &lowest, &size) == 0) {
    const auto low = reinterpret_cast<std::uintptr_t>(lowest);
    SetStackRange(low, low + size);
  }
  pthread_attr_destroy(&attributes);
}

void* MakeFaultStack() {
  void* pages = mmap(nullptr, kFaultStackSize + PageSize(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  mprotect(pages, PageSize(), PROT_NONE);
  return pages;
}

stack_t UseFaultStack(void* pages) {
  stack_t found{};
  found.ss_flags = SS_DISABLE;
  if (!pages) return found;
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(pages) + PageSize();
  stack.ss_size = kFaultStackSize;
  if (sigaltstack(&stack, &found) != 0) found.ss_flags = SS_DISABLE;
  return found;
}

void RestoreAlternateStack(const stack_t& found) {
  stack_t back = found;
  back.ss_flags &= SS_DISABLE;  // never on it here, and the call takes no other flag
  sigaltstack(&back, nullptr);
}

void FreeFaultStack(void* pages) {
  if (pages) munmap(pages, kFaultStackSize + PageSize());
}

}  // namespace detail

namespace {

const void* FaultingCode(void* context) {
  const mcontext_t& machine = static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  const auto pc = machine.gregs[REG_RIP];
#elif defined(__i386__)
  const auto pc = machine.gregs[REG_EIP];
#elif defined(__aarch64__)
  const auto pc = machine.pc;
#elif defined(__arm__)
  const auto pc = machine.arm_pc;
#elif defined(__s390x__)
  const auto pc = machine.psw.addr;
#elif defined(__powerpc64__)
  const auto pc = machine.gp_regs[32];  // PT_NIP
#elif defined(__riscv)
  const auto pc = machine.__gregs[REG_PC];
#else
  // A processor not built for yet: the report gives no code address.
  const std::uintptr_t pc = 0;
  static_cast<void>(machine);
#endif
  return reinterpret_cast<const void*>(pc);
}

// The alternate signal stack lets the handler run when the stack has run out;
// the faulting address tells that case apart. A trap instruction (ARM64's
// brk, which compilers emit for __builtin_trap) raises SIGTRAP where x86-64's
// ud2 raises SIGILL: both are the illegal instruction.
Fault Classify(int signal, const void* address) {
  if (signal == SIGFPE) return Fault::DivisionByZero;
  if (signal == SIGILL || signal == SIGTRAP) return Fault::IllegalInstruction;
  if (signal == SIGABRT) return Fault::Abort;
  if (signal != SIGSEGV) return Fault::AccessViolation;
  return MemoryFault(reinterpret_cast<std::uintptr_t>(address), stack_range.low, stack_range.top);
}

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Another thread is reporting a fault and will end the process: wait for
// that, without a second report.
[[noreturn]] void AwaitOtherReport() {
  const std::int64_t end = NowMs() + kOtherReportWaitMs;
  for (std::int64_t now = NowMs(); now < end; now = NowMs()) {
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  EndProcessAtOnce(1);
}

// Waits until the descriptor can take a write, within what is left of the
// fault path's bound; false once that has run out (later writes then go
// only where there is room at once). Asking first bounds a
// blocking stream too: a pipe with any room takes a write as small as the
// report's.
bool AwaitRoomAtFault(int fd) {
  if (fault_state.write_deadline_ms == 0) fault_state.write_deadline_ms = NowMs() + kFaultWriteWaitMs;
  for (;;) {
    const std::int64_t left = std::max<std::int64_t>(0, fault_state.write_deadline_ms - NowMs());
    pollfd ready{fd, POLLOUT, 0};
    const int result = poll(&ready, 1, static_cast<int>(left));
    if (result > 0) return true;  // room, or a failure that the write then meets
    if (result == 0) return false;
    if (errno != EINTR) return true;
  }
}

// Deferring nothing (SA_NODEFER), so that a fault inside the handler comes
// back here and ends the process instead of killing it with the signal.
void OnFault(int signal, siginfo_t* info, void* context) {
  const pid_t self = gettid();
  pid_t reporting = 0;
  if (!fault_state.thread.compare_exchange_strong(reporting, self)) {
    if (reporting == self) EndProcessAtOnce(1);  // the handler itself faulted
    AwaitOtherReport();
  }
  const void* data = signal == SIGABRT ? nullptr : info->si_addr;
  fault_setting.handler(Classify(signal, data), FaultingCode(context), data);
  EndProcessAtOnce(1);
}

}  // namespace

// Nothing large on this frame: it is made before the handler and its stack
// exist, and a stack limit as small as 16 KiB must still hold it.
void InstallFaultHandler(FaultHandler handler) {
  fault_setting.handler = handler;
  UseFaultStack(MakeFaultStack());
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
    sigaction(signal, &action, nullptr);

  NoteModules(fault_setting.modules);
  NoteStack();
}

FaultLocation LocateFaultCode(const void* address) { return fault_setting.modules.Locate(address); }

Handle StandardErrorAtFault() { return fcntl(2, F_GETFD) == -1 ? kInvalidHandle : 2; }

void WriteAtFault(Handle handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (!AwaitRoomAtFault(Fd(handle))) return;  // what is left of the bound is for later writes
    const ssize_t count = ::write(Fd(handle), bytes, size);
    if (count > 0) {
      bytes += count;
      size -= static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return;
    }
  }
}

void EndProcessAtOnce(int status) { _exit(status); }

}  // namespace talvirex::os
