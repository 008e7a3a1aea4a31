// The failure report's text, made in a fixed buffer: the same code fills it in
// on the ordinary path and in the fault path, where nothing may be allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvirex {

// The report's fixed words, in the code page the report is made in.
struct ReportWords {
  std::string_view exception = "Exception ";
  std::string_view in_module = " in module ";
  std::string_view at = " at ";
  std::string_view full_stop = ".";
  std::string_view line_end = "\r\n";
  std::string_view hex_digits = "0123456789ABCDEF";  // sixteen of them, 0 to F
};

// Text of at most 1023 characters; what does not fit is cut.
class ReportText {
 public:
  static constexpr std::size_t kCapacity = 1023;

  void Append(std::string_view text);
  // At least eight digits, with leading zeros and no prefix.
  void AppendHex(std::uintptr_t value, std::string_view digits);
  std::string_view View() const { return {text_, size_}; }

 private:
  char text_[kCapacity];
  std::size_t size_ = 0;
};

// "Exception <class> in module <module> at <offset>." CR LF "<message>[.]" CR LF.
// The full stop is added to a message that is not empty and does not end with one.
void FillReport(ReportText& text, const ReportWords& words, std::string_view class_name,
                std::string_view module, std::uintptr_t offset, std::string_view message);

}  // namespace talvirex
