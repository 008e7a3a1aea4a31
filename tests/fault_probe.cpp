// A stand-in for the tool that installs the tool's own fault handler and then
// makes a memory access fault, so that a test sees the report a fault inside
// the tool would give. Not part of the shipped tool, which has no such switch.
//   fault_probe bad-pointer | stack-overflow
#include <climits>
#include <cstdint>
#include <string>

#include "os/os.h"
#include "tool/failure_report.h"

namespace {

// Each frame holds a page, so the stack runs out long before the count does.
int Recurse(volatile int* depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(*depth);
  if (++*depth == INT_MAX) return frame[0];
  return Recurse(depth) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  talvirex::os::InstallFaultHandler(talvirex::ReportAccessViolation);
  const std::string fault = argc > 1 ? argv[1] : "";
  if (fault == "bad-pointer") {
    volatile std::uintptr_t address = 16;  // known only at run time, so no compiler objects
    return *reinterpret_cast<volatile int*>(address);
  }
  if (fault == "stack-overflow") {
    volatile int depth = 0;
    return Recurse(&depth);
  }
  return 2;
}
