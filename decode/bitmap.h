// The decoded raster: rows of pixels in one block, as in a bottom-up bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "os/os.h"

namespace talvirex {

class TBitmap;

// The common base of the tool's images.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual const char* ClassName() const = 0;
  // The raster that an assignment from this graphic takes over, or nothing
  // when it has none to hand over. May do the work that makes the raster.
  virtual const TBitmap* RasterForAssign() { return nullptr; }
};

enum class TPixelFormat { None, Indexed8, Bits24 };

// A palette never changes once made, so rasters may share it.
using TPalette = std::shared_ptr<const os::SystemPalette>;

// Rows are stored bottom-up, the way a device-independent bitmap keeps them:
// the bottom row (Height - 1) first, the top row (0) last, each row padded to a
// multiple of 4 bytes. 24-bit pixels are blue, green, red.
//
// After Assign two rasters share their pixels; a read through the const
// ScanLine never copies them, and only a write (the non-const ScanLine, or a
// new format, size or palette) gives a raster a copy of its own.
class TBitmap : public TGraphic {
 public:
  const char* ClassName() const override { return "TBitmap"; }
  const TBitmap* RasterForAssign() override { return this; }

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  TPixelFormat PixelFormat() const { return format_; }
  const TPalette& Palette() const { return palette_; }

  void SetPixelFormat(TPixelFormat format);
  void SetWidth(std::int32_t width);
  void SetHeight(std::int32_t height);
  void SetPalette(TPalette palette);

  // The address of row y's first byte, row 0 being the top row.
  std::uint8_t* ScanLine(std::int32_t y);
  const std::uint8_t* ScanLine(std::int32_t y) const;

  void Assign(TGraphic& source);

  // Raises what giving a raster of this format and size its storage raises
  // when that memory can't be had now; keeps none of it (and touches none).
  static void CheckRoomFor(TPixelFormat format, std::int32_t width, std::int32_t height);

  // Bytes per stored row: the row's bits rounded up to a multiple of 32.
  static std::size_t RowSize(std::int32_t width, TPixelFormat format);
  std::size_t RowSize() const { return RowSize(width_, format_); }

 private:
  // Takes a new format and size, with storage when both sides are above 0.
  void Reshape(TPixelFormat format, std::int32_t width, std::int32_t height);
  std::size_t RowOffset(std::int32_t y) const;

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  TPixelFormat format_ = TPixelFormat::None;
  TPalette palette_;
  std::shared_ptr<std::uint8_t[]> storage_;
};

}  // namespace talvirex
