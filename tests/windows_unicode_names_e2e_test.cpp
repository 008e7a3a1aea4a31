// End to end, Windows build under Wine: the command line is read as Unicode,
// so a name with a character the ANSI code page lacks opens that very file,
// never a look-alike that best-fit mapping would make of it; and names the
// code page holds behave as they always did.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "expected_output.h"
#include "tool_process.h"
#include "windows_launch.h"

namespace talvirex::test {
namespace {
namespace fs = std::filesystem;

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> Files(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    files[entry.path().filename().string()] = FileText(entry.path().string());
  return files;
}

// U+0100 (A with macron), U+FF02 (fullwidth quotation mark) and U+00E9 (e
// with acute; code page 1252 holds it as the byte 0xE9), in UTF-8.
const std::string kAMacron = "\xc4\x80";
const std::string kFullwidthQuote = "\xef\xbc\x82";
const std::string kEAcute = "\xc3\xa9";

TEST(WindowsUnicodeNamesTest, NamesReachTheSystemUnchanged) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  // Three different images, so that a file names the source it came from.
  const std::string photo = SmallJpeg(5, 3), macron = SmallJpeg(6, 2), acute = SmallJpeg(4, 4);
  WriteFileText(dir / "photo.jpg", photo);
  WriteFileText(dir / (kAMacron + ".jpg"), macron);
  WriteFileText(dir / (kFullwidthQuote + "photo.jpg"), photo);
  WriteFileText(dir / (kEAcute + ".jpg"), acute);
  // What best-fit mapping would open or overwrite instead.
  WriteFileText(dir / "A.jpg", "not the source");
  WriteFileText(dir / "A.bgr", "kept");
  const std::map<std::string, std::string> pixels = {
      {"photo", OraclePixels(dir / "photo.jpg")},
      {"macron", OraclePixels(dir / (kAMacron + ".jpg"))},
      {"acute", OraclePixels(dir / (kEAcute + ".jpg"))}};
  const std::map<std::string, int> rows = {{"photo", 3}, {"macron", 2}, {"acute", 4}};
  const std::string program = ToolCommand().back();
  const std::string tool = "\"" + WindowsPath(program) + "\" ";

  const struct {
    const char* name;
    std::string line;
    bool ansi;            // handed over as ANSI bytes (code page 1252), else as UTF-16
    std::string created;  // the one new file
    const char* source;   // whose pixels it holds
  } cases[] = {
      {"A with macron opens its own file, not A.jpg", tool + kAMacron + ".jpg out.bgr", false,
       "out.bgr", "macron"},
      {"A with macron creates its own file; A.bgr stays", tool + "photo.jpg " + kAMacron + ".bgr",
       false, kAMacron + ".bgr", "photo"},
      {"same Unicode name twice gets the _", tool + kAMacron + ".jpg " + kAMacron + ".jpg", false,
       kAMacron + ".jpg_", "macron"},
      {"a fullwidth quotation mark is part of the name",
       tool + "photo.jpg " + kFullwidthQuote + "out" + kFullwidthQuote + ".bgr", false,
       kFullwidthQuote + "out" + kFullwidthQuote + ".bgr", "photo"},
      {"fullwidth quotation marks group nothing",
       tool + kFullwidthQuote + "photo.jpg out.bgr" + kFullwidthQuote, false,
       "out.bgr" + kFullwidthQuote, "photo"},
      {"a name of the ANSI code page, as UTF-16", tool + kEAcute + ".jpg " + kEAcute + ".bgr",
       false, kEAcute + ".bgr", "acute"},
      {"a name of the ANSI code page, as ANSI bytes", tool + "\xe9.jpg \xe9.bgr", true,
       kEAcute + ".bgr", "acute"},
  };
  const std::map<std::string, std::string> before = Files(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result =
        Launch(dir, program, c.line, c.ansi ? std::vector<std::string>{"-ansi"}
                                            : std::vector<std::string>{});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(rows.at(c.source)));
    std::map<std::string, std::string> after = Files(dir);
    ASSERT_EQ(after.count(c.created), 1u) << "not created: " << c.created;
    EXPECT_TRUE(after[c.created] == pixels.at(c.source)) << "pixels differ from djpeg's";
    after.erase(c.created);
    EXPECT_EQ(after, before) << "other files were created or changed";
    fs::remove(dir / c.created);
  }
}

}  // namespace
}  // namespace talvirex::test
