// The unhandled-failure report.
#include "tool/failure_report.h"

#include "os/os.h"
#include "tool/console.h"
#include "tool/in_out_error.h"
#include "tool/report_text.h"

namespace talvirex {
namespace {

void WriteToStandardError(const std::string& text) {
  const os::Handle handle = os::StdHandle(os::StdStream::Error);
  // Without a standard error the report is dropped, and the caller still goes on to end the
  // process with status 1.
  if (handle == os::kInvalidHandle) return;
  std::size_t written = 0;
  os::WriteFile(handle, text.data(), text.size(), &written);  // failures are ignored
}

}  // namespace

std::string HexAddress(std::uintptr_t value) {
  ReportText text;
  text.AppendHex(value, ReportWords().hex_digits);
  return std::string(text.View());
}

std::string FormatFailureReport(std::string_view class_name, std::string_view module,
                                std::uintptr_t offset, std::string_view message) {
  ReportText text;
  FillReport(text, ReportWords(), class_name, module, offset, message);
  return std::string(text.View());
}

void ReportUnhandledFailure(const char* class_name, const std::string& message,
                            const void* address) {
  // Built first, so that a failing flush can't change what it names.
  const os::CodeLocation where = os::LocateCode(address);
  const std::string report = FormatFailureReport(class_name, where.module, where.offset, message);
  // Flushed before the report is written, so that where both streams share one console the pending
  // output comes first.
  Output.Flush();
  // Drops the code a failed flush may have left; the report goes out either way.
  TakeInOutResult();
  WriteToStandardError(os::AnsiToOem(report));
  // Unless it was cut at its length limit, the report already ends in CR LF, so this one leaves an
  // empty line after it.
  WriteToStandardError("\r\n");
  os::ExitProcess(1);
}

}  // namespace talvirex
