// For end-to-end tests of the Windows build under Wine: the helper programs
// of tests/windows that set up what a Unix parent cannot (an exact command
// line, a missing standard handle, a Win32 pipe, a file held by another
// program).
#pragma once

#include <string>
#include <vector>

#include "tool_process.h"

namespace talvirex::test {

// The folder of launch.exe and its siblings: $TALVIREX_WINDOWS_HELPERS.
std::string HelpersFolder();

#define SKIP_UNLESS_WINDOWS_BUILD()                                                 \
  if (ToolIsNative() || HelpersFolder().empty())                                    \
  GTEST_SKIP() << "needs TALVIREX_TOOL running talvirex.exe under Wine and "        \
                  "TALVIREX_WINDOWS_HELPERS"

// The name Wine gives a Unix path: drive Z: is the root.
std::string WindowsPath(const std::string& path);

// A helper program, started the way TALVIREX_TOOL starts the tool.
std::vector<std::string> HelperCommand(const std::string& helper);

// The failure report of a Windows module. Eight digits: an offset into the
// image, where a raw address (above 0x140000000) would take nine.
bool IsReport(const std::string& text, const std::string& module, const std::string& class_name,
              const std::string& message);

// The program started by launch.exe with exactly this command line (UTF-8,
// handed over as UTF-16 unless flags hold -ansi), in dir.
ToolResult Launch(const TempDir& dir, const std::string& program, const std::string& line,
                  const std::vector<std::string>& flags = {}, const std::string& input = "\n");

}  // namespace talvirex::test
