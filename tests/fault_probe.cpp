// A stand-in for the tool that installs the tool's own fault report and then
// makes a processor fault, so that a test sees the report a fault inside the
// tool would give. Not part of the shipped tool, which has no such switch.
//   fault_probe [hidden-file:][in-worker:]<fault> [text to leave in standard output's buffer first]
// Faults: bad-pointer, bad-pointer-in-library (inside the C library's
// strlen), bad-pointer-below-stack (600 MiB below its own frame),
// stack-overflow, divide-by-zero, illegal-instruction, trap (the
// compiler's trap instruction), abort, heap-corruption (a double free that
// the C library's allocator catches), fault-in-handler (a handler of its own
// that faults again), and two-workers (two worker threads that fault at once).
// "division-traps" makes no fault: status 0 where a division by zero traps.
// "illegal-instruction-offset" makes none either: it prints the offset in its
// module of the code that makes the illegal instruction, in hexadecimal.
// With "in-worker:" the fault strikes in a worker thread. With "hidden-file:"
// it strikes while a hidden output file for out.bgr in the current folder
// holds some bytes, as a fault in the middle of a decode finds it.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "os/os.h"
#include "refusing_allocator.h"
#include "tool/console.h"
#include "tool/fault_report.h"

namespace {

// Small frames touch every page on the way down, so none steps over a
// thread's guard page; the stack runs out long before the count does.
int Recurse(volatile int* depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(*depth);
  if (++*depth == INT_MAX) return frame[0];
  return Recurse(depth) + frame[0];
}

int ReadBadPointer() {
  volatile std::uintptr_t address = 16;  // known only at run time, so no compiler objects
  return *reinterpret_cast<volatile int*>(address);
}

// Past the main stack's reach under any limit the tests set (a stack limit
// of 8 MiB at most, or none and a 512 MiB address-space limit), where nothing
// is mapped: the mappings below the stack lie far lower, or start at least
// 128 MiB lower and take a few MiB.
int ReadBelowStack() {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  volatile std::uintptr_t address = frame - (std::uintptr_t{600} << 20);
  return *reinterpret_cast<volatile int*>(address);
}

// In the C library's code: a module of the process other than the program.
int ReadBadPointerInLibrary() {
  const char* volatile text = reinterpret_cast<const char*>(std::uintptr_t{16});
  return static_cast<int>(std::strlen(text));
}

// The processor's own division, not the sanitizer's check in front of it.
__attribute__((no_sanitize_undefined)) int DivideByZero() {
  volatile int dividend = 7, zero = 0;  // both unknown, so a real division is made
  return dividend / zero;
}

// Never inlined: its address is where the fault strikes.
[[noreturn]] __attribute__((noinline)) void IllegalInstruction() {
#if defined(__aarch64__)
  asm volatile(".inst 0x00000000");  // udf #0
#elif defined(__arm__)
  asm volatile("udf #0");
#elif defined(__x86_64__) || defined(__i386__)
  asm volatile("ud2");
#else
  // All zeros: no instruction on s390x, POWER or RISC-V.
  asm volatile(".long 0");
#endif
  __builtin_unreachable();
}

// Freed twice: the allocator's own check finds it and aborts.
void CorruptHeap() {
  void* volatile block = std::malloc(40);
  std::free(block);
  std::free(block);
}

void FaultAgain(talvirex::os::Fault, const void*, const void*) {
  constexpr std::string_view kMark = "In the handler\r\n";
  talvirex::os::WriteAtFault(talvirex::os::StandardErrorAtFault(), kMark.data(), kMark.size());
  ReadBadPointer();
}

// Whether an integer division by zero traps on this processor: ARM64, POWER
// and RISC-V give a number instead (32-bit ARM's division routine raises
// SIGFPE itself).
constexpr bool kDivisionTraps =
#if defined(__aarch64__) || defined(__powerpc64__) || defined(__riscv)
    false;
#else
    true;
#endif

// Makes the named fault; returns only for a name it doesn't know.
int MakeFault(const std::string& fault) {
  if (fault == "bad-pointer" || fault == "fault-in-handler") return ReadBadPointer();
  if (fault == "bad-pointer-in-library") return ReadBadPointerInLibrary();
  if (fault == "bad-pointer-below-stack") return ReadBelowStack();
  if (fault == "stack-overflow") {
    volatile int depth = 0;
    return Recurse(&depth);
  }
  if (fault == "divide-by-zero") return DivideByZero();
  if (fault == "illegal-instruction") IllegalInstruction();
  if (fault == "trap") __builtin_trap();
  if (fault == "abort") std::abort();
  return 2;
}

// A worker's job: says it has started, waits for the word, then faults.
struct FaultJob {
  std::string fault;
  std::atomic<bool> started{false};
  std::atomic<bool>* go = nullptr;
};

void RunFaultJob(void* context) {
  auto* job = static_cast<FaultJob*>(context);
  job->started = true;
  while (!*job->go) {
  }
  MakeFault(job->fault);
}

}  // namespace

int main(int argc, char** argv) {
  std::string fault = argc > 1 ? argv[1] : "";
  if (fault == "division-traps") return kDivisionTraps ? 0 : 1;
  if (fault == "illegal-instruction-offset") {
    const auto code = reinterpret_cast<const void*>(&IllegalInstruction);
    std::printf("%llX\n", static_cast<unsigned long long>(talvirex::os::LocateCode(code).offset));
    return 0;
  }
  if (fault == "fault-in-handler")
    talvirex::os::InstallFaultHandler(FaultAgain);
  else
    talvirex::InstallFaultReport();
  if (argc > 2) talvirex::Output.Write(std::string_view(argv[2]));
  if (fault == "heap-corruption") {
    // The corruption needs the allocator, so it keeps serving here; the
    // abort case shows that the report does without it.
    CorruptHeap();
    return 2;
  }

  constexpr std::string_view kHiddenFile = "hidden-file:";
  const bool hidden = fault.compare(0, kHiddenFile.size(), kHiddenFile) == 0;
  if (hidden) fault.erase(0, kHiddenFile.size());
  talvirex::os::UniqueHandle file(hidden ? talvirex::os::CreateHiddenFile("out.bgr")
                                         : talvirex::os::kInvalidHandle);
  if (hidden && (!file.Valid() || !talvirex::os::WriteFileAt(file.Get(), "rows", 4, 0))) return 5;

  // Workers are started, and have set themselves up, before the allocator
  // refuses: only the fault itself and its report come after.
  constexpr std::string_view kInWorker = "in-worker:";
  const bool in_worker = fault.compare(0, kInWorker.size(), kInWorker) == 0;
  if (in_worker) fault.erase(0, kInWorker.size());
  const int workers = fault == "two-workers" ? 2 : in_worker ? 1 : 0;
  std::atomic<bool> go{false};
  FaultJob jobs[2];
  talvirex::os::Worker threads[2];
  for (int i = 0; i < workers; ++i) {
    jobs[i].fault = workers == 2 ? "bad-pointer" : fault;
    jobs[i].go = &go;
    if (!threads[i].Launch(RunFaultJob, &jobs[i])) return 4;
    while (!jobs[i].started) {
    }
  }

  // From here on, the report path must do without the allocator.
  talvirex::test::RefuseAllocation();
  if (workers == 0) return MakeFault(fault);
  go = true;
  for (int i = 0; i < workers; ++i) threads[i].Sync();
  return 2;
}
