// Fuzz target: the command-line splitter over any NUL-terminated line.
#include <cstring>
#include <string>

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
  return 0;
}
