// Palette indices expanded to the file's blue, green, red triples.
#include "tool/pixel_triples.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace talvirex {
namespace {

// Every width up to a few words' worth and past the unrolled loop's steps,
// every index (those past the palette black), and nothing written past the row.
TEST(PixelTriplesTest, EachIndexBecomesItsTripleAndNothingLandsPastTheRow) {
  std::vector<os::PaletteEntry> entries(200);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                  static_cast<std::uint8_t>(i * 7), 0};
  const PaletteTriples triples =
      TriplesOf(std::make_shared<const os::SystemPalette>(std::move(entries)));
  for (std::int32_t width = 1; width <= 300; ++width) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (std::int32_t x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * 37 + width);
    std::vector<std::uint8_t> out(3 * row.size() + 8, 0xAA);
    ExpandIndexedRow(row.data(), width, triples, out.data());
    for (std::int32_t x = 0; x < width; ++x) {
      const unsigned i = row[static_cast<std::size_t>(x)];
      const std::uint8_t* pixel = &out[3 * static_cast<std::size_t>(x)];
      if (i < 200) {
        ASSERT_EQ(pixel[0], static_cast<std::uint8_t>(i * 7)) << width << " " << x;
        ASSERT_EQ(pixel[1], static_cast<std::uint8_t>(255 - i)) << width << " " << x;
        ASSERT_EQ(pixel[2], static_cast<std::uint8_t>(i)) << width << " " << x;
      } else {
        ASSERT_EQ(pixel[0] | pixel[1] | pixel[2], 0) << width << " " << x;
      }
    }
    for (std::size_t k = 3 * row.size(); k < out.size(); ++k) ASSERT_EQ(out[k], 0xAA) << width;
  }
}

}  // namespace
}  // namespace talvirex
