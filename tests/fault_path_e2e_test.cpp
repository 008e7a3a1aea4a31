// End to end: a processor fault ends the run with the failure report and
// status 1 within seconds, wherever it strikes, even inside the allocator
// while it holds its lock; what standard output had received comes first, and
// a second fault while reporting still ends the run with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"
#include "windows_launch.h"

namespace talvirex::test {
namespace {

// Only a hang comes near it: a report takes milliseconds.
constexpr int kTimeLimitSeconds = 30;
// The fault path waits about 3 s in all for streams with no room, however
// many of its writes wait: with room for a busy machine, and well short of
// the 6 s that two writes waiting 3 s each would take.
constexpr double kFullStreamRunSeconds = 5.0;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The message of an access violation at the address (a pattern), 16 unless told.
std::string ViolationMessage(const std::string& module, const std::string& address = "00000010") {
  return "Access violation at address [0-9A-F]{8,} in module '" + Escape(module) +
         "'\\. Access of address " + address + "\\.";
}

void ExpectEndedByReport(const ToolResult& result) {
  EXPECT_FALSE(result.timed_out) << "no end within " << kTimeLimitSeconds << " s";
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
}

// ---- The fault probe: each processor fault, natively and under Wine.

struct Probe {
  std::vector<std::string> command;
  std::string module;
  std::string c_library;  // the module of the C library's code
  bool division_traps = true;  // ARM64, POWER and RISC-V give a number instead
  std::string emulator{};  // the qemu a cross build runs under, by its name

  // The report of the probe's bad pointer, read at address 16. s390x's
  // kernel tells only the page a fault struck in.
  std::string Violation(const std::string& in_module) const {
    return ViolationMessage(in_module, emulator == "qemu-s390x" ? "00000000" : "00000010");
  }
};

// The probe of the build under test: the native one; a Linux cross build's
// (linked statically, so the C library is inside it) named by
// TALVIREX_CROSS_FAULT_PROBE; the Windows build's among its helpers. None
// for a build whose probe isn't named.
std::optional<Probe> FaultProbe() {
  if (ToolIsNative()) return Probe{{TALVIREX_FAULT_PROBE}, "fault_probe", "libc.so.6"};
  std::vector<std::string> command = ToolCommand();
  if (!ToolIsWindowsBuild()) {
    const char* probe = std::getenv("TALVIREX_CROSS_FAULT_PROBE");
    if (!probe || !*probe) return std::nullopt;
    command.back() = probe;
    ToolRun run;
    run.command = command;
    run.arguments = {"division-traps"};
    const bool traps = RunTool(run).status == 0;
    return Probe{command, "fault_probe", "fault_probe", traps,
                 std::filesystem::path(command.front()).filename().string()};
  }
  const char* helpers = std::getenv("TALVIREX_WINDOWS_HELPERS");
  if (!helpers || !*helpers) return std::nullopt;
  command.back() = std::string(helpers) + "/fault_probe.exe";
  return Probe{command, "fault_probe.exe", "msvcrt.dll"};
}

#define SKIP_WITHOUT_PROBE(probe)                                                 \
  if (!probe)                                                                     \
  GTEST_SKIP() << "the probe of a cross build is named by TALVIREX_WINDOWS_HELPERS " \
                  "or TALVIREX_CROSS_FAULT_PROBE"

ToolResult RunProbe(const Probe& probe, std::vector<std::string> arguments) {
  ToolRun run;
  run.command = probe.command;
  run.arguments = std::move(arguments);
  run.time_limit_ms = kTimeLimitSeconds * 1000;
  return RunTool(run);
}

TEST(ProcessorFaultTest, EachFaultIsReportedWithItsClassAfterTheBufferedText) {
  const std::optional<Probe> probe = FaultProbe();
  SKIP_WITHOUT_PROBE(probe);
  struct FaultCase {
    const char* fault;
    std::string module;
    const char* class_name;
    std::string message;  // a pattern
  };
  const FaultCase cases[] = {
      {"bad-pointer", probe->module, "EAccessViolation", probe->Violation(probe->module)},
      // Modules other than the program's are named too: they were noted at start-up.
      {"bad-pointer-in-library", probe->c_library, "EAccessViolation",
       probe->Violation(probe->c_library)},
      {"divide-by-zero", probe->module, "EDivByZero", "Division by zero\\."},
      {"illegal-instruction", probe->module, "EPrivilege", "Privileged instruction\\."},
      // The compiler's trap: ud2 on x86 (SIGILL), brk on ARM64, trap on POWER,
      // ebreak on RISC-V (SIGTRAP).
      {"trap", probe->module, "EPrivilege", "Privileged instruction\\."},
      {"stack-overflow", probe->module, "EStackOverflow", "Stack overflow\\."},
      // Raised inside the C library, which the report names.
      {"abort", probe->c_library, "EExternalException", "Abnormal program termination\\."},
  };
  // Left in standard output's buffer by the probe before it faults.
  const std::string buffered = "Text-before-the-fault";
  for (const char* thread : {"", "in-worker:"}) {
    for (const FaultCase& c : cases) {
      if (std::string(c.fault) == "divide-by-zero" && !probe->division_traps) continue;
      // qemu-s390x delivers the trap as SIGFPE; the machine gives SIGILL.
      if (std::string(c.fault) == "trap" && probe->emulator == "qemu-s390x") continue;
      SCOPED_TRACE(std::string(thread) + c.fault);
      // The probe's allocator refuses to serve once the fault is under way
      // (status 3): the report must do without it.
      const ToolResult result = RunProbe(*probe, {thread + std::string(c.fault), buffered});
      ExpectEndedByReport(result);
      EXPECT_EQ(result.out, buffered);
      EXPECT_TRUE(std::regex_match(result.err, ReportPattern(c.module, c.class_name, c.message)))
          << result.err;
    }
  }
}

// The report's code address is the faulting instruction's own (the
// processor's program counter at the fault, not another register): it lies
// within the first bytes of the function that holds the instruction.
TEST(ProcessorFaultTest, ReportGivesTheFaultingInstructionsOffset) {
  const std::optional<Probe> probe = FaultProbe();
  SKIP_WITHOUT_PROBE(probe);
  const ToolResult where = RunProbe(*probe, {"illegal-instruction-offset"});
  ASSERT_EQ(where.status, 0) << where.err;
  const unsigned long long function = std::stoull(where.out, nullptr, 16);
  const ToolResult result = RunProbe(*probe, {"illegal-instruction"});
  ExpectEndedByReport(result);
  std::smatch address;
  ASSERT_TRUE(std::regex_search(result.err, address, std::regex(" at ([0-9A-F]{8,})\\.")))
      << result.err;
  const unsigned long long reported = std::stoull(address[1], nullptr, 16);
  // A Thumb function's address has its lowest bit set; a prologue may come first.
  EXPECT_GE(reported + 1, function) << result.err;
  EXPECT_LT(reported, function + 128) << "the function starts at " << where.out << result.err;
}

// glibc's heap check writes its own line, then aborts: the report follows it.
// (Windows ends a corrupted heap with a fail-fast exception, which no handler sees.)
TEST(ProcessorFaultTest, HeapCorruptionIsReportedAfterTheLibrarysLine) {
  const std::optional<Probe> probe = FaultProbe();
  SKIP_WITHOUT_PROBE(probe);
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a fail-fast exception on Windows";
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator reports the double free itself";
  const ToolResult result = RunProbe(*probe, {"heap-corruption", "Text-before-the-fault"});
  ExpectEndedByReport(result);
  EXPECT_EQ(result.out, "Text-before-the-fault");
  const std::regex report =
      ReportPattern(probe->c_library, "EExternalException", "Abnormal program termination\\.");
  const std::string line = "free(): double free detected in tcache 2\n";
  ASSERT_EQ(result.err.compare(0, line.size(), line), 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.err.substr(line.size()), report)) << result.err;
}

// The stack's range is found whatever its limit: a small one, the usual one,
// and none at all (where the system lays out memory differently, and only
// the address-space limit ends the stack's growth). Its running out reads as
// such, on the main thread and on a worker, and a bad pointer still reads as
// an access violation, not as the stack, even just past the main stack's
// reach (the tighter limit's). Natively only: an emulator's guest stack is
// the emulator's own mapping, sized apart from the limit.
TEST(ProcessorFaultTest, StackOverflowIsReportedAsSuchAtAnyStackLimit) {
  const std::optional<Probe> probe = FaultProbe();
  SKIP_WITHOUT_PROBE(probe);
  if (!ToolIsNative()) GTEST_SKIP() << "natively only";
  struct LimitCase {
    const char* what;
    long long stack_limit;  // bytes; negative: none
  };
  const LimitCase limits[] = {{"64 KiB", 64 << 10}, {"8 MiB", 8 << 20}, {"none", -1}};
  for (const LimitCase& limit : limits) {
    // No address-space limit can hold a sanitized binary: without one, an
    // unbounded stack would grow until memory runs out.
    if (kSanitized && limit.stack_limit < 0) continue;
    for (const char* thread : {"", "in-worker:"}) {
      for (const std::string kind : {"stack-overflow", "bad-pointer", "bad-pointer-below-stack"}) {
        const bool below_stack = kind == "bad-pointer-below-stack";
        if (below_stack && *thread) continue;  // a worker's reach is the thread library's
        const std::string fault = thread + kind;
        SCOPED_TRACE(std::string(limit.what) + " " + fault);
        ToolRun run;
        run.command = probe->command;
        run.arguments = {fault};
        run.time_limit_ms = kTimeLimitSeconds * 1000;
        run.stack_limit = limit.stack_limit;
        if (!kSanitized) run.memory_limit = 512LL << 20;
        const ToolResult result = RunTool(run);
        ExpectEndedByReport(result);
        const std::regex report =
            kind == "stack-overflow"
                ? ReportPattern(probe->module, "EStackOverflow", "Stack overflow\\.")
                : ReportPattern(probe->module, "EAccessViolation",
                                ViolationMessage(probe->module,
                                                 below_stack ? "[0-9A-F]{8,}" : "00000010"));
        EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
      }
    }
  }
}

// Two worker threads fault at the same moment: one report, status 1. Tried
// a few times, as which thread comes first varies (and whether the second
// comes while the first reports: about one run in five here; the full-stream
// test below makes them meet every time).
TEST(ProcessorFaultTest, TwoThreadsFaultingAtOnceGiveOneReport) {
  const std::optional<Probe> probe = FaultProbe();
  SKIP_WITHOUT_PROBE(probe);
  const std::regex report =
      ReportPattern(probe->module, "EAccessViolation", probe->Violation(probe->module));
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ToolResult result = RunProbe(*probe, {"two-workers"});
    ExpectEndedByReport(result);
    EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
  }
}

// Standard error, or standard output with the buffered text, or both, are
// pipes that another program made non-blocking and that are full at the
// fault: the report waits for room, and a reader that never reads can't hold
// the process beyond the fault path's one bound for all its writes, even
// where the pipe is blocking.
TEST(ProcessorFaultTest, FullNonBlockingStreamDelaysTheReportButNeverHoldsTheProcess) {
  const std::optional<Probe> probe = FaultProbe();
  SKIP_WITHOUT_PROBE(probe);
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a POSIX pipe; Wine's writes to it wait anyway";
  constexpr StreamSetup kNonBlocking = StreamSetup::FullNonBlockingPipe;
  struct FullCase {
    const char* name;
    const char* fault;
    bool output_full, error_full;
    StreamSetup pipe;
    int read_after_ms;  // never when negative
    bool reported;
  };
  const FullCase cases[] = {
      {"standard error full, read later", "bad-pointer", false, true, kNonBlocking, 500, true},
      {"standard output full, read later", "bad-pointer", true, false, kNonBlocking, 500, true},
      // The report's two writes to standard error share the one bound.
      {"standard error full, never read", "bad-pointer", false, true, kNonBlocking, -1, false},
      {"standard output full, never read", "bad-pointer", true, false, kNonBlocking, -1, false},
      {"both full, never read", "bad-pointer", true, true, kNonBlocking, -1, false},
      // A blocking pipe would hold a plain write for good: the same bound holds.
      {"standard error full and blocking, never read", "bad-pointer", false, true,
       StreamSetup::FullPipe, -1, false},
      // The first report waits for room while the other worker faults too:
      // the two faults surely meet, and the second gives no report. The
      // reader starts well into the report's wait, and the second thread
      // must not end the process before then.
      {"two workers, standard error full, read after 2 s", "two-workers", false, true,
       kNonBlocking, 2000, true},
  };
  const std::string buffered = "Text-before-the-fault";
  const std::regex report =
      ReportPattern(probe->module, "EAccessViolation", probe->Violation(probe->module));
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run;
    run.command = probe->command;
    run.arguments = {c.fault, buffered};
    if (c.output_full) run.stdout_setup = c.pipe;
    if (c.error_full) run.stderr_setup = c.pipe;
    run.full_pipe_read_after_ms = c.read_after_ms;
    run.time_limit_ms = kTimeLimitSeconds * 1000;
    const auto start = std::chrono::steady_clock::now();
    const ToolResult result = RunTool(run);
    const double seconds = SecondsSince(start);
    ExpectEndedByReport(result);
    EXPECT_LT(seconds, kFullStreamRunSeconds);
    // What could not be written in time is lost, and only that: the report
    // still reaches standard error when only standard output stayed full.
    EXPECT_EQ(result.out, c.reported || !c.output_full ? buffered : "");
    if (c.reported || !c.error_full)
      EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
    else
      EXPECT_EQ(result.err, "");
  }
}

// The same on Windows: standard error a pipe in no-wait mode, full from the
// start, whose writes take nothing until its reader reads.
TEST(ProcessorFaultTest, FullNoWaitPipeDelaysTheReportButNeverHoldsTheProcess) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const std::optional<Probe> probe = FaultProbe();
  SKIP_WITHOUT_PROBE(probe);
  const std::regex report =
      ReportPattern(probe->module, "EAccessViolation", probe->Violation(probe->module));
  TempDir dir;
  const std::string line = "fault_probe.exe bad-pointer Text-before-the-fault";
  ToolResult result = Launch(dir, probe->command.back(), line, {"-full-nowait-error"});
  ExpectEndedByReport(result);
  EXPECT_EQ(result.out, "Text-before-the-fault");
  EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;

  result = Launch(dir, probe->command.back(), line, {"-full-nowait-error-unread"});
  ExpectEndedByReport(result);
  EXPECT_EQ(result.out, "Text-before-the-fault");
  EXPECT_EQ(result.err, "");
}

TEST(ProcessorFaultTest, FaultInsideTheHandlerEndsWithStatusOne) {
  const std::optional<Probe> probe = FaultProbe();
  SKIP_WITHOUT_PROBE(probe);
  // The probe's own handler marks that it ran, then faults again: the run
  // ends at once, not after the wait for another thread's report (8 s). A
  // plain fault's run, timed alike, stands for the start-up of the build
  // under test (Wine's or qemu's take seconds).
  auto start = std::chrono::steady_clock::now();
  ExpectEndedByReport(RunProbe(*probe, {"bad-pointer"}));
  const double plain = SecondsSince(start);
  start = std::chrono::steady_clock::now();
  const ToolResult result = RunProbe(*probe, {"fault-in-handler"});
  const double seconds = SecondsSince(start);
  ExpectEndedByReport(result);
  EXPECT_EQ(result.err, "In the handler\r\n");
  EXPECT_LT(seconds, plain + 3.0) << "a plain fault's run took " << plain << " s";
}

// ---- A preloaded allocator that faults while it holds its lock.

// The library, where it is built: not with a sanitizer, whose own allocator
// can't share the process with another.
#ifdef TALVIREX_FAULT_INJECTION
constexpr const char* kInjection = TALVIREX_FAULT_INJECTION;
#else
constexpr const char* kInjection = nullptr;
#endif

// One allocator call ('a') or write to the output file ('w') of a whole
// conversion, with the count of console bytes the tool had written before it.
struct Event {
  char kind = 0;
  std::size_t output_bytes = 0;
};

class InjectedFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!ToolIsNative()) GTEST_SKIP() << "a library preloaded into the native binary";
    if (!kInjection) GTEST_SKIP() << "a sanitized build: its allocator and a preloaded one don't mix";
    JpegRecipe recipe;
    recipe.width = 40;
    recipe.height = 30;
    WriteFileBytes(dir_ / "in.jpg", MakeJpeg(recipe));
    console_ = kBanner + ProgressAndPrompt(recipe.height);
  }

  // Each run starts with no destination, so that rows go to the file as they
  // decode, or with an empty one, which is written row by row after the
  // decode: the two roads make their writes and allocations differently.
  ToolRun Run(const std::string& setting, const std::string& value) const {
    std::remove((dir_ / "out.bgr").c_str());
    if (existing_destination_) WriteFileText(dir_ / "out.bgr", "");
    ToolRun run = RunIn(dir_, {"in.jpg", "out.bgr"}, "\n");
    run.environment = {{"LD_PRELOAD", kInjection}, {setting, value}};
    run.time_limit_ms = kTimeLimitSeconds * 1000;
    return run;
  }

  // Every allocator call and output write after the fault handler is in
  // place, from a run without a fault. Standard output is a character device
  // there (not the null device, which the tool treats as a file), so each
  // console statement reaches it at once and the counts say what the tool had
  // written by each event.
  std::vector<Event> Events() const {
    ToolRun run = Run("TALVIREX_INJECT_COUNT", dir_ / "events");
    run.stdout_path = "/dev/zero";
    const ToolResult result = RunTool(run);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<Event> events;
    std::ifstream lines(dir_ / "events");
    for (Event event; lines >> event.kind >> event.output_bytes;) events.push_back(event);
    return events;
  }

  std::string Module() const {
    return std::filesystem::path(kInjection).filename().string();
  }

  TempDir dir_;
  std::string console_;  // what a whole run writes to standard output
  bool existing_destination_ = false;
};

TEST_F(InjectedFaultTest, FaultAtEveryAllocatorCallAndWriteIsReported) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing destination" : "a new destination");
    existing_destination_ = existing;
    const std::vector<Event> events = Events();
    ASSERT_GE(events.size(), 30u);
    ASSERT_LE(events.size(), 10000u);
    const std::regex report =
        ReportPattern(Module(), "EAccessViolation", ViolationMessage(Module()));
    int calls = 0, writes = 0;
    double slowest = 0;
    for (const Event& event : events) {
      const bool call = event.kind == 'a';
      const int n = call ? ++calls : ++writes;
      SCOPED_TRACE(std::string(call ? "allocator call " : "write ") + std::to_string(n));
      const auto start = std::chrono::steady_clock::now();
      const ToolResult result = RunTool(
          Run(call ? "TALVIREX_INJECT_ALLOC_AT" : "TALVIREX_INJECT_WRITE_AT", std::to_string(n)));
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                start).count());
      ExpectEndedByReport(result);
      // Everything written before the fault, whether handed over or still buffered.
      EXPECT_EQ(result.out, console_.substr(0, event.output_bytes));
      EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
      if (result.timed_out) FAIL() << "the tool hung; the later faults are not tried";
    }
    std::cout << calls << " allocator calls and " << writes << " writes, each a fault: slowest run "
              << slowest << " s\n";
  }
}

TEST_F(InjectedFaultTest, SecondFaultWhileReportingEndsWithStatusOne) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing destination" : "a new destination");
    existing_destination_ = existing;
    std::vector<Event> writes;
    for (const Event& event : Events())
      if (event.kind == 'w') writes.push_back(event);
    ASSERT_FALSE(writes.empty());
    // The first fault at the last row's write. Standard output hands its
    // 128-byte buffer over only when it is full and more text comes.
    const std::size_t written = writes.back().output_bytes;
    const std::size_t handed_over = written == 0 ? 0 : (written - 1) / 128 * 128;
    ASSERT_LT(handed_over, written) << "the case needs text still buffered at the fault";
    const std::string report = "Exception EAccessViolation in module " + Escape(Module()) +
                               " at [0-9A-F]{8,}\\.\r\n" + ViolationMessage(Module()) + "\r\n";
    // The report path writes the buffered text, the report, then CR LF; the
    // second fault strikes in one of these writes.
    struct SecondFault {
      int write;
      std::size_t out;
      std::string err;  // a pattern
    };
    const SecondFault cases[] = {
        {1, handed_over, ""},
        {2, written, ""},
        {3, written, report},
    };
    for (const SecondFault& c : cases) {
      SCOPED_TRACE("second fault in write " + std::to_string(c.write));
      ToolRun run = Run("TALVIREX_INJECT_WRITE_AT", std::to_string(writes.size()));
      run.environment.emplace_back("TALVIREX_INJECT_AGAIN_AT", std::to_string(c.write));
      const ToolResult result = RunTool(run);
      ExpectEndedByReport(result);
      EXPECT_EQ(result.out, console_.substr(0, c.out));
      EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
    }
  }
}

}  // namespace
}  // namespace talvirex::test
