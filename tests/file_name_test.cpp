// The module's file name cut from its path character by character, in a
// double-byte code page (932, Japanese) where a character's second byte may
// be 0x5C, the backslash.
#include "os/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace talvirex::os {
namespace {

// Code page 932: bytes 0x81 to 0x9F and 0xE0 to 0xFC lead a two-byte character.
const char* NextChar932(const char* p) {
  const auto lead = static_cast<unsigned char>(*p);
  if (!lead) return p;
  const bool two_bytes = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  return two_bytes && p[1] ? p + 2 : p + 1;
}

// A single-byte code page such as 1252.
const char* NextCharSingle(const char* p) { return *p ? p + 1 : p; }

struct CutCase {
  const char* name;
  NextCharFunction next;
  std::string path;
  std::string want;
};

class FileNamePartTest : public testing::TestWithParam<CutCase> {};

TEST_P(FileNamePartTest, CutsAfterTheLastSeparatorCharacter) {
  const CutCase& c = GetParam();
  EXPECT_EQ(FileNamePart(c.path, c.next), c.want);
}

// "\x95\x5c" is the character for "table" (U+8868), "\x83\x5c" katakana so
// (U+30BD): each ends in the byte of a backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNamePartTest,
    testing::Values(
        CutCase{"plain_path", NextChar932, "C:\\tools\\talvirex.exe", "talvirex.exe"},
        CutCase{"name_ends_in_a_trail_byte_5c", NextChar932, "C:\\tools\\\x95\x5c.exe",
                "\x95\x5c.exe"},
        CutCase{"name_is_one_such_character", NextChar932, "C:\\tools\\\x95\x5c", "\x95\x5c"},
        CutCase{"folder_ends_in_a_trail_byte_5c", NextChar932, "C:\\\x83\x5c\\t.exe", "t.exe"},
        CutCase{"trail_bytes_in_folder_and_name", NextChar932,
                "C:\\\x83\x5c\x83\x5c\\\x95\x5c\x95\x5c.exe", "\x95\x5c\x95\x5c.exe"},
        CutCase{"slash_separates_too", NextChar932, "C:/tools/\x95\x5c.exe", "\x95\x5c.exe"},
        CutCase{"no_separator", NextChar932, "\x95\x5ctalvirex.exe", "\x95\x5ctalvirex.exe"},
        CutCase{"single_byte_katakana_are_one_byte", NextChar932, "C:\\\xb1\\\xb2.exe",
                "\xb2.exe"},
        CutCase{"lead_byte_at_the_end", NextChar932, "C:\\a\\b\x95", "b\x95"},
        CutCase{"path_ends_in_a_separator", NextChar932, "C:\\tools\\", ""},
        CutCase{"empty", NextChar932, "", ""},
        // The same bytes in a single-byte code page: 0x5C is a separator there.
        CutCase{"single_byte_page_cuts_at_every_5c", NextCharSingle, "C:\\tools\\\x95\x5c.exe",
                ".exe"}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvirex::os
