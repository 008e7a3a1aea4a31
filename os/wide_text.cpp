// UTF-16 to UTF-8 and back.
#include "os/wide_text.h"

#include <cstdint>

namespace talvirex::os {
namespace {

// Both directions go through single code points: Utf16ToUtf8 joins surrogate pairs for AppendUtf8,
// and Utf8ToUtf16 steps through the bytes with DecodeUtf8 for AppendUtf16. Neither reports
// failure: a lone surrogate passes through as a code point, and undecodable bytes are replaced.
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(char32_t code, std::string& text) {
  const auto byte = [&](char32_t value) { text += static_cast<char>(value); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | (code >> 6));
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | (code >> 12));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | (code >> 18));
    byte(0x80 | ((code >> 12) & 0x3F));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

void AppendUtf16(char32_t code, std::u16string& units) {
  if (code < 0x10000) {
    units += static_cast<char16_t>(code);
  } else {
    // Leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, so 0xD83D then 0xDE00.
    code -= 0x10000;
    units += static_cast<char16_t>(0xD800 + (code >> 10));
    units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

// The code point that starts at text[i], and its length in bytes; a lone
// surrogate's own three bytes are accepted, a surrogate pair's are not (that
// pair has a four-byte form).
char32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t* length) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = at(i);
  *length = 1;
  if (lead < 0x80) return lead;
  std::size_t count;
  char32_t code;
  char32_t least;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the replacement, as
  // stray continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3, code = lead & 0x07, least = 0x10000;
  } else {
    return kReplacement;
  }
  // i + count is the last byte's index; a sequence cut off by the end is refused before at() reads
  // past it.
  if (i + count >= text.size()) return kReplacement;
  for (std::size_t k = 1; k <= count; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return kReplacement;
    code = (code << 6) | (at(i + k) & 0x3F);
  }
  // Refuses overlong forms: E0 80 80 decodes to 0, below 0x800. *length is still 1, so the caller
  // retries from the very next byte.
  if (code < least || code > 0x10FFFF) return kReplacement;
  *length = count + 1;
  return code;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string text;
  // Only a lower bound: one unit can take three bytes.
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    if (IsHighSurrogate(code) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(code, text);
  }
  return text;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string units;
  // Enough for the whole result, as no sequence yields more units than it has bytes.
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    AppendUtf16(DecodeUtf8(text, i, &length), units);
    i += length;
  }
  return units;
}

}  // namespace talvirex::os
