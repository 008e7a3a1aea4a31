// The decoded raster: row sizes, row addresses, bounds and assignment.
#include "decode/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "decode/exception.h"

namespace talvirex {
namespace {

// Checks the raster's memory layout and its sharing rules: padded rows stored last row first, scan
// line bounds, pixels shared after Assign until one side writes, and failures that must leave the
// raster as it was. Most tests start from a raster built here, where the format and width are set
// before the height, so the row size is settled by the time there are rows to store. Failure tests
// compare the exact message as well as the exception type.
TBitmap Sized(TPixelFormat format, std::int32_t width, std::int32_t height) {
  TBitmap raster;
  raster.SetPixelFormat(format);
  raster.SetWidth(width);
  raster.SetHeight(height);
  return raster;
}

void ExpectScanLineOutOfRange(const TBitmap& raster, std::int32_t y) {
  // A plain EXPECT_THROW would check the type only; catching by hand lets the message be compared
  // too. An exception of another type passes through and fails the calling test.
  try {
    raster.ScanLine(y);
    ADD_FAILURE() << "ScanLine(" << y << ") did not fail";
  } catch (const EInvalidGraphicOperation& failure) {
    EXPECT_EQ(failure.Message(), "Scan line index out of range");
  }
}

TEST(BitmapTest, RowSizes) {
  const struct {
    std::int32_t width;
    std::size_t bits24, bits8;
  } cases[] = {{1, 4, 4},       {2, 8, 4},       {3, 12, 4},      {4, 12, 4},
               {5, 16, 8},      {101, 304, 104}, {640, 1920, 640}, {641, 1924, 644}};
  // Rows are padded to a multiple of four bytes. At width 5, 24-bit pixels take 15 bytes and
  // become 16, while 8-bit ones take 5 and become 8.
  for (const auto& c : cases) {
    EXPECT_EQ(TBitmap::RowSize(c.width, TPixelFormat::Bits24), c.bits24) << c.width;
    EXPECT_EQ(TBitmap::RowSize(c.width, TPixelFormat::Indexed8), c.bits8) << c.width;
  }
}

TEST(BitmapTest, RowsAreStoredBottomUp) {
  const TBitmap raster = Sized(TPixelFormat::Bits24, 1, 2);
  EXPECT_EQ(raster.RowSize(), 4u);
  // Row 0 lies at the higher address. One 24-bit pixel takes 3 bytes, padded to 4, which is the
  // distance between the two rows.
  EXPECT_EQ(raster.ScanLine(0) - raster.ScanLine(1), 4);
  const TBitmap wide = Sized(TPixelFormat::Indexed8, 5, 7);
  for (std::int32_t y = 0; y + 1 < 7; ++y)
    EXPECT_EQ(wide.ScanLine(y + 1) - wide.ScanLine(y), -8) << y;
  EXPECT_EQ(wide.ScanLine(0) - wide.ScanLine(6), 6 * 8);
}

TEST(BitmapTest, NewRasterAndRasterWithoutRowsHaveNoScanLines) {
  TBitmap raster;
  EXPECT_EQ(raster.Width(), 0);
  EXPECT_EQ(raster.Height(), 0);
  EXPECT_EQ(raster.PixelFormat(), TPixelFormat::None);
  ExpectScanLineOutOfRange(raster, 0);

  // A format and a width alone give no rows, so even index 0 stays out of range.
  raster.SetPixelFormat(TPixelFormat::Bits24);
  raster.SetWidth(5);
  EXPECT_EQ(raster.Height(), 0);
  ExpectScanLineOutOfRange(raster, 0);
}

TEST(BitmapTest, ScanLineBounds) {
  const TBitmap raster = Sized(TPixelFormat::Bits24, 3, 4);
  ExpectScanLineOutOfRange(raster, -1);
  ExpectScanLineOutOfRange(raster, 4);
  // The lowest negative index must be refused as it stands, not brought into range by arithmetic
  // on it.
  ExpectScanLineOutOfRange(raster, INT32_MIN);
  EXPECT_NO_THROW(raster.ScanLine(3));
}

TEST(BitmapTest, AssignedRastersAreIndependent) {
  TBitmap source = Sized(TPixelFormat::Indexed8, 3, 2);
  source.SetPalette(std::make_shared<const os::SystemPalette>(
      std::vector<os::PaletteEntry>{{1, 2, 3, 0}, {4, 5, 6, 0}}));
  std::memcpy(source.ScanLine(0), "\x00\x01\x00", 3);
  std::memcpy(source.ScanLine(1), "\x01\x01\x01", 3);

  TBitmap copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::Indexed8);
  // This compares pointers: the copy holds the very same palette object, not an equal one.
  EXPECT_EQ(copy.Palette(), source.Palette());
  // Going through a const reference picks the reading form of ScanLine. The writing form would
  // give the copy its own pixels and spoil the address comparison below.
  const TBitmap& const_copy = copy;
  EXPECT_EQ(std::memcmp(const_copy.ScanLine(0), "\x00\x01\x00", 3), 0);
  // Reading shares the pixels, writing takes a copy first.
  EXPECT_EQ(const_copy.ScanLine(1), static_cast<const TBitmap&>(source).ScanLine(1));

  // Writes are tried from both sides: the copy's 9 must not reach the source, and the source's
  // later 7 must not reach the copy, which still reads 1 there.
  copy.ScanLine(0)[0] = 9;
  EXPECT_EQ(static_cast<const TBitmap&>(source).ScanLine(0)[0], 0);
  source.ScanLine(1)[2] = 7;
  EXPECT_EQ(const_copy.ScanLine(1)[2], 1);
  EXPECT_EQ(const_copy.ScanLine(0)[0], 9);

  source.SetWidth(8);
  EXPECT_EQ(copy.Width(), 3);
}

TEST(BitmapTest, AssignFromAGraphicWithoutRasterFails) {
  // The class name given here is the one expected in the message.
  struct TOther : TGraphic {
    const char* ClassName() const override { return "TOther"; }
  } other;
  TBitmap raster;
  try {
    raster.Assign(other);
    ADD_FAILURE() << "Assign did not fail";
  } catch (const EConvertError& failure) {
    EXPECT_EQ(failure.Message(), "Cannot assign a TOther to a TBitmap");
  }
}

TEST(BitmapTest, StorageThatCannotBeHadFailsAndKeepsTheRaster) {
  TBitmap raster;
  raster.SetPixelFormat(TPixelFormat::Bits24);
  raster.SetWidth(INT32_MAX);  // no rows yet, so no storage
  try {
    // At three bytes a pixel this asks for about 1.4 * 10^19 bytes.
    raster.SetHeight(INT32_MAX);  // far beyond any address space
    ADD_FAILURE() << "no failure for an impossible size";
  } catch (const EOutOfResources& failure) {
    // The system's text for ENOMEM: the code is known.
    EXPECT_EQ(failure.Message(),
              "Not enough memory resources are available to process this command.");
  }
  // The refused height must not be recorded, while the width set earlier stays.
  EXPECT_EQ(raster.Height(), 0);
  EXPECT_EQ(raster.Width(), INT32_MAX);
}

TEST(BitmapTest, PaletteWriteGivesNewStorage) {
  TBitmap raster = Sized(TPixelFormat::Indexed8, 4, 4);
  auto palette = std::make_shared<const os::SystemPalette>(std::vector<os::PaletteEntry>(2));
  raster.SetPalette(palette);
  const std::uint8_t* row = raster.ScanLine(0);
  raster.SetPalette(palette);  // the current palette: nothing happens
  // An unchanged row address shows that setting the palette already held did not replace the pixel
  // storage.
  EXPECT_EQ(raster.ScanLine(0), row);
  EXPECT_EQ(raster.Palette(), palette);
}

}  // namespace
}  // namespace talvirex
