// A stand-in for the tool that installs the tool's own fault report and then
// makes a processor fault, so that a test sees the report a fault inside the
// tool would give. Not part of the shipped tool, which has no such switch.
//   fault_probe <fault> [text to leave in standard output's buffer first]
// Faults: bad-pointer, bad-pointer-in-library (inside the C library's
// strlen), stack-overflow, divide-by-zero, illegal-instruction, and
// fault-in-handler (a handler of its own that faults again).
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "os/os.h"
#include "refusing_allocator.h"
#include "tool/console.h"
#include "tool/fault_report.h"

namespace {

// Each frame holds a page, so the stack runs out long before the count does.
int Recurse(volatile int* depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(*depth);
  if (++*depth == INT_MAX) return frame[0];
  return Recurse(depth) + frame[0];
}

int ReadBadPointer() {
  volatile std::uintptr_t address = 16;  // known only at run time, so no compiler objects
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

[[noreturn]] void IllegalInstruction() {
#if defined(__aarch64__)
  asm volatile(".inst 0x00000000");  // udf #0
#else
  asm volatile("ud2");
#endif
  __builtin_unreachable();
}

void FaultAgain(talvirex::os::Fault, const void*, const void*) {
  constexpr std::string_view kMark = "In the handler\r\n";
  talvirex::os::WriteAtFault(talvirex::os::StandardErrorAtFault(), kMark.data(), kMark.size());
  ReadBadPointer();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fault = argc > 1 ? argv[1] : "";
  if (fault == "fault-in-handler")
    talvirex::os::InstallFaultHandler(FaultAgain);
  else
    talvirex::InstallFaultReport();
  if (argc > 2) talvirex::Output.Write(std::string_view(argv[2]));
  // From here on, the report path must do without the allocator.
  talvirex::test::RefuseAllocation();

  if (fault == "bad-pointer" || fault == "fault-in-handler") return ReadBadPointer();
  if (fault == "bad-pointer-in-library") return ReadBadPointerInLibrary();
  if (fault == "stack-overflow") {
    volatile int depth = 0;
    return Recurse(&depth);
  }
  if (fault == "divide-by-zero") return DivideByZero();
  if (fault == "illegal-instruction") IllegalInstruction();
  return 2;
}
