// The command line split into arguments, argument 0 being the program.
#pragma once

#include <string>
#include <vector>

namespace talvirex {

// Splits a command line kept as one string. Blanks and control characters
// separate arguments; double quotes group and are removed; pairs of double
// quotes where an argument would begin are skipped; an argument that comes out
// empty ends the list.
std::vector<std::string> SplitCommandLine(const char* line);

// The program's arguments, empty ones dropped: split from the system's command
// line where it keeps one, else as the system handed them over.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace talvirex
