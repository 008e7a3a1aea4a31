// Starting the Windows helper programs under Wine.
#include "windows_launch.h"

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "expected_output.h"

namespace talvirex::test {
namespace fs = std::filesystem;

// Builds the commands that run helper programs under Wine and matches failure reports. Launch puts
// the command line in a file and passes its Windows path to the helper. An unset folder variable
// becomes an empty string, which makes tests skip.
std::string HelpersFolder() {
  const char* folder = std::getenv("TALVIREX_WINDOWS_HELPERS");
  return folder ? folder : "";
}

std::string WindowsPath(const std::string& path) {
  // Relative paths resolve against the current directory; "/tmp/a/../b" ends as "Z:\tmp\b".
  std::string name = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

std::vector<std::string> HelperCommand(const std::string& helper) {
  std::vector<std::string> command = ToolCommand();
  // Only the last element, the program, is replaced, so whatever starts it stays in front.
  command.back() = HelpersFolder() + "/" + helper + ".exe";
  return command;
}

bool IsReport(const std::string& text, const std::string& module, const std::string& class_name,
              const std::string& message) {
  // Nine digits don't match, so such a report fails the comparison.
  static const std::regex offset(" at [0-9A-F]{8}\\.\r\n");
  return std::regex_replace(text, offset, " at X.\r\n") ==
         "Exception " + class_name + " in module " + module + " at X.\r\n" + message + "\r\n\r\n";
}

ToolResult Launch(const TempDir& dir, const std::string& program, const std::string& line,
                  const std::vector<std::string>& flags, const std::string& input) {
  // A separate folder keeps the line file out of dir, whose contents tests compare before and
  // after.
  TempDir line_dir;
  WriteFileText(line_dir / "line", line);
  ToolRun run;
  run.command = HelperCommand("launch");
  run.arguments = flags;
  run.arguments.push_back(WindowsPath(program));
  run.arguments.push_back(WindowsPath(line_dir / "line"));
  run.directory = dir.path();
  run.input = input;
  return RunTool(run);
}

}  // namespace talvirex::test
