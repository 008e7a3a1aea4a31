// Splitting a command line kept as one string.
#include "tool/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvirex {
namespace {

struct SplitCase {
  const char* name;
  std::string line;
  std::vector<std::string> want;  // argument 0 first
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, YieldsTheArguments) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(SplitCommandLine(c.line.c_str()), c.want) << "line: " << c.line;
}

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

}  // namespace
}  // namespace talvirex
