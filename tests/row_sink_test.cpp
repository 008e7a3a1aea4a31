// Rows handed to a sink in batches instead of decoded into a raster: the same
// format, size, palette and pixels, every row once; a sink that refuses stops
// the decode; a failure raises as it does on the way to a raster.
#include "decode/jpeg_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "decode/raster_sink.h"
#include "jpeg_fixtures.h"
#include "memory_row_sink.h"
#include "raster_pixels.h"

namespace talvirex {
namespace {

using test::Bytes;
using test::RasterPixels;
using test::MemoryRowSink;

StripRequest Threads(int count) {
  StripRequest request;
  request.threads = count;
  return request;
}

void ExpectSinkHoldsRaster(const Bytes& jpeg, OutputDepth depth, const StripRequest& request,
                           const std::string& what) {
  TJPEGImage whole(depth);
  whole.LoadFromMemory(jpeg.data(), jpeg.size());
  const TBitmap& raster = whole.Decode(Threads(1));

  TJPEGImage image(depth);
  image.LoadFromMemory(jpeg.data(), jpeg.size());
  MemoryRowSink sink;
  ASSERT_TRUE(image.DecodeInto(sink, request)) << what;
  EXPECT_EQ(sink.begun, 1) << what;
  EXPECT_EQ(sink.format, raster.PixelFormat()) << what;
  EXPECT_EQ(sink.width, raster.Width()) << what;
  EXPECT_EQ(sink.height, raster.Height()) << what;
  EXPECT_TRUE(sink.EveryRowOnce()) << what;
  EXPECT_TRUE(sink.pixels == RasterPixels(raster)) << what << ": pixels differ from the raster's";
  if (raster.PixelFormat() == TPixelFormat::Indexed8) {
    ASSERT_TRUE(sink.palette) << what;
    EXPECT_EQ(sink.palette->Entries().size(), raster.Palette()->Entries().size()) << what;
    for (std::size_t i = 0; i < sink.palette->Entries().size(); ++i) {
      const auto& have = sink.palette->Entries()[i];
      const auto& want = raster.Palette()->Entries()[i];
      EXPECT_TRUE(have.red == want.red && have.green == want.green && have.blue == want.blue)
          << what << ": palette entry " << i;
    }
  }
}

// Every fixture (colour, grayscale, CMYK, progressive, odd sizes) at both
// depths on one thread, and photographs in strips.
TEST(RowSinkTest, SinkGetsTheRastersRowsOnEveryRoad) {
  for (const auto& f : test::DecodingFixtures()) {
    const Bytes jpeg = MakeJpeg(f.recipe);
    ExpectSinkHoldsRaster(jpeg, OutputDepth::Bits24, {}, f.name + ", 24-bit");
    ExpectSinkHoldsRaster(jpeg, OutputDepth::Bits8, {}, f.name + ", 8-bit");
  }
  test::JpegRecipe marked = test::PhotoWithRowRestarts(320, 240, 90);
  test::JpegRecipe plain = test::PhotoRecipe(320, 240, 90);
  for (const int threads : {1, 2, 3}) {
    const std::string count = ", " + std::to_string(threads) + " threads";
    ExpectSinkHoldsRaster(MakeJpeg(marked), OutputDepth::Bits24, Threads(threads), "markers" + count);
    ExpectSinkHoldsRaster(MakeJpeg(plain), OutputDepth::Bits24, Threads(threads), "no markers" + count);
  }
}

// A sink that refuses at the first batch, one in the middle or the last:
// the decode stops and says so, on one thread and in strips, at both depths.
TEST(RowSinkTest, RefusedRowsStopTheDecode) {
  const Bytes jpeg = MakeJpeg(test::PhotoWithRowRestarts(320, 240, 90));
  for (const OutputDepth depth : {OutputDepth::Bits24, OutputDepth::Bits8}) {
    for (const int threads : {1, 2, 3}) {
      for (const int refuse_from : {0, 120, 239}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, refusing from row " +
                     std::to_string(refuse_from) + (depth == OutputDepth::Bits8 ? ", 8-bit" : ""));
        TJPEGImage image(depth);
        image.LoadFromMemory(jpeg.data(), jpeg.size());
        MemoryRowSink sink(refuse_from);
        EXPECT_FALSE(image.DecodeInto(sink, Threads(threads)));
        EXPECT_TRUE(sink.refused);
        for (int y = refuse_from; y < sink.height; ++y)
          ASSERT_EQ(sink.given[static_cast<std::size_t>(y)], 0) << "row " << y << " given";
      }
    }
  }
}

// Broken and hostile sources fail with the raster road's code.
TEST(RowSinkTest, FailuresAreThoseOfTheRasterRoad) {
  const auto code_of = [](const Bytes& jpeg, bool sink_road) {
    TJPEGImage image(OutputDepth::Bits24);
    try {
      image.LoadFromMemory(jpeg.data(), jpeg.size());
      MemoryRowSink sink;
      if (sink_road)
        image.DecodeInto(sink);
      else
        image.Decode();
    } catch (const EJPEG& failure) {
      return failure.Code();
    }
    return 0;
  };
  std::vector<std::pair<std::string, Bytes>> sources;
  for (const auto& f : test::CraftedFixtures()) sources.push_back({f.name, f.bytes});
  for (const auto& f : test::BrokenRestartFixtures()) sources.push_back({f.name, f.bytes});
  const Bytes photo = MakeJpeg(test::PhotoRecipe(64, 48, 90));
  sources.push_back({"a 12-bit frame", test::WithPrecision(photo, 12)});
  sources.push_back({"lossless", test::AsLossless(photo)});
  sources.push_back({"cut inside the scan", test::TruncateInsideScan(photo, 0.5)});
  for (const auto& [name, jpeg] : sources) EXPECT_EQ(code_of(jpeg, true), code_of(jpeg, false)) << name;
}

}  // namespace
}  // namespace talvirex
