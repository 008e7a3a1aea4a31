// The report that ends a run on a failure nothing caught.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvirex {

// At least eight upper-case hexadecimal digits, no prefix.
std::string HexAddress(std::uintptr_t value);

// "Exception <class> in module <module> at <offset>." CR LF "<message>[.]" CR LF,
// cut at 1023 characters. The full stop is added to a message that is not empty
// and does not end with one.
std::string FormatFailureReport(std::string_view class_name, std::string_view module,
                                std::uintptr_t offset, std::string_view message);

// Flushes standard output, writes the report to standard error unbuffered,
// followed by a second CR LF, and ends the process with status 1.
[[noreturn]] void ReportUnhandledFailure(const char* class_name, const std::string& message,
                                         const void* address);

}  // namespace talvirex
