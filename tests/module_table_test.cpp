// Placing a code address among the modules noted for the fault path.
#include "os/module_table.h"

#include <gtest/gtest.h>

#include <string>

namespace talvirex::os {
namespace {

TEST(ModuleTableTest, PlacesAddressesInTheirModuleOrOnTheProgram) {
  ModuleTable table;
  table.SetProgram("talvirex");
  ASSERT_TRUE(table.AddModule("talvirex", 0x400000));
  ASSERT_TRUE(table.AddRange(0x400000, 0x401000));
  ASSERT_TRUE(table.AddRange(0x402000, 0x403000));  // a second stretch, after a gap
  ASSERT_TRUE(table.AddModule("libjpeg.so.62", 0x7F0000));
  ASSERT_TRUE(table.AddRange(0x7F1000, 0x7F2000));  // offsets count from the start, not the stretch
  const struct {
    std::uintptr_t address;
    const char* module;
    std::uintptr_t offset;
  } cases[] = {
      {0x400000, "talvirex", 0},
      {0x400FFF, "talvirex", 0xFFF},
      {0x401000, "talvirex", 0x401000 - 4096},  // in the gap: in no module
      {0x402010, "talvirex", 0x2010},
      {0x403000, "talvirex", 0x403000 - 4096},
      {0x7F1234, "libjpeg.so.62", 0x1234},
      {0x7F0000, "talvirex", 0x7F0000 - 4096},
      {0, "talvirex", 0},  // no address at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const FaultLocation where = table.Locate(reinterpret_cast<const void*>(c.address));
    EXPECT_EQ(where.module, c.module);
    EXPECT_EQ(where.offset, c.offset);
  }
}

TEST(ModuleTableTest, FullTableKeepsWhatItHoldsAndLongNamesAreCut) {
  ModuleTable table;
  table.SetProgram("program");
  const std::string long_name(300, 'm');
  ASSERT_TRUE(table.AddModule(long_name, 0x1000));
  ASSERT_TRUE(table.AddRange(0x1000, 0x2000));
  int added = 1;
  for (std::uintptr_t start = 0x20000; table.AddModule("other", start); start += 0x10000) {
    ASSERT_TRUE(table.AddRange(start, start + 0x100));
    ++added;
  }
  EXPECT_LT(added, 1000) << "the table never filled";
  EXPECT_EQ(table.Locate(reinterpret_cast<const void*>(0x1010)).module, long_name.substr(0, 260));
  EXPECT_EQ(table.Locate(reinterpret_cast<const void*>(0x20010)).module, "other");
}

}  // namespace
}  // namespace talvirex::os
