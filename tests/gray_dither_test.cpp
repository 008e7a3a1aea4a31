// The grayscale dither against libjpeg's own one-pass quantizer: the same
// source decoded by libjpeg with quantize_colors (236 colours,
// Floyd-Steinberg) must give the indices the tool's dither gives from the
// plain gray decode, alone and inside the tool's decode at both depths, whole
// and in strips.
#include "decode/gray_dither.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/gray_strips.h"
#include "decode/jpeg_image.h"
#include "jpeg_fixtures.h"
#include "libjpeg_probe.h"
#include "memory_row_sink.h"
#include "raster_pixels.h"

namespace talvirex {
namespace {

using test::Bytes;

enum class Picture { Black, White, MidGray, Ramp, Noise, Photo };

struct GrayCase {
  std::string name;
  int width;
  int height;
  Picture picture;
  int quality;
  int restart_interval;  // in MCUs; 0: no markers
};

void PrintTo(const GrayCase& c, std::ostream* out) { *out << c.name; }

Bytes Samples(int width, int height, Picture picture) {
  Bytes samples(static_cast<std::size_t>(width) * height);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t& s = samples[static_cast<std::size_t>(y) * width + x];
      switch (picture) {
        case Picture::Black: s = 0; break;
        case Picture::White: s = 255; break;
        case Picture::MidGray: s = 128; break;
        case Picture::Ramp: s = static_cast<std::uint8_t>((x + y) * 255 / std::max(1, width + height - 2)); break;
        case Picture::Noise:
          state = state * 1664525u + 1013904223u;
          s = static_cast<std::uint8_t>(state >> 24);
          break;
        case Picture::Photo: break;
      }
    }
  if (picture == Picture::Photo) samples = test::PhotoPattern(width, height, 1).All();
  return samples;
}

Bytes GrayJpeg(const GrayCase& c) {
  test::JpegRecipe recipe;
  recipe.width = c.width;
  recipe.height = c.height;
  recipe.components = 1;
  recipe.in_space = recipe.jpeg_space = JCS_GRAYSCALE;
  recipe.h_samp = recipe.v_samp = 1;
  recipe.quality = c.quality;
  recipe.restart_interval = c.restart_interval;
  recipe.pixels = Samples(c.width, c.height, c.picture);
  return test::MakeJpeg(recipe);
}

// libjpeg's own dither of the source: indices and colormap.
test::LibjpegResult LibjpegDither(const Bytes& jpeg) {
  test::LibjpegOptions options;
  options.quantize = true;
  options.colors = GrayDither::kLevels;
  options.dither = JDITHER_FS;
  return test::DecodeWithLibjpeg(jpeg, options);
}

std::vector<GrayCase> Cases() {
  struct Size {
    const char* name;
    int width, height;
  };
  const Size sizes[] = {{"1x1", 1, 1},     {"width1", 1, 41},  {"odd7x5", 7, 5},
                        {"odd33x17", 33, 17}, {"tall3x300", 3, 300}, {"wide517x3", 517, 3},
                        {"square64", 64, 64}};
  struct Kind {
    const char* name;
    Picture picture;
  };
  const Kind kinds[] = {{"black", Picture::Black}, {"white", Picture::White},
                        {"mid", Picture::MidGray}, {"ramp", Picture::Ramp},
                        {"noise", Picture::Noise}, {"photo", Picture::Photo}};
  std::vector<GrayCase> cases;
  for (const Size& size : sizes)
    for (const Kind& kind : kinds)
      for (int quality : {5, 50, 90, 100})
        for (int restarts : {0, 1}) {
          std::string name = std::string(size.name) + "_" + kind.name + "_q" + std::to_string(quality);
          if (restarts) name += "_restarts";
          cases.push_back({name, size.width, size.height, kind.picture, quality, restarts});
        }
  // Every quality, on a noisy and on a photo-like picture with a marker each
  // row of MCUs.
  for (int quality = 1; quality <= 100; ++quality) {
    cases.push_back({"noise45x37_every_q" + std::to_string(quality), 45, 37, Picture::Noise,
                     quality, 0});
    cases.push_back({"photo96x80_rows_q" + std::to_string(quality), 96, 80, Picture::Photo,
                     quality, 12});
  }
  return cases;
}

class GrayDitherTest : public testing::TestWithParam<GrayCase> {};

TEST_P(GrayDitherTest, PlainGrayDitheredGivesLibjpegsIndices) {
  const Bytes jpeg = GrayJpeg(GetParam());
  test::LibjpegOptions plain_options;
  const test::LibjpegResult plain = test::DecodeWithLibjpeg(jpeg, plain_options);
  const test::LibjpegResult want = LibjpegDither(jpeg);
  ASSERT_TRUE(plain.decoded && want.decoded) << plain.error_message << want.error_message;
  ASSERT_EQ(plain.out_components, 1);
  ASSERT_EQ(want.colormap.size(), static_cast<std::size_t>(GrayDither::kLevels));
  for (int i = 0; i < GrayDither::kLevels; ++i)
    ASSERT_EQ(GrayDither::Level(i), want.colormap[static_cast<std::size_t>(i)][0]) << i;

  const auto width = static_cast<std::size_t>(plain.out_width);
  // Room of any content: the dither clears what it needs.
  std::vector<std::uint64_t> room(GrayDither::RoomBytes(plain.out_width) / 8 + 1, 0x5A5A5A5A5A5A5A5Aull);
  GrayDither dither(room.data(), plain.out_width);
  Bytes have = plain.samples;
  for (int y = 0; y < plain.out_height; ++y) {
    std::uint8_t* row = have.data() + static_cast<std::size_t>(y) * width;
    dither.Row(row, row);  // in place, as the decode does
  }
  EXPECT_EQ(have, want.samples);
}

TEST_P(GrayDitherTest, DecodeGivesLibjpegsIndicesAtBothDepthsWholeAndInStrips) {
  const Bytes jpeg = GrayJpeg(GetParam());
  const test::LibjpegResult want = LibjpegDither(jpeg);
  ASSERT_TRUE(want.decoded);
  for (OutputDepth depth : {OutputDepth::Bits8, OutputDepth::Bits24})
    for (int threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "depth " << (depth == OutputDepth::Bits8 ? 8 : 24)
                                      << ", threads " << threads);
      StripRequest request;
      request.threads = threads;
      TJPEGImage image(depth);
      image.LoadFromMemory(jpeg.data(), jpeg.size());
      const TBitmap& raster = image.Decode(request);
      if (threads > 1 && GetParam().height >= 8) {
        EXPECT_GT(image.StripCount(), 1);
      }
      ASSERT_EQ(raster.PixelFormat(), TPixelFormat::Indexed8);
      EXPECT_EQ(test::RasterPixels(raster), want.samples);
      ASSERT_EQ(raster.Palette()->Entries().size(), want.colormap.size());
      for (std::size_t i = 0; i < want.colormap.size(); ++i) {
        const os::PaletteEntry& entry = raster.Palette()->Entries()[i];
        ASSERT_EQ((std::array<std::uint8_t, 3>{entry.red, entry.green, entry.blue}), want.colormap[i]);
      }

      TJPEGImage streamed(depth);
      streamed.LoadFromMemory(jpeg.data(), jpeg.size());
      test::MemoryRowSink sink;
      ASSERT_TRUE(streamed.DecodeInto(sink, request));
      EXPECT_TRUE(sink.EveryRowOnce());
      EXPECT_EQ(sink.pixels, want.samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Gray, GrayDitherTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<GrayCase>& info) { return info.param.name; });

// Damaged grayscale sources: a strip that meets the damage (or a strip that
// ends short, cut off) sends the decode back to one thread, whose rows and
// failure are libjpeg's own quantizer's; threads waiting for the rows the
// damaged strip never hands over must not wait for ever.
TEST(GrayDitherDamageTest, DamagedSourcesGiveTheWholeDecodesRowsAndFailure) {
  GrayCase photo{"photo", 320, 240, Picture::Photo, 90, 0};
  GrayCase rows = photo;
  rows.restart_interval = 40;  // a marker each row of MCUs
  const Bytes plain = GrayJpeg(photo), marked = GrayJpeg(rows);
  const struct {
    const char* name;
    Bytes jpeg;
  } sources[] = {
      {"cut off in the middle", test::TruncateInsideScan(plain, 0.5)},
      {"cut off near the end", test::TruncateInsideScan(plain, 0.95)},
      {"a corrupt byte early", test::WithScanByte(plain, 0.1, 0xFF)},
      {"a corrupt byte late", test::WithScanByte(plain, 0.8, 0x00)},
      {"markers, cut off", test::TruncateInsideScan(marked, 0.6)},
      {"markers, one renumbered", test::WithRestartMarkerNumber(marked, 20, 3)},
      {"markers, one missing", test::WithoutRestartMarker(marked, 25)},
      {"a frame header before the end", test::WithFrameHeaderBeforeEnd(plain)},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    const test::LibjpegResult want = LibjpegDither(source.jpeg);
    for (int threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      StripRequest request;
      request.threads = threads;
      TJPEGImage image(OutputDepth::Bits24);
      int code = 0;
      Bytes pixels;
      try {
        image.LoadFromMemory(source.jpeg.data(), source.jpeg.size());
        pixels = test::RasterPixels(image.Decode(request));
      } catch (const EJPEG& failure) {
        code = failure.Code();
      }
      EXPECT_EQ(code, want.error_code);
      if (want.decoded) {
        EXPECT_EQ(pixels, want.samples);
      }
      TJPEGImage streamed(OutputDepth::Bits24);
      test::MemoryRowSink sink;
      int streamed_code = 0;
      try {
        streamed.LoadFromMemory(source.jpeg.data(), source.jpeg.size());
        EXPECT_TRUE(streamed.DecodeInto(sink, request));
      } catch (const EJPEG& failure) {
        streamed_code = failure.Code();
      }
      EXPECT_EQ(streamed_code, want.error_code);
      if (want.decoded) {
        EXPECT_EQ(sink.pixels, want.samples);
      }
    }
  }
}

// The first strip, whose thread dithers and hands on its rows as it decodes
// them, is shorter than the strip plan's, more so where its rows go to a
// file; the others follow in order, at markers where the plan had them.
TEST(GrayStripStartsTest, TheFirstStripIsShortenedAndTheRestFollowInOrder) {
  SourceShape skip;
  skip.width = 6000;
  skip.height = 4000;
  skip.imcu_height = 8;
  skip.mcus_per_row = 750;
  skip.source_bytes = 5400000;
  SourceShape markers = skip;
  markers.restart_interval = 750;
  markers.markers_usable = true;
  for (const SourceShape& shape : {skip, markers})
    for (int cpus : {2, 3, 4, 8}) {
      const std::vector<int> planned = PlanStrips(shape, [cpus] { return cpus; }, StripRequest{});
      SCOPED_TRACE(testing::Message() << cpus << " CPUs, markers " << shape.markers_usable);
      ASSERT_GT(planned.size(), 1u);
      const std::size_t no_limit = std::size_t{1} << 30;
      const std::vector<int> file = GrayStripStarts(shape, planned, false, no_limit);
      const std::vector<int> raster = GrayStripStarts(shape, planned, true, 0);
      for (const std::vector<int>* starts : {&file, &raster}) {
        ASSERT_EQ(starts->size(), planned.size());
        EXPECT_EQ(starts->front(), 0);
        for (std::size_t i = 1; i < starts->size(); ++i) {
          EXPECT_GT((*starts)[i], (*starts)[i - 1]);
          EXPECT_LT((*starts)[i], shape.height);
          EXPECT_EQ((*starts)[i] % shape.imcu_height, 0);
          if (shape.markers_usable) {
            EXPECT_TRUE(StartsAtMarker(shape, (*starts)[i]));
          }
        }
        EXPECT_LT((*starts)[1], planned[1]);
      }
      EXPECT_LT(file[1], raster[1]);
    }
  // Too few rows for such a split: the plan's own starts.
  SourceShape tiny = skip;
  tiny.height = 16;
  EXPECT_EQ(GrayStripStarts(tiny, {0, 5, 9, 13}, false, 1 << 20), (std::vector<int>{0, 5, 9, 13}));
  // Rows after the first strip wait in a backlog of at most the limit: the
  // first strip grows to a start that keeps them within it, later starts
  // above it go; without room for a row of MCUs, one strip.
  for (const SourceShape& shape : {skip, markers}) {
    const std::vector<int> planned = PlanStrips(shape, [] { return 4; }, StripRequest{});
    const std::size_t limit = std::size_t{6000} * 1000;
    const std::vector<int> held = GrayStripStarts(shape, planned, false, limit);
    ASSERT_GE(held.size(), 2u);
    EXPECT_LE(static_cast<std::size_t>(shape.height - held[1]) * 6000, limit);
    EXPECT_GT(static_cast<std::size_t>(shape.height - held[1] + shape.imcu_height) * 6000, limit);
    for (std::size_t i = 2; i < held.size(); ++i) EXPECT_GT(held[i], held[i - 1]);
    EXPECT_EQ(GrayStripStarts(shape, planned, false, 6000), (std::vector<int>{0}));
  }
}

}  // namespace
}  // namespace talvirex
