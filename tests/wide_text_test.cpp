// Names between the UTF-16 units of the Windows wide functions and UTF-8.
#include "os/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace talvirex::os {
namespace {

// One row checked in both directions, so utf8 must be the exact encoding of units and units the
// exact decoding of utf8.
struct WideCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::u16string units;
  std::string utf8;
};

class WideTextTest : public testing::TestWithParam<WideCase> {};

TEST_P(WideTextTest, ConvertsBothWaysWithoutLoss) {
  const WideCase& c = GetParam();
  // A proper pair joins into four bytes (D83D DE00 gives F0 9F 98 80), while a lone D800 takes the
  // three bytes ED A0 80.
  EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
  // Strict UTF-8 decoding would refuse ED A0 80; here it must give D800 back, or a name holding it
  // could not make the round trip.
  EXPECT_EQ(Utf8ToUtf16(c.utf8), c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideTextTest,
    testing::Values(
        WideCase{"empty", u"", ""},
        WideCase{"ascii", u"photo.jpg", "photo.jpg"},
        WideCase{"latin1", u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        WideCase{"a_with_macron", u"\u0100.bgr", "\xc4\x80.bgr"},
        WideCase{"fullwidth_quote", u"\uff02", "\xef\xbc\x82"},
        WideCase{"cjk_whose_cp932_form_holds_a_backslash", u"\u8868", "\xe8\xa1\xa8"},
        WideCase{"largest_bmp", u"\uffff", "\xef\xbf\xbf"},
        WideCase{"surrogate_pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        WideCase{"last_code_point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        // Lone surrogates, which Windows names may hold, keep a form of their own.
        WideCase{"lone_high_surrogate", std::u16string(1, char16_t{0xD800}) + u"x",
                 "\xed\xa0\x80x"},
        WideCase{"lone_low_surrogate", std::u16string(1, char16_t{0xDFFF}), "\xed\xbf\xbf"},
        WideCase{"swapped_pair", std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
                 "\xed\xb0\x80\xed\xa0\x80"}),
    [](const testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

// One U+FFFD stands for each rejected byte, not for each bad sequence: E8 A1 before "x" gives two,
// then decoding resumes at the "x". The original bytes can't be recovered, so only this direction
// is checked.
TEST(WideTextTest, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"stray continuation", "a\x80" "b", u"a\ufffdb"},
      {"lead at the end", "a\xc3", u"a\ufffd"},
      {"overlong slash", "\xc0\xaf", u"\ufffd\ufffd"},
      {"overlong three bytes", "\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
      {"cut short", "\xe8\xa1" "x", u"\ufffd\ufffdx"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.bytes), c.units) << c.name;
}

}  // namespace
}  // namespace talvirex::os
