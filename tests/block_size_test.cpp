// Block sizes worked out without wrapping: what fits this system's address
// space, rounded as asked, and nothing past it; the blocks and sources sized
// by them refused as memory that can't be had.
#include "os/block_size.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "decode/exception.h"
#include "decode/memory_stream.h"
#include "decode/source_reader.h"
#include "os/os.h"

namespace talvirex {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargest = std::numeric_limits<std::size_t>::max();
constexpr bool k32Bit = sizeof(std::size_t) == 4;

// A size that only a 64-bit system can have.
std::optional<std::size_t> On64BitOnly(std::uint64_t bytes) {
  if (k32Bit) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

TEST(BlockSizeTest, SizesPastTheAddressSpaceAreRefusedNotWrapped) {
  const struct {
    const char* what;
    std::uint64_t count, each, unit;
    std::optional<std::size_t> want;
  } cases[] = {
      {"a small raster", 480, 640 * 3, 1, 480 * 640 * 3},
      {"rounded up to whole huge pages", 3 * kMiB + 1, 1, 2 * kMiB, 4 * kMiB},
      {"already whole", 4 * kMiB, 1, 2 * kMiB, 4 * kMiB},
      {"nothing", 0, 1 << 30, 2 * kMiB, 0},
      // 4,295,097,000 bytes: 129,704 once cut to 32 bits.
      {"65500 x 21858 pixels", 21858, 65500 * 3, 1, On64BitOnly(4'295'097'000)},
      {"30000 x 30000 pixels", 30000, 30000 * 3, 1, 2'700'000'000},
      {"a source of 4 GiB", std::uint64_t{4} << 30, 1, 1, On64BitOnly(std::uint64_t{4} << 30)},
      {"the largest size", kLargest, 1, 1, static_cast<std::size_t>(kLargest)},
      {"the largest size, rounded up past it", kLargest, 1, 2 * kMiB, std::nullopt},
      {"within a huge page of the top", kLargest - kMiB, 1, 2 * kMiB, std::nullopt},
      {"a product past 64 bits", std::uint64_t{1} << 40, std::uint64_t{1} << 40, 1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::BlockSize(c.count, c.each, c.unit), c.want) << c.what;
}

// Within a huge page of the top, the block's length rounded to huge pages
// would wrap on a 32-bit system.
TEST(BlockSizeTest, ABlockPastTheAddressSpaceIsRefused) {
  const os::Block block = os::AllocateBlock(std::numeric_limits<std::size_t>::max() - kMiB);
  EXPECT_FALSE(block);
  EXPECT_EQ(os::LastError(), os::kErrorNotEnoughMemory);
}

TEST(BlockSizeTest, ASourcePastTheAddressSpaceIsRefusedNotCut) {
  if (!k32Bit) GTEST_SKIP() << "a 64-bit system can hold the source: it would be read whole";
  const std::filesystem::path name = std::filesystem::temp_directory_path() /
                                     ("talvirex-4gib-" + std::to_string(std::random_device{}()));
  std::ofstream(name).close();
  std::filesystem::resize_file(name, (std::uint64_t{4} << 30) + 4096);  // sparse: no room taken
  os::UniqueHandle file(os::OpenFileForReading(name.string()));
  ASSERT_TRUE(file.Valid());
  TMemoryStream stream;
  try {
    ReadSource(file.Get(), stream);
    ADD_FAILURE() << "read " << stream.Size() << " bytes of a 4 GiB source";
  } catch (const EStreamError& failure) {
    EXPECT_EQ(failure.Message(), "Out of memory while expanding memory stream");
  }
  std::filesystem::remove(name);
}

}  // namespace
}  // namespace talvirex
