// The command line split into arguments, argument 0 being the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvirex {

// Splits a command line kept as one string of bytes. Blanks and control
// characters separate arguments; double quotes group and are removed; pairs of
// double quotes where an argument would begin are skipped; an argument that
// comes out empty ends the list. Bytes from 128 up belong to arguments, so
// UTF-8 text splits as its characters do.
std::vector<std::string> SplitCommandLine(const char* line);

// Splits a command line kept as UTF-16 code units by the same rules, the
// double quote and each separator being one unit that no other character
// contains; the arguments come out as UTF-8.
std::vector<std::string> SplitCommandLine(std::u16string_view line);

// The program's arguments, empty ones dropped: split from the system's command
// line where it keeps one, else as the system handed them over.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace talvirex
