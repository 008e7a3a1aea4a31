// Loading and decoding, against libjpeg-turbo's own djpeg as the oracle.
#include "decode/jpeg_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "djpeg_oracle.h"
#include "jpeg_fixtures.h"
#include "raster_pixels.h"

namespace talvirex {
namespace test {
// Test names show the fixture's name instead of its bytes.
void PrintTo(const NamedFixture& fixture, std::ostream* out) { *out << fixture.name; }
}  // namespace test

namespace {

using test::Bytes;
using test::RasterPixels;

// Flattens the palette into red, green, blue triples that compare with == against djpeg's. The
// palette pointer is dereferenced unchecked, so the raster has to be an indexed one.
std::vector<std::array<std::uint8_t, 3>> RasterPalette(const TBitmap& raster) {
  std::vector<std::array<std::uint8_t, 3>> colours;
  for (const auto& entry : raster.Palette()->Entries())
    colours.push_back({entry.red, entry.green, entry.blue});
  return colours;
}

// The raster returned is the one the image keeps, so the image must outlive the reference. The
// jpeg bytes may be a temporary, since decoding ends before this returns.
const TBitmap& Decoded(TJPEGImage& image, const Bytes& jpeg) {
  image.LoadFromMemory(jpeg.data(), jpeg.size());
  return image.Decode();
}

// Largest gap between bytes at the same position: {250, 7} against {255, 6} gives 5. Only the
// common length is compared and an empty side gives 0, so sizes have to be checked separately.
int MaxDifference(const Bytes& have, const Bytes& want) {
  int most = 0;
  for (std::size_t i = 0; i < have.size() && i < want.size(); ++i)
    most = std::max(most, std::abs(int{have[i]} - int{want[i]}));
  return most;
}

// Compares format, size, palette and indices, in that order. A failed ASSERT leaves only this
// helper; the calling test goes on.
void ExpectIndexedLikeDjpeg(const TBitmap& raster, const Bytes& jpeg) {
  const test::IndexedImage want = test::DjpegQuantized(jpeg, true);
  ASSERT_EQ(raster.PixelFormat(), TPixelFormat::Indexed8);
  ASSERT_EQ(raster.Width(), want.width);
  ASSERT_EQ(raster.Height(), want.height);
  // djpeg pads its BMP colour table to 256 entries.
  const auto have_palette = RasterPalette(raster);
  // Must hold before the palette is cut below, or the end iterator would run past djpeg's table.
  // With 236 entries, the first 236 of 256 are compared.
  ASSERT_LE(have_palette.size(), want.palette.size());
  EXPECT_EQ(have_palette, decltype(want.palette)(want.palette.begin(),
                                                 want.palette.begin() + have_palette.size()));
  // Indices are compared rather than colours, so the same colours in another palette order would
  // fail.
  EXPECT_EQ(RasterPixels(raster), want.indices);
}

class DecodeFixtureTest : public testing::TestWithParam<test::NamedFixture> {};

// The component count picks the yardstick: one component is compared as palette and indices, three
// must match djpeg exactly, and four may differ by one level.
TEST_P(DecodeFixtureTest, At24BitsMatchesDjpeg) {
  const test::NamedFixture& fixture = GetParam();
  const Bytes jpeg = test::MakeJpeg(fixture.recipe);
  TJPEGImage image(OutputDepth::Bits24);
  const TBitmap& raster = Decoded(image, jpeg);
  if (fixture.recipe.components == 1) {
    // Grayscale always takes the palette path.
    ExpectIndexedLikeDjpeg(raster, jpeg);
    EXPECT_EQ(raster.Palette()->Entries().size(), 236u);
    return;
  }
  const test::Image want = test::DjpegRgb(jpeg);
  ASSERT_EQ(raster.PixelFormat(), TPixelFormat::Bits24);
  ASSERT_EQ(raster.Width(), want.width);
  ASSERT_EQ(raster.Height(), want.height);
  const Bytes have = RasterPixels(raster);
  const Bytes triples = test::ToBgrTriples(want);
  if (fixture.recipe.components == 4) {
    // djpeg reads every CMYK file as Adobe's inverted inks: it is the oracle
    // for those only.
    if (fixture.recipe.write_adobe_marker == false) return;
    // MaxDifference ignores surplus bytes, so a raster of the wrong length has to be stopped here.
    ASSERT_EQ(have.size(), triples.size());
    EXPECT_LE(MaxDifference(have, triples), 1);
  } else {
    EXPECT_EQ(have, triples);
  }
}

TEST_P(DecodeFixtureTest, At8BitsMatchesDjpegQuantized) {
  const test::NamedFixture& fixture = GetParam();
  const Bytes jpeg = test::MakeJpeg(fixture.recipe);
  TJPEGImage image(OutputDepth::Bits8);
  const TBitmap& raster = Decoded(image, jpeg);
  if (fixture.recipe.components == 4) {
    // Four components have no colormap to take: they stay 24-bit.
    TJPEGImage full(OutputDepth::Bits24);
    EXPECT_EQ(raster.PixelFormat(), TPixelFormat::Bits24);
    // The second image is decoded at 24 bits from the same bytes, so this holds for CMYK files
    // with and without the Adobe marker, with no need for djpeg.
    EXPECT_EQ(RasterPixels(raster), RasterPixels(Decoded(full, jpeg)));
    return;
  }
  ExpectIndexedLikeDjpeg(raster, jpeg);
  // An upper bound only: a colour image may end up with fewer entries, while grayscale is held to
  // exactly 236 in the 24-bit test.
  EXPECT_LE(raster.Palette()->Entries().size(), 236u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeFixtureTest, testing::ValuesIn(test::DecodingFixtures()),
                         [](const testing::TestParamInfo<test::NamedFixture>& info) {
                           // The name becomes part of the test's name, so googletest needs it
                           // unique and made of letters, digits and underscores.
                           return info.param.name;
                         });

TEST(DecodeTest, GrayPaletteIsEvenlySpaced) {
  test::JpegRecipe recipe;
  recipe.components = 1;
  recipe.in_space = recipe.jpeg_space = JCS_GRAYSCALE;
  TJPEGImage image(OutputDepth::Bits24);
  const auto& entries = Decoded(image, test::MakeJpeg(recipe)).Palette()->Entries();
  ASSERT_EQ(entries.size(), 236u);
  for (std::size_t j = 0; j < entries.size(); ++j) {
    // Spreads 0 to 255 over 235 steps; adding 117, half of 235, rounds to the nearest level. Entry
    // 0 gives 0, entry 1 gives 372 / 235 = 1, and entry 235 gives 60042 / 235 = 255.
    const auto gray = static_cast<std::uint8_t>((j * 255 + 117) / 235);
    EXPECT_EQ(entries[j].red, gray) << j;
    EXPECT_EQ(entries[j].green, gray) << j;
    EXPECT_EQ(entries[j].blue, gray) << j;
  }
}

TEST(DecodeTest, CmykWithoutAdobeMarkerKeepsInksUninverted) {
  // Known inks, no Adobe marker: 0 is no ink. A flat image survives JPEG exactly.
  test::JpegRecipe recipe;
  recipe.width = recipe.height = 16;
  recipe.components = 4;
  recipe.in_space = recipe.jpeg_space = JCS_CMYK;
  recipe.h_samp = recipe.v_samp = 1;
  recipe.quality = 100;
  recipe.write_adobe_marker = false;
  const struct {
    std::uint8_t cmyk[4];
    std::uint8_t bgr[3];
  } cases[] = {{{0, 0, 0, 0}, {255, 255, 255}},
               {{0, 255, 255, 0}, {0, 0, 255}},  // pure red
               {{255, 255, 0, 0}, {255, 0, 0}},  // pure blue
               {{0, 0, 0, 255}, {0, 0, 0}}};
  for (const auto& c : cases) {
    // The recipe is shared by all cases, so the previous case's inks must go before the 256 new
    // pixels of four bytes are added.
    recipe.pixels.clear();
    for (int i = 0; i < 16 * 16; ++i) recipe.pixels.insert(recipe.pixels.end(), c.cmyk, c.cmyk + 4);
    // Asks for 8 bits on purpose: four components must still come out as 24-bit.
    TJPEGImage image(OutputDepth::Bits8);
    const TBitmap& raster = Decoded(image, test::MakeJpeg(recipe));
    ASSERT_EQ(raster.PixelFormat(), TPixelFormat::Bits24);
    // Pixel 7 of row 5, at three bytes a pixel, starts 21 bytes into the row. The image is flat,
    // so one pixel speaks for all.
    const std::uint8_t* pixel = raster.ScanLine(5) + 3 * 7;
    EXPECT_LE(MaxDifference(Bytes(pixel, pixel + 3), Bytes(c.bgr, c.bgr + 3)), 1)
        << int{c.cmyk[0]} << "," << int{c.cmyk[1]} << "," << int{c.cmyk[2]} << "," << int{c.cmyk[3]};
  }
}

TEST(DecodeTest, DecodesOnceAndKeepsTheRaster) {
  TJPEGImage image(OutputDepth::Bits24);
  const TBitmap& first = Decoded(image, test::MakeJpeg({}));
  // Compares addresses, not pixels: a second decode into a new raster would show the same picture
  // but fail here.
  EXPECT_EQ(&image.Decode(), &first);
}

TEST(DecodeTest, TruncatedDataAndTrailingBytesDecodeSilently) {
  test::JpegRecipe recipe;
  recipe.width = 48;
  recipe.height = 40;
  const Bytes jpeg = test::MakeJpeg(recipe);
  for (const Bytes& damaged :
       {test::TruncateInsideScan(jpeg, 0.5), test::WithTrailingGarbage(jpeg)}) {
    TJPEGImage image(OutputDepth::Bits24);
    const TBitmap& raster = Decoded(image, damaged);
    // djpeg reads the same damaged bytes, so whatever libjpeg puts in place of the lost half of
    // the scan is part of the expected pixels.
    EXPECT_EQ(RasterPixels(raster), test::ToBgrTriples(test::DjpegRgb(damaged, true)));
  }
}

// Returns the code of the first failure, or 0 if there was none. With at_load set it stops after
// loading, so a code then proves that the load itself raised it; otherwise either step may have.
int FailureCode(const Bytes& jpeg, bool at_load) {
  TJPEGImage image(OutputDepth::Bits24);
  try {
    image.LoadFromMemory(jpeg.data(), jpeg.size());
    if (at_load) return 0;
    image.Decode();
  } catch (const EJPEG& failure) {
    EXPECT_EQ(failure.Message(), "JPEG error #" + std::to_string(failure.Code()));
    return failure.Code();
  }
  return 0;
}

TEST(LoadTest, FailuresCarryLibjpegCodes) {
  const Bytes jpeg = test::MakeJpeg({});
  // The size cases use 65501, one more than the 65500 libjpeg allows for either side. For the
  // empty source, 42 here together with the 0 expected after the loop shows that the failure comes
  // from Decode.
  const struct {
    const char* name;
    Bytes bytes;
    bool at_load;
    int code;
  } cases[] = {
      {"empty", {}, false, 42},
      {"not_a_jpeg", test::NotAJpeg(), true, 53},
      {"truncated_before_frame", test::TruncateBeforeFrameHeader(jpeg), true, 51},
      {"truncated_after_frame", test::TruncateAfterFrameHeader(jpeg), true, 59},
      {"twelve_bit", test::WithPrecision(jpeg, 12), true, 15},
      {"too_wide", test::WithSize(jpeg, 65501, 10), true, 41},
      {"too_high", test::WithSize(jpeg, 10, 65501), true, 41},
      {"lossless", test::AsLossless(jpeg), true, 60},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureCode(c.bytes, c.at_load), c.code) << c.name;
  // The empty source passes the load itself.
  EXPECT_EQ(FailureCode({}, true), 0);
}

TEST(LoadTest, FilesThatCannotBeOpenedFailTheLoad) {
  TJPEGImage image(OutputDepth::Bits24);
  EXPECT_THROW(image.LoadFile("no/such/file.jpg"), EFOpenError);
  // A directory exists and on Linux can even be opened for reading, so this is a different case
  // from the missing path above.
  EXPECT_THROW(image.LoadFile("."), EFOpenError);
}

}  // namespace
}  // namespace talvirex
