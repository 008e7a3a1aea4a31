// The unhandled-failure report.
#include "tool/failure_report.h"

#include <cstdio>

#include "os/os.h"
#include "tool/console.h"
#include "tool/in_out_error.h"

namespace talvirex {
namespace {

constexpr std::size_t kMaxReport = 1023;

void WriteToStandardError(const std::string& text) {
  const os::Handle handle = os::StdHandle(os::StdStream::Error);
  if (handle == os::kInvalidHandle) return;
  std::size_t written = 0;
  os::WriteFile(handle, text.data(), text.size(), &written);  // failures are ignored
}

}  // namespace

std::string HexAddress(std::uintptr_t value) {
  char digits[2 * sizeof value + 1];
  std::snprintf(digits, sizeof digits, "%08llX", static_cast<unsigned long long>(value));
  return digits;
}

std::string FormatFailureReport(std::string_view class_name, std::string_view module,
                                std::uintptr_t offset, std::string_view message) {
  std::string text = "Exception ";
  text.append(class_name).append(" in module ").append(module);
  text.append(" at ").append(HexAddress(offset)).append(".\r\n");
  text.append(message);
  if (!message.empty() && message.back() != '.') text += '.';
  text += "\r\n";
  if (text.size() > kMaxReport) text.resize(kMaxReport);
  return text;
}

void ReportUnhandledFailure(const char* class_name, const std::string& message,
                            const void* address) {
  // Built first, so that a failing flush can't change what it names.
  const os::CodeLocation where = os::LocateCode(address);
  const std::string report = FormatFailureReport(class_name, where.module, where.offset, message);
  Output.Flush();
  TakeInOutResult();
  WriteToStandardError(os::AnsiToOem(report));
  WriteToStandardError("\r\n");
  os::ExitProcess(1);
}

void ReportAccessViolation(const void* code_address, const void* data_address) {
  const os::CodeLocation where = os::LocateCode(code_address);
  ReportUnhandledFailure("EAccessViolation",
                         "Access violation at address " + HexAddress(where.offset) +
                             " in module '" + where.module + "'. Access of address " +
                             HexAddress(reinterpret_cast<std::uintptr_t>(data_address)),
                         code_address);
}

}  // namespace talvirex
