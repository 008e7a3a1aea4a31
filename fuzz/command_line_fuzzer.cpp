// Fuzz target: the command-line splitter over any NUL-terminated line, as
// bytes and as UTF-16 code units (the Windows form).
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "tool/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);  // c_str() adds the NUL
  std::size_t taken = 0;
  for (const std::string& argument : talvirex::SplitCommandLine(line.c_str())) {
    // An empty argument ends the list; quotes only group.
    FUZZ_CHECK(!argument.empty());
    FUZZ_CHECK(argument.find('"') == std::string::npos);
    taken += argument.size();
  }
  FUZZ_CHECK(taken <= std::strlen(line.c_str()));

  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  units.resize(std::u16string_view(units.c_str()).size());  // up to the first zero unit
  for (const std::string& argument : talvirex::SplitCommandLine(std::u16string_view(units))) {
    FUZZ_CHECK(!argument.empty());
    FUZZ_CHECK(argument.find('"') == std::string::npos);
  }
  return 0;
}
