// The failure report of a processor fault, made in fixed buffers from texts
// prepared at start-up.
#include "tool/fault_report.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "os/os.h"
#include "tool/console.h"
#include "tool/report_text.h"

namespace talvirex {
namespace {

// A short text kept in place. Without a destructor it outlives every other
// object, so a fault during the process's own clean-up still finds it.
class FixedText {
 public:
  void Set(std::string_view text) {
    size_ = std::min(text.size(), sizeof text_);
    std::memcpy(text_, text.data(), size_);
  }
  std::string_view View() const { return {text_, size_}; }

 private:
  char text_[48];
  std::size_t size_ = 0;
};

struct FaultClass {
  FixedText name;
  FixedText message;
};

// Every text of a fault's report, already in the console's code page.
struct FaultTexts {
  FixedText exception, in_module, at, full_stop, line_end, hex_digits;
  FaultClass access_violation, division_by_zero, privileged_instruction, stack_overflow,
      abnormal_termination;
  // The access violation's message: "Access violation at address <offset> in
  // module '<module>'. Access of address <address>".
  FixedText violation_at, violation_in_module, violation_access_of;

  ReportWords Words() const {
    return {exception.View(), in_module.View(), at.View(),
            full_stop.View(), line_end.View(),  hex_digits.View()};
  }
  const FaultClass& Of(os::Fault fault) const {
    switch (fault) {
      case os::Fault::DivisionByZero: return division_by_zero;
      case os::Fault::IllegalInstruction: return privileged_instruction;
      case os::Fault::StackOverflow: return stack_overflow;
      case os::Fault::Abort: return abnormal_termination;
      case os::Fault::AccessViolation: break;
    }
    return access_violation;
  }
};

// The texts as written here, or converted to the console's code page, which
// allocates.
void Prepare(FixedText& text, std::string_view ansi, bool to_console) {
  if (to_console)
    text.Set(os::AnsiToOem(std::string(ansi)));
  else
    text.Set(ansi);
}

void PrepareTexts(FaultTexts& texts, bool to_console) {
  const auto prepare = [to_console](FixedText& text, std::string_view ansi) {
    Prepare(text, ansi, to_console);
  };
  const ReportWords ansi;
  prepare(texts.exception, ansi.exception);
  prepare(texts.in_module, ansi.in_module);
  prepare(texts.at, ansi.at);
  prepare(texts.full_stop, ansi.full_stop);
  prepare(texts.line_end, ansi.line_end);
  prepare(texts.hex_digits, ansi.hex_digits);
  // Every code page a console can have keeps the ASCII digits single bytes;
  // should one not, the digits stay as they are rather than be misread.
  if (texts.hex_digits.View().size() != ansi.hex_digits.size())
    texts.hex_digits.Set(ansi.hex_digits);
  prepare(texts.access_violation.name, "EAccessViolation");
  prepare(texts.division_by_zero.name, "EDivByZero");
  prepare(texts.division_by_zero.message, "Division by zero");
  prepare(texts.privileged_instruction.name, "EPrivilege");
  prepare(texts.privileged_instruction.message, "Privileged instruction");
  prepare(texts.stack_overflow.name, "EStackOverflow");
  prepare(texts.stack_overflow.message, "Stack overflow");
  prepare(texts.abnormal_termination.name, "EExternalException");
  prepare(texts.abnormal_termination.message, "Abnormal program termination");
  prepare(texts.violation_at, "Access violation at address ");
  prepare(texts.violation_in_module, " in module '");
  prepare(texts.violation_access_of, "'. Access of address ");
}

// Made by InstallFaultReport, read by the fault path only: the texts as
// written until the console's are ready, so that a fault at start-up is
// reported too. They are ASCII, which every console code page keeps.
FaultTexts plain_texts;
FaultTexts console_texts;
std::atomic<const FaultTexts*> texts_in_use{&plain_texts};
static_assert(std::atomic<const FaultTexts*>::is_always_lock_free, "read by the fault path");

// Runs inside the fault handler: fixed buffers on the handler's stack, and
// only fault-safe calls.
[[noreturn]] void ReportFault(os::Fault fault, const void* code_address,
                              const void* data_address) {
  const FaultTexts& texts = *texts_in_use.load();
  const os::FaultLocation where = os::LocateFaultCode(code_address);
  const FaultClass& kind = texts.Of(fault);

  ReportText message;
  if (fault == os::Fault::AccessViolation) {
    message.Append(texts.violation_at.View());
    message.AppendHex(where.offset, texts.hex_digits.View());
    message.Append(texts.violation_in_module.View());
    message.Append(where.module);
    message.Append(texts.violation_access_of.View());
    message.AppendHex(reinterpret_cast<std::uintptr_t>(data_address), texts.hex_digits.View());
  } else {
    message.Append(kind.message.View());
  }
  ReportText report;
  FillReport(report, texts.Words(), kind.name.View(), where.module, where.offset, message.View());

  // What standard output still holds comes before the report.
  Output.HandOverAtFault();
  const os::Handle error = os::StandardErrorAtFault();
  if (error != os::kInvalidHandle) {
    os::WriteAtFault(error, report.View().data(), report.View().size());
    os::WriteAtFault(error, texts.line_end.View().data(), texts.line_end.View().size());
  }
  os::EndProcessAtOnce(1);
}

}  // namespace

void InstallFaultReport() {
  // Nothing that allocates comes before the handler: a fault in it would go unreported.
  PrepareTexts(plain_texts, false);
  os::InstallFaultHandler(ReportFault);
  PrepareTexts(console_texts, true);
  texts_in_use.store(&console_texts);
}

}  // namespace talvirex
