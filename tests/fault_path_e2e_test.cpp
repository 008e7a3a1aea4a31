// End to end: a processor fault ends the run with the failure report and
// status 1 within seconds, wherever it strikes, even inside the allocator
// while it holds its lock; what standard output had received comes first, and
// a second fault while reporting still ends the run with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

namespace talvirex::test {
namespace {

// Only a hang comes near it: a report takes milliseconds.
constexpr int kTimeLimitSeconds = 30;

// The message of an access violation at address 16.
std::string ViolationMessage(const std::string& module) {
  return "Access violation at address [0-9A-F]{8,} in module '" + Escape(module) +
         "'\\. Access of address 00000010\\.";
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
};

// The probe of the build under test; none for the Windows build without its helpers.
std::optional<Probe> FaultProbe() {
  if (ToolIsNative()) return Probe{{TALVIREX_FAULT_PROBE}, "fault_probe", "libc.so.6"};
  const char* helpers = std::getenv("TALVIREX_WINDOWS_HELPERS");
  if (!helpers || !*helpers) return std::nullopt;
  std::vector<std::string> command = ToolCommand();
  command.back() = std::string(helpers) + "/fault_probe.exe";
  return Probe{command, "fault_probe.exe", "msvcrt.dll"};
}

ToolResult RunProbe(const Probe& probe, std::vector<std::string> arguments) {
  ToolRun run;
  run.command = probe.command;
  run.arguments = std::move(arguments);
  run.time_limit_ms = kTimeLimitSeconds * 1000;
  return RunTool(run);
}

TEST(ProcessorFaultTest, EachFaultIsReportedWithItsClassAfterTheBufferedText) {
  const std::optional<Probe> probe = FaultProbe();
  if (!probe) GTEST_SKIP() << "the Windows build's fault probe needs TALVIREX_WINDOWS_HELPERS";
  struct FaultCase {
    const char* fault;
    std::string module;
    const char* class_name;
    std::string message;  // a pattern
  };
  const FaultCase cases[] = {
      {"bad-pointer", probe->module, "EAccessViolation", ViolationMessage(probe->module)},
      // Modules other than the program's are named too: they were noted at start-up.
      {"bad-pointer-in-library", probe->c_library, "EAccessViolation",
       ViolationMessage(probe->c_library)},
      {"divide-by-zero", probe->module, "EDivByZero", "Division by zero\\."},
      {"illegal-instruction", probe->module, "EPrivilege", "Privileged instruction\\."},
      {"stack-overflow", probe->module, "EStackOverflow", "Stack overflow\\."},
  };
  // Left in standard output's buffer by the probe before it faults.
  const std::string buffered = "Text-before-the-fault";
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    // The probe's allocator refuses to serve once the fault is under way
    // (status 3): the report must do without it.
    const ToolResult result = RunProbe(*probe, {c.fault, buffered});
    ExpectEndedByReport(result);
    EXPECT_EQ(result.out, buffered);
    EXPECT_TRUE(std::regex_match(result.err, ReportPattern(c.module, c.class_name, c.message)))
        << result.err;
  }
}

TEST(ProcessorFaultTest, FaultInsideTheHandlerEndsWithStatusOne) {
  const std::optional<Probe> probe = FaultProbe();
  if (!probe) GTEST_SKIP() << "the Windows build's fault probe needs TALVIREX_WINDOWS_HELPERS";
  // The probe's own handler marks that it ran, then faults again.
  const ToolResult result = RunProbe(*probe, {"fault-in-handler"});
  ExpectEndedByReport(result);
  EXPECT_EQ(result.err, "In the handler\r\n");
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

  ToolRun Run(const std::string& setting, const std::string& value) const {
    ToolRun run = RunIn(dir_, {"in.jpg", "out.bgr"}, "\n");
    run.environment = {{"LD_PRELOAD", kInjection}, {setting, value}};
    run.time_limit_ms = kTimeLimitSeconds * 1000;
    return run;
  }

  // Every allocator call and output write after the fault handler is in
  // place, from a run without a fault. Standard output is a character device
  // there, so each console statement reaches it at once and the counts say
  // what the tool had written by each event.
  std::vector<Event> Events() const {
    ToolRun run = Run("TALVIREX_INJECT_COUNT", dir_ / "events");
    run.stdout_path = "/dev/null";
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
};

TEST_F(InjectedFaultTest, FaultAtEveryAllocatorCallAndWriteIsReported) {
  const std::vector<Event> events = Events();
  ASSERT_GE(events.size(), 30u);
  ASSERT_LE(events.size(), 10000u);
  const std::regex report = ReportPattern(Module(), "EAccessViolation", ViolationMessage(Module()));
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

TEST_F(InjectedFaultTest, SecondFaultWhileReportingEndsWithStatusOne) {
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

}  // namespace
}  // namespace talvirex::test
