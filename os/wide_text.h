// Names as UTF-16 code units (the Windows wide functions) and as UTF-8 (inside
// the tool), converted both ways without loss. Windows names may hold a lone
// surrogate; it travels as a three-byte sequence of its own (the form known as
// WTF-8), so that every name comes back to the same code units and never
// names a different file.
#pragma once

#include <string>
#include <string_view>

namespace talvirex::os {

std::string Utf16ToUtf8(std::u16string_view units);
// Bytes that are not UTF-8 become U+FFFD each.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace talvirex::os
