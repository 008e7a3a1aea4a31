// The text of the unhandled-failure report.
#include "tool/failure_report.h"

#include <cstdint>

#include <gtest/gtest.h>

#include <string>

namespace talvirex {
namespace {

// Checks FormatFailureReport and HexAddress against fixed inputs: the two-line template, the
// padding of the address, when a full stop is added, and the length limit.
TEST(FailureReportTest, FillsTheTemplate) {
  EXPECT_EQ(FormatFailureReport("EInOutError", "talvirex.exe", 0x1A2B, "File access denied"),
            "Exception EInOutError in module talvirex.exe at 00001A2B.\r\nFile access denied.\r\n");
}

TEST(FailureReportTest, OffsetHasAtLeastEightUpperCaseDigits) {
  EXPECT_EQ(HexAddress(0), "00000000");
  EXPECT_EQ(HexAddress(0xabcdef), "00ABCDEF");
  // An address as wide as the system's.
  EXPECT_EQ(HexAddress(UINTPTR_MAX),
            sizeof(std::uintptr_t) == 8 ? "FFFFFFFFFFFFFFFF" : "FFFFFFFF");
  if constexpr (sizeof(std::uintptr_t) == 8) {
    // Eight digits are a minimum, so a ninth is kept. The branch is compiled on 32-bit builds too,
    // hence the explicit cast.
    EXPECT_EQ(HexAddress(static_cast<std::uintptr_t>(0x123456789ULL)), "123456789");
  }
}

TEST(FailureReportTest, FullStopRule) {
  const struct {
    const char* message;
    const char* want_line;
  } cases[] = {
      {"JPEG error #42", "JPEG error #42.\r\n"},
      {"Ends with one.", "Ends with one.\r\n"},
      {"", "\r\n"},
      {"Dots inside. but not at end", "Dots inside. but not at end.\r\n"},
  };
  for (const auto& c : cases) {
    const std::string report = FormatFailureReport("EJPEG", "m", 0, c.message);
    // Skips the first line and its CR LF, leaving the message line. An empty message gets no full
    // stop.
    EXPECT_EQ(report.substr(report.find("\r\n") + 2), c.want_line) << c.message;
  }
}

TEST(FailureReportTest, CutAt1023Characters) {
  // The first line takes 46 characters, so 977 of the 2000 remain.
  const std::string report = FormatFailureReport("Exception", "m", 0, std::string(2000, 'x'));
  ASSERT_EQ(report.size(), 1023u);
  EXPECT_EQ(report.back(), 'x');  // the cut takes the full stop and line end too
  // 46 + 900 + 3 is 949, under the limit, so the ending survives.
  const std::string fits = FormatFailureReport("Exception", "m", 0, std::string(900, 'x'));
  EXPECT_EQ(fits.substr(fits.size() - 4), "x.\r\n");
}

}  // namespace
}  // namespace talvirex
