// What the tool prints, for end-to-end tests: its console texts and the
// pattern of its failure report.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "jpeg_fixtures.h"
#include "tool_process.h"

namespace talvirex::test {

inline const std::string kBanner =
    "TALVIREX. JPEG to raw BGR pixel converter, version " TALVIREX_VERSION "\r\n\r\n";
inline const std::string kUsage =
    kBanner + "Usage: TALVIREX <source file> <destination file>\r\n\r\n<Press ENTER>";
inline const std::string kReadError = kBanner + "JPEG file read error\r\n";
inline const std::string kReady = "Ready. Press ENTER";

std::string Text(const Bytes& bytes);
// text with every regular-expression character escaped.
std::string Escape(const std::string& text);

// The progress lines of rows 0 to rows - 1, each ending in CR alone.
std::string ProgressLines(int rows);
std::string ProgressAndPrompt(int rows);

// The failure report of a module, with any offset (it depends on the build).
std::regex ReportPattern(const std::string& module, const std::string& class_name,
                         const std::string& message_pattern);
// The tool's report of class_name with message on standard error, status 1.
void ExpectReport(const ToolResult& result, const std::string& class_name,
                  const std::string& message);

// A run of the tool in dir with these arguments and standard input.
ToolRun RunIn(const TempDir& dir, std::vector<std::string> arguments, std::string input = "");

// What the raw file must hold for a colour source: djpeg's pixels as blue,
// green, red.
std::string OraclePixels(const std::string& jpeg_path);
// What the raw file must hold for a source of that many components: for
// colour, OraclePixels; for grayscale (the palette path), djpeg's quantized
// image through its palette.
std::string OracleRawFile(int components, const std::string& jpeg_path);

// A small photo-like colour JPEG.
std::string SmallJpeg(int width = 5, int height = 3);

}  // namespace talvirex::test
