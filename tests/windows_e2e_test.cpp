// End to end, Windows only: the Windows build under Wine, with helper programs
// for what a Unix parent cannot set up (an exact command line, a missing
// standard handle, a file held by another program). Skipped unless
// TALVIREX_TOOL runs the Windows build and TALVIREX_WINDOWS_HELPERS names the
// folder of launch.exe and hold_file.exe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "djpeg_oracle.h"
#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"
#include "windows_launch.h"

namespace talvirex::test {
namespace {
namespace fs = std::filesystem;

TEST(WindowsCommandLineTest, SplitByTheToolsOwnRules) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  const std::string jpeg = SmallJpeg();
  for (const char* source : {"photo.jpg", "my photo.jpg", "ab cd.jpg"})
    WriteFileText(dir / source, jpeg);
  const std::string pixels = OraclePixels(dir / "photo.jpg");
  // The program in a folder with a blank, so its own name needs quotes.
  fs::create_directory(dir / "my tools");
  const std::string program = dir / "my tools/talvirex.exe";
  fs::copy_file(ToolCommand().back(), program);
  const std::string quoted = "\"" + WindowsPath(program) + "\"";

  const struct {
    const char* name;
    std::string line;
    std::string out;
    const char* created;  // the one file the run leaves, if any
  } cases[] = {
      {"quoted names with blanks", quoted + " \"my photo.jpg\" \"my out.bgr\"",
       kBanner + ProgressAndPrompt(3), "my out.bgr"},
      {"unquoted program name splits at its blank", WindowsPath(program) + " photo.jpg out.bgr",
       kReadError, nullptr},  // the source is "tools\talvirex.exe"
      {"\"\" pairs before an argument are skipped", quoted + " \"\" \"\"photo.jpg out.bgr",
       kBanner + ProgressAndPrompt(3), "out.bgr"},
      {"quotes inside a word", quoted + " a\"b c\"d.jpg out.bgr", kBanner + ProgressAndPrompt(3),
       "out.bgr"},
      {"control characters separate", quoted + "\tphoto.jpg\x01out.bgr",
       kBanner + ProgressAndPrompt(3), "out.bgr"},
      {"a lone quote at the end is no argument", quoted + " photo.jpg \"", kUsage, nullptr},
      // An empty argument, as a caller quotes it: no source, no destination.
      {"an empty argument before the paths is none", quoted + " \"\" photo.jpg out.bgr",
       kBanner + ProgressAndPrompt(3), "out.bgr"},
      {"an empty argument after the source is none", quoted + " photo.jpg \"\"", kUsage, nullptr},
  };
  for (const auto& c : cases) {
    const ToolResult result = Launch(dir, program, c.line);
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    for (const char* output : {"out.bgr", "my out.bgr"}) {
      if (c.created && std::string(c.created) == output) {
        EXPECT_TRUE(FileExists(dir / output) && FileText(dir / output) == pixels)
            << c.name << ": no " << output << " with djpeg's pixels";
        fs::remove(dir / output);
      } else {
        EXPECT_FALSE(FileExists(dir / output)) << c.name << ": " << output;
      }
    }
  }
}

TEST(WindowsStandardHandleTest, MissingHandleIsReported) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  const struct {
    const char* flag;
    std::string out;
    const char* message;
  } cases[] = {{"-no-input", kUsage, "I/O error 104."}, {"-no-output", "", "I/O error 105."}};
  for (const auto& c : cases) {
    const ToolResult result = Launch(dir, ToolCommand().back(), "talvirex.exe", {c.flag});
    EXPECT_EQ(result.status, 1) << c.flag;
    EXPECT_EQ(result.out, c.out) << c.flag;
    EXPECT_TRUE(IsReport(result.err, "talvirex.exe", "EInOutError", c.message))
        << c.flag << ": " << result.err;
  }
}

// A pipe left in no-wait mode by another program: writes that take nothing
// and reads of an empty pipe that fail must not lose bytes or end the run.
TEST(WindowsNoWaitPipeTest, StreamsInNoWaitModeBehaveAsWaitingOnes) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  constexpr int kRows = 1000;  // 8,890 bytes of progress text: twice what the pipe holds
  WriteFileText(dir / "tall.jpg", SmallJpeg(8, kRows));
  const std::string program = ToolCommand().back();

  ToolResult result = Launch(dir, program, "talvirex.exe tall.jpg out.bgr", {"-nowait-output"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out == kBanner + ProgressAndPrompt(kRows))
      << result.out.size() << " bytes on standard output";
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "tall.jpg"))
      << "pixels differ from djpeg's";

  // The line comes 300 ms late. (Wine's reads of a no-wait pipe wait anyway,
  // so under Wine only the output half needs the retry.)
  result = Launch(dir, program, "talvirex.exe", {"-nowait-input"}, "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, kUsage);
}

// hold_file.exe keeping a file open until this object dies.
class HeldFile {
 public:
  HeldFile(const std::string& mode, const std::string& path) {
    std::vector<std::string> command = HelperCommand("hold_file");
    command.push_back(mode);
    command.push_back(WindowsPath(path));
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
      std::vector<char*> argv;
      for (auto& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    release_ = to_child[1];
    // The file is held once the helper says so; it closes its output if it fails.
    std::string said;
    char chunk[64];
    for (ssize_t count; said.find("held") == std::string::npos &&
                        (count = read(from_child[0], chunk, sizeof chunk)) > 0;)
      said.append(chunk, static_cast<std::size_t>(count));
    close(from_child[0]);
    held_ = said.find("held") != std::string::npos;
  }
  ~HeldFile() {
    if (release_ >= 0) close(release_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool Held() const { return held_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

TEST(WindowsSharingTest, FilesHeldByAnotherProgram) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const struct {
    const char* name;
    const char* mode;
    const char* held;
    std::string out;
    const char* message;  // the failure report, if any
  } cases[] = {
      // Creating needs to share the file for writing; its holder allows nothing.
      {"destination held without sharing", "exclusive", "out.bgr", kBanner, "I/O error 32."},
      // Reading lets no one else write; a writer already has it.
      {"source held for writing", "write", "photo.jpg", kReadError, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileText(dir / "photo.jpg", SmallJpeg());
    if (std::string(c.held) != "photo.jpg") WriteFileText(dir / c.held, "kept");
    const std::string before = FileText(dir / c.held);
    ToolRun run;
    run.arguments = {"photo.jpg", "out.bgr"};
    run.directory = dir.path();
    ToolResult result;
    {
      HeldFile holder(c.mode, dir / c.held);
      ASSERT_TRUE(holder.Held()) << c.name;
      result = RunTool(run);
    }
    EXPECT_EQ(result.out, c.out) << c.name;
    if (c.message) {
      EXPECT_EQ(result.status, 1) << c.name;
      EXPECT_TRUE(IsReport(result.err, "talvirex.exe", "EInOutError", c.message))
          << c.name << ": " << result.err;
    } else {
      EXPECT_EQ(result.status, 0) << c.name;
      EXPECT_EQ(result.err, "") << c.name;
      EXPECT_FALSE(FileExists(dir / "out.bgr")) << c.name;
    }
    EXPECT_EQ(FileText(dir / c.held), before) << c.name;
  }
}

TEST(WindowsScreenTest, ColourSourceGivesTheLinuxBuildsFile) {
  SKIP_UNLESS_WINDOWS_BUILD();
  // A screen of 8 bits or less would make the Windows build write palette colours.
  TempDir dir;
  JpegRecipe recipe;
  recipe.width = 40;
  recipe.height = 24;
  WriteFileBytes(dir / "colour.jpg", MakeJpeg(recipe));
  ToolRun run;
  run.arguments = {"colour.jpg", "windows.bgr"};
  run.directory = dir.path();
  ASSERT_EQ(RunTool(run).status, 0);
  run.command = {TALVIREX_BINARY};
  run.arguments = {"colour.jpg", "linux.bgr"};
  ASSERT_EQ(RunTool(run).status, 0);
  const std::string linux_file = FileText(dir / "linux.bgr");
  EXPECT_EQ(linux_file.size(), 3u * 40 * 24);
  EXPECT_TRUE(FileText(dir / "windows.bgr") == linux_file) << "the files differ";
}

TEST(WindowsFaultTest, AccessViolationIsReportedWithItsModule) {
  SKIP_UNLESS_WINDOWS_BUILD();
  ToolRun run;
  run.command = HelperCommand("fault_probe");
  run.arguments = {"bad-pointer"};
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Both offsets are the faulting instruction's place in the image (eight
  // digits: no raw address).
  const std::regex report(
      "Exception EAccessViolation in module fault_probe\\.exe at ([0-9A-F]{8})\\.\r\n"
      "Access violation at address ([0-9A-F]{8}) in module 'fault_probe\\.exe'\\. "
      "Access of address 00000010\\.\r\n\r\n");
  std::smatch found;
  ASSERT_TRUE(std::regex_match(result.err, found, report)) << result.err;
  EXPECT_EQ(found[1], found[2]);
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A new destination is written while the image decodes, into a hidden file
// beside it that the system deletes when the process ends: a fault leaves
// nothing behind, and a whole run leaves the output alone, not hidden.
TEST(WindowsHiddenFileTest, OutputAppearsWholeAndAFaultLeavesNothing) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  ToolRun probe;
  probe.command = HelperCommand("fault_probe");
  probe.arguments = {"hidden-file:bad-pointer"};
  probe.directory = dir.path();
  const ToolResult fault = RunTool(probe);
  EXPECT_EQ(fault.status, 1) << fault.err;
  EXPECT_NE(fault.err.find("EAccessViolation"), std::string::npos) << fault.err;
  // Wine's server closes a dead process's handles, and so deletes the file,
  // a moment after the parent has seen the process end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Entries(dir.path()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Entries(dir.path()).empty()) << "the hidden file stayed";

  WriteJpegFile(PhotoRecipe(1024, 768, 90), dir / "in.jpg");
  ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
  const ToolResult result = RunTool(run);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(768));
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "in.jpg")) << "pixels differ";
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"in.jpg", "out.bgr"}));
  // Wine keeps attributes it can't map to the mode in this extended attribute.
  char attributes[64];
  const ssize_t size = getxattr((dir / "out.bgr").c_str(), "user.DOSATTRIB", attributes,
                                sizeof attributes);
  const std::string kept = size > 0 ? std::string(attributes, static_cast<std::size_t>(size)) : "";
  if (kept.rfind("0x", 0) == 0) {
    EXPECT_EQ(std::stoul(kept, nullptr, 0) & 0x2, 0u) << "out.bgr is hidden: " << kept;
  }
}

// Something takes the name while the image decodes: the hidden file can't be
// renamed to it, is marked for deletion again, and the file that took the
// name is filled from it; once the process has gone nothing else is left.
TEST(WindowsHiddenFileTest, NameTakenWhileDecodingLeavesNoHiddenFile) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  WriteJpegFile(PhotoRecipe(4000, 3000, 90), dir / "in.jpg");
  std::thread taker([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : Entries(dir.path()))
        if (name.rfind(".talvirex-", 0) == 0) {
          WriteFileText(dir / "out.bgr", "taken");
          return;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const ToolResult result = RunTool(RunIn(dir, {"in.jpg", "out.bgr"}, "\n"));
  taker.join();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(3000));
  EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "in.jpg")) << "pixels differ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Entries(dir.path()).size() > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"in.jpg", "out.bgr"}));
}

// The Unix folder that Wine shows as drive C: (its prefix's link for it).
std::string DriveCFolder() {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  return (prefix && *prefix ? std::string(prefix) : std::string(home ? home : "") + "/.wine") +
         "/dosdevices/c:";
}

// The hidden file takes its name in the destination's folder, not in the
// current one, however the destination is given.
TEST(WindowsHiddenFileTest, NamedInTheDestinationsFolderNotTheCurrentOne) {
  SKIP_UNLESS_WINDOWS_BUILD();
  ASSERT_TRUE(fs::is_directory(DriveCFolder())) << "no drive C: at " << DriveCFolder();
  TempDir current, elsewhere, on_c(DriveCFolder());
  fs::create_directory(current / "sub");
  WriteFileText(current / "photo.jpg", SmallJpeg());
  const std::string pixels = OraclePixels(current / "photo.jpg");
  const std::vector<std::string> current_entries = Entries(current.path());
  const struct {
    const char* name;
    std::string destination;  // as given on the command line; the run is on drive Z:
    std::string folder;       // where out.bgr must be
  } cases[] = {
      {"absolute, in another folder", WindowsPath(elsewhere / "out.bgr"), elsewhere.path()},
      {"relative, in a subfolder", "sub\\out.bgr", current / "sub"},
      {"on another drive", "C:\\" + fs::path(on_c.path()).filename().string() + "\\out.bgr",
       on_c.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = RunTool(RunIn(current, {"photo.jpg", c.destination}, "\n"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(3));
    const std::string output = c.folder + "/out.bgr";
    EXPECT_TRUE(FileExists(output) && FileText(output) == pixels)
        << "no out.bgr with djpeg's pixels in " << c.folder;
    EXPECT_EQ(Entries(c.folder), std::vector<std::string>{"out.bgr"});
    EXPECT_EQ(Entries(current.path()), current_entries);
    // A file left in the wrong place must not stand in the next row's way.
    fs::remove(output);
    fs::remove(current / "out.bgr");
  }
}

}  // namespace
}  // namespace talvirex::test
