// Splitting a command line kept as one string.
#include "tool/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvirex {
namespace {

// Runs tables of command lines through SplitCommandLine and compares the whole argument list, so a
// missing, extra or reordered argument fails. One suite feeds it byte strings, the other UTF-16
// text whose arguments must come back as UTF-8. Both tables cover quoting and separators; the wide
// one adds characters that would go wrong if they were narrowed or mapped to look-alikes before
// splitting.
struct SplitCase {
  const char* name;
  std::string line;
  std::vector<std::string> want;  // argument 0 first
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, YieldsTheArguments) {
  const SplitCase& c = GetParam();
  // The line is passed as a C string, so a case can't hold a zero byte.
  EXPECT_EQ(SplitCommandLine(c.line.c_str()), c.want) << "line: " << c.line;
}

// Quotes only switch grouping on and off and are dropped: a"b c"d e gives "ab cd" and "e". Pairs
// standing before an argument yield no empty argument. Bytes up to 0x20 separate, while 0x7f and
// those above belong to the argument. Literals such as "\x01" "b" are split because a hex escape
// would otherwise take the b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    testing::Values(
        SplitCase{"plain", "talvirex a.jpg b.bgr", {"talvirex", "a.jpg", "b.bgr"}},
        SplitCase{"empty", "", {}},
        SplitCase{"blanks_only", "   \t ", {}},
        SplitCase{"quoted_program_and_blanks",
                  "\"C:\\Program Files\\talvirex.exe\"  \"my photo.jpg\"   out.bgr ",
                  {"C:\\Program Files\\talvirex.exe", "my photo.jpg", "out.bgr"}},
        SplitCase{"leading_quote_pair_dropped", "t \"\" a.jpg b.bgr", {"t", "a.jpg", "b.bgr"}},
        SplitCase{"repeated_quote_pairs_dropped", "t \"\"\"\" \"\" a b", {"t", "a", "b"}},
        SplitCase{"quote_pair_then_one_path", "t \"\" a.jpg", {"t", "a.jpg"}},
        SplitCase{"lone_quote_at_end_ends_list", "t a.jpg \"", {"t", "a.jpg"}},
        SplitCase{"quoted_stretch_inside_argument", "t a\"b c\"d e", {"t", "ab cd", "e"}},
        SplitCase{"unclosed_quote_runs_to_end", "t \"a b", {"t", "a b"}},
        SplitCase{"quotes_removed_never_escaped", "t a\"\"b \"x\"\"y\"", {"t", "ab", "xy"}},
        SplitCase{"tabs_and_control_characters_separate",
                  "t\ta\x01" "b\x1f" "c\r\nd", {"t", "a", "b", "c", "d"}},
        SplitCase{"high_bytes_belong_to_arguments",
                  "t \xe9t\xe9.jpg \x80\xff", {"t", "\xe9t\xe9.jpg", "\x80\xff"}},
        SplitCase{"byte_127_is_no_separator", "t a\x7f" "b", {"t", "a\x7f" "b"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The Windows command line as UTF-16 code units: the same rules, with each
// quote and separator one unit, and the arguments as UTF-8.
struct WideSplitCase {
  // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  std::u16string line;
  std::vector<std::string> want;
};

class SplitWideCommandLineTest : public testing::TestWithParam<WideSplitCase> {};

TEST_P(SplitWideCommandLineTest, YieldsTheArgumentsAsUtf8) {
  const WideSplitCase& c = GetParam();
  // The view keeps the string's own length, so nothing has to search for an end.
  EXPECT_EQ(SplitCommandLine(std::u16string_view(c.line)), c.want);
}

// U+0122 and U+0220 have the low bytes of a quote and a space, so a splitter that looked at one
// byte of each unit would break them. U+1F600 is two units in the line but one four-byte UTF-8
// sequence in the result. The unpaired unit 0xD800 is added as a number because a literal can't
// name a surrogate; it comes out as the three bytes ED A0 80 instead of being replaced or dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitWideCommandLineTest,
    testing::Values(
        WideSplitCase{"ascii_as_before", u"t \"my photo.jpg\" \"\" out.bgr",
                      {"t", "my photo.jpg", "out.bgr"}},
        WideSplitCase{"latin1_names", u"t \u00e9t\u00e9.jpg \u00e9.bgr",
                      {"t", "\xc3\xa9t\xc3\xa9.jpg", "\xc3\xa9.bgr"}},
        // Best-fit mapping would make it "A.bgr", another file.
        WideSplitCase{"a_with_macron_kept", u"t \u0100.jpg \u0100.bgr",
                      {"t", "\xc4\x80.jpg", "\xc4\x80.bgr"}},
        // Best-fit mapping would make it a quote that groups "a b".
        WideSplitCase{"fullwidth_quote_is_no_quote", u"t \uff02a b\uff02 c",
                      {"t", "\xef\xbc\x82" "a", "b\xef\xbc\x82", "c"}},
        WideSplitCase{"ideographic_space_is_no_separator", u"t a\u3000b c",
                      {"t", "a\xe3\x80\x80" "b", "c"}},
        WideSplitCase{"units_with_a_low_byte_22_or_20", u"t \u0122\u0220 \u2220",
                      {"t", "\xc4\xa2\xc8\xa0", "\xe2\x88\xa0"}},
        WideSplitCase{"quoted_stretch_holds_other_characters",
                      u"t \"\u8868 \U0001F600\".jpg x", {"t", "\xe8\xa1\xa8 \xf0\x9f\x98\x80.jpg", "x"}},
        WideSplitCase{"lone_surrogate_kept", std::u16string(u"t a") + char16_t{0xD800} + u" b",
                      {"t", "a\xed\xa0\x80", "b"}},
        WideSplitCase{"lone_quote_at_end_ends_list", u"t \u0100 \"", {"t", "\xc4\x80"}}),
    [](const testing::TestParamInfo<WideSplitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvirex
