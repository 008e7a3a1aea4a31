// Windows text: the UTF-16 command line, wide names, the ANSI and OEM code pages.
#include "os/win32/text.h"

#include "os/win32/system_headers.h"

#include <optional>
#include <string>

#include "os/os.h"
#include "os/wide_text.h"

namespace talvirex::os {

namespace detail {

std::wstring WideName(const std::string& name) {
  const std::u16string units = Utf8ToUtf16(name);
  return std::wstring(units.begin(), units.end());
}

}  // namespace detail

using namespace detail;

// The Unicode form: the ANSI one has passed through best-fit mapping, which
// turns a character the code page lacks into a look-alike (U+0100, A with
// macron, into "A"; a fullwidth quotation mark into '"'), so a name could
// open another file or split differently.
std::optional<std::u16string> CommandLineString() {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  return std::u16string(reinterpret_cast<const char16_t*>(::GetCommandLineW()));
}

const char* NextChar(const char* p) { return ::CharNextA(p); }

std::string AnsiText(const std::string& text) {
  const std::wstring wide = WideName(text);
  if (wide.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
  std::string ansi(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                          static_cast<int>(wide.size()), ansi.data(), size, nullptr, nullptr);
  return ansi;
}

std::string AnsiToOem(const std::string& text) {
  std::string oem(text.size(), '\0');
  if (!text.empty())
    ::CharToOemBuffA(text.data(), oem.data(), static_cast<DWORD>(text.size()));
  return oem;
}

}  // namespace talvirex::os
