// A raster's pixels, top row first, without fill bytes: what a decode test compares.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/bitmap.h"

namespace talvirex::test {

inline std::vector<std::uint8_t> RasterPixels(const TBitmap& raster) {
  const std::size_t bytes_per_pixel = raster.PixelFormat() == TPixelFormat::Bits24 ? 3 : 1;
  std::vector<std::uint8_t> pixels;
  for (std::int32_t y = 0; y < raster.Height(); ++y) {
    const std::uint8_t* row = raster.ScanLine(y);
    pixels.insert(pixels.end(), row, row + bytes_per_pixel * raster.Width());
  }
  return pixels;
}

}  // namespace talvirex::test
