// Splitting the command line.
#include "tool/command_line.h"

#include "os/os.h"

namespace talvirex {
namespace {

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// Appends the character at p, whole even when it takes two bytes.
const char* TakeChar(const char* p, std::string& argument) {
  const char* next = os::NextChar(p);
  argument.append(p, next);
  return next;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* p) {
  std::vector<std::string> arguments;
  for (;;) {
    for (;;) {
      while (IsSeparator(*p)) p = os::NextChar(p);
      if (p[0] == '"' && p[1] == '"')
        p += 2;
      else
        break;
    }
    std::string argument;
    while (*p && !IsSeparator(*p)) {
      if (*p == '"') {
        p = os::NextChar(p);
        while (*p && *p != '"') p = TakeChar(p, argument);
        if (*p) p = os::NextChar(p);
      } else {
        p = TakeChar(p, argument);
      }
    }
    if (argument.empty()) return arguments;
    arguments.push_back(std::move(argument));
  }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (const auto line = os::CommandLineString()) return SplitCommandLine(line->c_str());
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || *argv[i]) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace talvirex
