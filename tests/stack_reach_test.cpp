// Which memory faults below the main thread's stack read as the stack running
// out: those its limits let it reach, not a bad pointer just past them.
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "os/posix/fault.h"

namespace talvirex {
namespace {

using os::Fault;

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;
constexpr std::uint64_t kNone = RLIM_INFINITY;
constexpr bool k64Bit = sizeof(std::uintptr_t) == 8;
// Where the kernel puts the main stack's top, and how far below it the heap
// or a library lies, in a 64-bit process and in a 32-bit one.
constexpr std::uintptr_t kTop = k64Bit ? static_cast<std::uintptr_t>(0x7ffd'5000'0000) : 0xbf80'0000;
constexpr std::uint64_t kFarBelow = k64Bit ? 64 * kGiB : 2 * kGiB;
constexpr std::uintptr_t kFarMapping = kTop - kFarBelow;

std::string Name(Fault fault) {
  if (fault == Fault::StackOverflow) return "stack overflow";
  if (fault == Fault::AccessViolation) return "access violation";
  return "other";
}

TEST(StackReachTest, FaultsBelowTheMainStackAreClassedByTheTighterLimit) {
  const struct {
    const char* what;
    std::uint64_t stack_limit;
    std::uint64_t address_space_limit;
    std::uintptr_t mapping_end;
    std::uint64_t below_top;  // where the fault strikes
    Fault want;
  } cases[] = {
      {"inside the stack limit", 8 * kMiB, kNone, kFarMapping, 1 * kMiB, Fault::StackOverflow},
      {"a frame just past the stack limit", 8 * kMiB, kNone, kFarMapping, 8 * kMiB + 32 * kKiB,
       Fault::StackOverflow},
      {"past the stack limit", 8 * kMiB, kNone, kFarMapping, 9 * kMiB, Fault::AccessViolation},
      {"past the stack limit, looser address space", 8 * kMiB, 512 * kMiB, kFarMapping, 9 * kMiB,
       Fault::AccessViolation},
      {"inside a tighter address space", 8 * kMiB, 6 * kMiB, kFarMapping, 5 * kMiB,
       Fault::StackOverflow},
      {"past a tighter address space", 8 * kMiB, 6 * kMiB, kFarMapping, 7 * kMiB,
       Fault::AccessViolation},
      {"no stack limit, inside the address space", kNone, 512 * kMiB, kFarMapping, 500 * kMiB,
       Fault::StackOverflow},
      {"no stack limit, past the address space", kNone, 512 * kMiB, kFarMapping, 600 * kMiB,
       Fault::AccessViolation},
      {"no limit, above the mapping below", kNone, kNone, kFarMapping, 1 * kGiB,
       Fault::StackOverflow},
      {"no limit, inside the mapping below", kNone, kNone, kFarMapping, kFarBelow + kFarBelow / 64,
       Fault::AccessViolation},
      {"a mapping nearer than the stack limit", 8 * kMiB, kNone, kTop - 1 * kMiB, 2 * kMiB,
       Fault::AccessViolation},
      {"the top itself", 8 * kMiB, kNone, kFarMapping, 0, Fault::AccessViolation},
  };
  for (const auto& c : cases) {
    const std::uintptr_t low =
        os::detail::MainStackLow(kTop, c.stack_limit, c.address_space_limit, c.mapping_end);
    EXPECT_EQ(Name(os::detail::MemoryFault(kTop - c.below_top, low, kTop)), Name(c.want))
        << c.what;
  }
}

}  // namespace
}  // namespace talvirex
