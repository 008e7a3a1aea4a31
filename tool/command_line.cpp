// Splitting the command line.
#include "tool/command_line.h"

#include "os/os.h"
#include "os/wide_text.h"

namespace talvirex {
namespace {

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* p) {
  std::vector<std::string> arguments;
  for (;;) {
    for (;;) {
      while (IsSeparator(*p)) ++p;
      if (p[0] == '"' && p[1] == '"')
        p += 2;
      else
        break;
    }
    std::string argument;
    while (*p && !IsSeparator(*p)) {
      if (*p == '"') {
        ++p;
        while (*p && *p != '"') argument += *p++;
        if (*p) ++p;
      } else {
        argument += *p++;
      }
    }
    if (argument.empty()) return arguments;
    arguments.push_back(std::move(argument));
  }
}

std::vector<std::string> SplitCommandLine(std::u16string_view line) {
  // UTF-8 keeps every unit below 128 as one byte of the same value and puts
  // only bytes from 128 up into other characters: splitting its bytes splits
  // the units.
  return SplitCommandLine(os::Utf16ToUtf8(line).c_str());
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (const auto line = os::CommandLineString()) return SplitCommandLine(line->c_str());
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || *argv[i]) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace talvirex
