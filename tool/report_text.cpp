// The failure report's text in a fixed buffer.
#include "tool/report_text.h"

#include <algorithm>
#include <cstring>

namespace talvirex {

void ReportText::Append(std::string_view text) {
  // size_ never exceeds kCapacity, so the subtraction cannot wrap; once the buffer is full, count
  // is 0 and later calls add nothing.
  const std::size_t count = std::min(text.size(), kCapacity - size_);
  std::memcpy(text_ + size_, text.data(), count);
  size_ += count;
}

void ReportText::AppendHex(std::uintptr_t value, std::string_view digits) {
  char reversed[2 * sizeof value];
  std::size_t count = 0;
  // Digits come out lowest first, and the body runs once even for zero. 0x1A2B is stored as B2A1,
  // padded with four zeros, then appended backwards as 00001A2B.
  do {
    reversed[count++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (; count < 8; ++count) reversed[count] = digits[0];
  while (count > 0) Append(std::string_view(&reversed[--count], 1));
}

void FillReport(ReportText& text, const ReportWords& words, std::string_view class_name,
                std::string_view module, std::uintptr_t offset, std::string_view message) {
  text.Append(words.exception);
  text.Append(class_name);
  text.Append(words.in_module);
  text.Append(module);
  text.Append(words.at);
  text.AppendHex(offset, words.hex_digits);
  text.Append(words.full_stop);
  text.Append(words.line_end);
  text.Append(message);
  // The size test must come first: for a message shorter than the full stop the subtraction would
  // wrap and substr would throw.
  const bool ends_with_full_stop =
      message.size() >= words.full_stop.size() &&
      message.substr(message.size() - words.full_stop.size()) == words.full_stop;
  if (!message.empty() && !ends_with_full_stop) text.Append(words.full_stop);
  text.Append(words.line_end);
}

}  // namespace talvirex
