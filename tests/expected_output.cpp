// What the tool prints, for end-to-end tests.
#include "expected_output.h"

#include <gtest/gtest.h>

#include "djpeg_oracle.h"

namespace talvirex::test {

// Builds what the end-to-end tests compare a run with: console text from a row count, pixel bytes
// from djpeg's output, and a regular expression for the report, whose address can't be known
// beforehand. RunIn prepares the run, and ExpectReport checks its result.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character, so "a.b" becomes "a\.b".
  return std::regex_replace(text, special, R"(\$&)");
}

std::string ProgressLines(int rows) {
  std::string text;
  for (int y = 0; y < rows; ++y) text += "Line " + std::to_string(y) + "\r";
  return text;
}

std::string ProgressAndPrompt(int rows) { return ProgressLines(rows) + kReady; }

std::regex ReportPattern(const std::string& module, const std::string& class_name,
                         const std::string& message_pattern) {
  // Only module is escaped here; class_name and message_pattern go in as patterns. The lookahead
  // rejects an address of zeros alone.
  return std::regex("Exception " + class_name + " in module " + Escape(module) +
                    " at (?!0+\\.)[0-9A-F]{8,}\\.\r\n" + message_pattern + "\r\n\r\n");
}

void ExpectReport(const ToolResult& result, const std::string& class_name,
                  const std::string& message) {
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  // regex_match must cover all of standard error, so extra text fails too. The message, its full
  // stop included, is escaped to match literally.
  EXPECT_TRUE(std::regex_match(result.err,
                               ReportPattern(ToolModuleName(), class_name, Escape(message))))
      << "have: " << result.err << "\nwant: " << class_name << ", " << message;
}

ToolRun RunIn(const TempDir& dir, std::vector<std::string> arguments, std::string input) {
  ToolRun run;
  run.arguments = std::move(arguments);
  run.input = std::move(input);
  run.directory = dir.path();
  return run;
}

std::string OraclePixels(const std::string& jpeg_path) {
  return Text(ToBgrTriples(DjpegRgb(jpeg_path)));
}

std::string OracleRawFile(int components, const std::string& jpeg_path) {
  // One component means grayscale, which is compared through the palette.
  if (components == 1) return Text(ExpandThroughPalette(DjpegQuantized(jpeg_path)));
  return OraclePixels(jpeg_path);
}

std::string SmallJpeg(int width, int height) {
  JpegRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  return Text(MakeJpeg(recipe));
}

}  // namespace talvirex::test
