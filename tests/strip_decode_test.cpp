// Decoding in strips on worker threads gives the whole decode's raster and
// failure, byte for byte, for every fixture and photograph, at forced thread
// counts and forced split rows. (The whole decode equals djpeg's pixels: see
// jpeg_image_test.cpp and the end-to-end tests.)
#include "decode/jpeg_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "decode/restart_map.h"
#include "decode/row_batch.h"
#include "decode/strip_plan.h"
#include "jpeg_fixtures.h"
#include "memory_row_sink.h"

namespace talvirex {
namespace {

using test::Bytes;

struct Outcome {
  int strips = 0;  // how many strips gave the raster
  int tried = 0;   // how many the decode set out with
  int code = 0;  // the EJPEG code, 0 when the decode succeeded
  std::int32_t width = 0, height = 0;
  Bytes pixels;  // top row first, without fill bytes
  bool operator==(const Outcome& other) const {
    return code == other.code && width == other.width && height == other.height &&
           pixels == other.pixels;
  }
};

Outcome DecodeWith(const Bytes& jpeg, const StripRequest& request) {
  Outcome outcome;
  TJPEGImage image(OutputDepth::Bits24);
  try {
    image.LoadFromMemory(jpeg.data(), jpeg.size());
    const TBitmap& raster = image.Decode(request);
    outcome.strips = image.StripCount();
    outcome.tried = image.StripsTried();
    outcome.width = raster.Width();
    outcome.height = raster.Height();
    const std::size_t row_bytes =
        static_cast<std::size_t>(raster.Width()) * (raster.PixelFormat() == TPixelFormat::Bits24 ? 3 : 1);
    for (std::int32_t y = 0; y < raster.Height(); ++y)
      outcome.pixels.insert(outcome.pixels.end(), raster.ScanLine(y), raster.ScanLine(y) + row_bytes);
  } catch (const EJPEG& failure) {
    outcome.code = failure.Code();
  }
  return outcome;
}

// The same decode with its rows handed to a sink in batches, as they go to
// the output file.
Outcome DecodeThroughSink(const Bytes& jpeg, const StripRequest& request) {
  Outcome outcome;
  TJPEGImage image(OutputDepth::Bits24);
  test::MemoryRowSink sink;
  try {
    image.LoadFromMemory(jpeg.data(), jpeg.size());
    EXPECT_TRUE(image.DecodeInto(sink, request));
    outcome.strips = image.StripCount();
    outcome.width = sink.width;
    outcome.height = sink.height;
    outcome.pixels = sink.pixels;
  } catch (const EJPEG& failure) {
    outcome.code = failure.Code();
  }
  return outcome;
}

StripRequest Threads(int count) {
  StripRequest request;
  request.threads = count;
  return request;
}

StripRequest SplitAt(std::vector<int> rows) {
  StripRequest request;
  request.first_rows = std::move(rows);
  return request;
}

std::string Describe(const StripRequest& request) {
  if (request.first_rows.empty()) return std::to_string(request.threads) + " threads";
  std::string text = "split at";
  for (int row : request.first_rows) text += " " + std::to_string(row);
  return text;
}

struct Source {
  std::string name;
  Bytes jpeg;
  bool small = false;  // split near every row of MCUs, one split at a time
};

// Each request against the whole decode (one thread), have/want style.
void ExpectStripsMatchWholeDecode(const Source& source, const std::vector<StripRequest>& requests) {
  const Outcome want = DecodeWith(source.jpeg, Threads(1));
  for (const StripRequest& request : requests) {
    const Outcome have = DecodeWith(source.jpeg, request);
    EXPECT_EQ(have.code, want.code) << source.name << ", " << Describe(request);
    EXPECT_TRUE(have == want) << source.name << ", " << Describe(request)
                              << ": raster differs from the whole decode's";
    EXPECT_TRUE(DecodeThroughSink(source.jpeg, request) == want)
        << source.name << ", " << Describe(request) << ": rows handed to a sink differ";
  }
}

// Thread counts 2, 3 and 7; splits at the first and the last row, and at
// each row of MCUs (every 8 rows covers every sampling's) and the rows either
// side of it: each alone for small sources, three at a time for photographs;
// and one plan with a strip at every 8th row.
std::vector<StripRequest> RequestsFor(const Source& source, int height) {
  std::vector<StripRequest> requests{Threads(2), Threads(3), Threads(7), SplitAt({1}),
                                     SplitAt({height - 1})};
  for (int row = 8; row < height; row += source.small ? 8 : 48) {
    if (source.small) {
      for (int split : {row - 1, row, row + 1}) requests.push_back(SplitAt({split}));
    } else {
      requests.push_back(SplitAt({row - 1, row, row + 1}));
    }
  }
  std::vector<int> many;
  for (int row = 8; row < height; row += 8) many.push_back(row);
  requests.push_back(SplitAt(many));
  return requests;
}

std::vector<Source> Sources() {
  std::vector<Source> sources;
  for (const auto& f : test::DecodingFixtures()) sources.push_back({f.name, MakeJpeg(f.recipe), true});
  for (const auto& f : test::RestartFixtures()) sources.push_back({f.name, MakeJpeg(f.recipe), true});
  for (const auto& f : test::PrescanFixtures()) sources.push_back({f.name, MakeJpeg(f.recipe)});
  for (const auto& f : test::BrokenRestartFixtures()) sources.push_back({f.name, f.bytes, true});
  for (const auto& f : test::CraftedFixtures()) sources.push_back({f.name, f.bytes, true});
  sources.push_back({"sample.jpg", test::ReadFileBytes(TALVIREX_SAMPLES_DIR "/sample.jpg")});
  const auto photo = [](int h_samp, int v_samp, int restart, int quality) {
    test::JpegRecipe recipe = test::PhotoRecipe(320, 240, quality);
    recipe.h_samp = h_samp;
    recipe.v_samp = v_samp;
    recipe.restart_interval = restart;
    return MakeJpeg(recipe);
  };
  sources.push_back({"photo 4:2:0", photo(2, 2, 0, 90)});
  sources.push_back({"photo 4:2:0, a marker each row", photo(2, 2, 20, 90)});
  sources.push_back({"photo 4:2:2, a marker every 7 MCUs", photo(2, 1, 7, 75)});
  sources.push_back({"photo 4:4:0, a marker every 2 rows", photo(1, 2, 80, 95)});
  sources.push_back({"photo 4:4:4, a marker every MCU", photo(1, 1, 1, 100)});
  // Read on to the end after the last row: the failure is there.
  sources.push_back({"photo, a second frame header before the end",
                     test::WithFrameHeaderBeforeEnd(photo(2, 2, 0, 90))});
  sources.push_back({"photo, a marker each row, a second frame header before the end",
                     test::WithFrameHeaderBeforeEnd(photo(2, 2, 20, 90))});
  return sources;
}

TEST(StripDecodeTest, EveryPlanGivesTheWholeDecodesRasterAndFailure) {
  for (const Source& source : Sources()) {
    const Outcome whole = DecodeWith(source.jpeg, Threads(1));
    ExpectStripsMatchWholeDecode(source, RequestsFor(source, whole.height));
  }
}

// Sound sources decode in strips indeed, spliced at markers or not; damaged
// ones fall back to one thread (the table above shows the bytes are the same
// either way).
TEST(StripDecodeTest, SoundSourcesStayInStripsAndDamagedOnesFallBack) {
  // Grayscale too: its dither runs after the strips' plain gray rows.
  for (const auto& f : test::RestartFixtures()) {
    if (f.recipe.components != 3 && f.recipe.components != 1) continue;
    const Bytes jpeg = MakeJpeg(f.recipe);
    EXPECT_EQ(DecodeWith(jpeg, Threads(3)).strips, 3) << f.name;
    EXPECT_EQ(DecodeWith(jpeg, SplitAt({17, 33, 48})).strips, 4) << f.name;
  }
  for (const auto& f : test::BrokenRestartFixtures())
    EXPECT_EQ(DecodeWith(f.bytes, Threads(3)).strips, 1) << f.name;
  // Without markers: from the rows a pre-scan found, or by skipping.
  for (const auto& f : test::PrescanFixtures()) {
    const Bytes jpeg = MakeJpeg(f.recipe);
    for (const StripRequest& request : {Threads(3), Threads(8), SplitAt({17, 33, 48, 200})}) {
      const Outcome outcome = DecodeWith(jpeg, request);
      EXPECT_EQ(outcome.tried, outcome.strips) << f.name << ", " << Describe(request) << ": fell back";
      // Strips by skipping may round two starts to one row of MCUs.
      if (!f.recipe.one_table) {
        EXPECT_EQ(outcome.strips, request.first_rows.empty() ? request.threads : 5)
            << f.name << ", " << Describe(request);
      }
    }
  }
  test::JpegRecipe progressive;
  progressive.progressive = true;
  EXPECT_EQ(DecodeWith(MakeJpeg(progressive), Threads(3)).strips, 1) << "a progressive source";
}

// Sound sources laid out in the rare ways a strip's reader must cope with
// stay in strips; those strips can't serve are decoded whole without trying
// them (a strip that falls back costs a second decode for the same bytes).
TEST(StripDecodeTest, SoundSourcesNeverFallBack) {
  for (const test::StripChoice& source : test::StripChoiceSources(320, 480)) {
    const Outcome outcome = DecodeWith(source.jpeg, Threads(3));
    const int strips = source.strips ? 3 : 1;
    EXPECT_EQ(outcome.code, 0) << source.name;
    EXPECT_EQ(outcome.tried, strips) << source.name;
    EXPECT_EQ(outcome.strips, strips) << source.name << ": fell back to one thread";
  }
  // The markers of an appended JPEG are not the source's.
  const Bytes rows = MakeJpeg(test::PhotoWithRowRestarts(320, 480, 90));
  const auto markers = static_cast<std::size_t>(test::RestartMarkerCount(rows));
  Bytes appended = rows;
  appended.insert(appended.end(), rows.begin(), rows.end());
  EXPECT_TRUE(MapRestartMarkers(appended.data(), appended.size(), markers).usable);
}

// The spliced streams at work: the marker fixtures' maps are usable, and a
// strip of each starts at a marker.
TEST(StripDecodeTest, RestartFixturesCanBeSplitAtMarkers) {
  // Grayscale too: its dither runs after the strips' plain gray rows.
  for (const auto& f : test::RestartFixtures()) {
    if (f.recipe.components != 3 && f.recipe.components != 1) continue;
    const Bytes jpeg = MakeJpeg(f.recipe);
    const int mcu_width = 8 * (f.recipe.jpeg_space == JCS_YCbCr ? f.recipe.h_samp : 1);
    const int mcu_height = 8 * (f.recipe.jpeg_space == JCS_YCbCr ? f.recipe.v_samp : 1);
    SourceShape shape;
    shape.width = f.recipe.width;
    shape.height = f.recipe.height;
    shape.imcu_height = mcu_height;
    shape.mcus_per_row = (f.recipe.width + mcu_width - 1) / mcu_width;
    shape.restart_interval = static_cast<unsigned>(f.recipe.restart_interval);
    const int mcus = shape.mcus_per_row * ((shape.height + mcu_height - 1) / mcu_height);
    const RestartMap map = MapRestartMarkers(jpeg.data(), jpeg.size(),
                                             (mcus + f.recipe.restart_interval - 1) / f.recipe.restart_interval - 1);
    EXPECT_TRUE(map.usable) << f.name;
    shape.markers_usable = map.usable;
    bool some = false;
    for (int row = 0; row < shape.height; ++row) some = some || StartsAtMarker(shape, row);
    // Markers at row starts: every MCU, every row and every two rows.
    const int interval = f.recipe.restart_interval;
    if (shape.mcus_per_row % interval == 0 || interval == 2 * shape.mcus_per_row) {
      EXPECT_TRUE(some) << f.name;
    }
  }
}

TEST(StripDecodeTest, DamagedMarkersMakeTheMapUnusable) {
  test::JpegRecipe recipe;
  recipe.width = 80;
  recipe.height = 72;
  recipe.restart_interval = 1;  // 25 MCUs, so 24 markers
  const Bytes jpeg = MakeJpeg(recipe);
  EXPECT_TRUE(MapRestartMarkers(jpeg.data(), jpeg.size(), 24).usable);
  EXPECT_FALSE(MapRestartMarkers(jpeg.data(), jpeg.size(), 23).usable) << "one marker too many";
  const Bytes wrong = test::WithRestartMarkerNumber(jpeg, 5, 3);
  EXPECT_FALSE(MapRestartMarkers(wrong.data(), wrong.size(), 24).usable) << "a marker numbered wrong";
  const Bytes missing = test::WithoutRestartMarker(jpeg, 6);
  EXPECT_FALSE(MapRestartMarkers(missing.data(), missing.size(), 24).usable) << "a marker missing";
}

// A sink that refuses the one batch holding a chosen row and takes every
// other, so that nothing but that refusal can tell the decode to fail.
class OneBatchRefused : public test::MemoryRowSink {
 public:
  explicit OneBatchRefused(int row) : row_(row) {}
  bool RowsReady(int first, int end, RowSpan rows) override {
    if (first > row_ || row_ >= end) return MemoryRowSink::RowsReady(first, end, rows);
    std::lock_guard<std::mutex> lock(mutex_);
    refused_batch = {first, end};
    return false;
  }
  std::pair<int, int> refused_batch{-1, -1};

 private:
  int row_;
  std::mutex mutex_;
};

// A write that fails anywhere fails the decode: the image's first batch, one
// in the middle, and each strip's first and last batch, full or shorter than
// a batch, on the calling thread and on workers, from markers, by skipping
// and from the top; on one thread too.
TEST(StripDecodeTest, ARefusedBatchAnywhereFailsTheDecode) {
  const auto photo = [](int height, int samp, bool markers) {
    test::JpegRecipe recipe = test::PhotoRecipe(320, height, 90);
    recipe.h_samp = recipe.v_samp = samp;
    if (markers) recipe.restart_interval = (320 + 8 * samp - 1) / (8 * samp);  // one per row of MCUs
    return recipe;
  };
  const struct {
    const char* name;
    test::JpegRecipe recipe;
    StripRequest request;
  } plans[] = {
      // The image's last batch 8 rows long.
      {"4:2:0, 232 rows", photo(232, 2, false), Threads(1)},
      // Strips (by skipping) end on full batches, the last on 8 rows.
      {"4:2:0, 232 rows", photo(232, 2, false), Threads(3)},
      // Strips of 5, 32, 63 and 132 rows: a strip of one short batch.
      {"4:2:0, 232 rows", photo(232, 2, false), SplitAt({5, 37, 100})},
      // Every strip (from markers) ends on a full batch.
      {"4:2:0, a marker each row, 240 rows", photo(240, 2, true), Threads(3)},
      // Strips from markers every 8 rows: the calling thread's and workers'
      // end on short batches.
      {"4:4:4, a marker each row, 244 rows", photo(244, 1, true), Threads(2)},
      {"4:4:4, a marker each row, 244 rows", photo(244, 1, true), Threads(7)},
  };
  for (const auto& plan : plans) {
    const Bytes jpeg = MakeJpeg(plan.recipe);
    const int height = plan.recipe.height;
    SourceShape shape;
    shape.width = plan.recipe.width;
    shape.height = height;
    shape.imcu_height = 8 * plan.recipe.v_samp;
    shape.mcus_per_row = (shape.width + 8 * plan.recipe.h_samp - 1) / (8 * plan.recipe.h_samp);
    shape.restart_interval = static_cast<unsigned>(plan.recipe.restart_interval);
    shape.markers_usable = plan.recipe.restart_interval > 0;
    shape.source_bytes = jpeg.size();
    std::vector<int> starts = PlanStrips(shape, [] { return 1; }, plan.request);
    starts.push_back(height);
    // Each strip's batches count from its own first row.
    const auto batch_of = [&](int row) {
      std::size_t strip = 0;
      while (starts[strip + 1] <= row) ++strip;
      const int first = starts[strip] + (row - starts[strip]) / RowBatch::kRows * RowBatch::kRows;
      return std::make_pair(first, std::min(first + RowBatch::kRows, starts[strip + 1]));
    };
    std::vector<std::pair<int, int>> batches{batch_of(height / 2)};
    for (std::size_t strip = 0; strip + 1 < starts.size(); ++strip) {
      batches.push_back(batch_of(starts[strip]));
      batches.push_back(batch_of(starts[strip + 1] - 1));
    }
    std::sort(batches.begin(), batches.end());
    batches.erase(std::unique(batches.begin(), batches.end()), batches.end());
    for (const std::pair<int, int>& batch : batches) {
      const std::string what = std::string(plan.name) + ", " + Describe(plan.request) +
                               ": refusing rows " + std::to_string(batch.first) + " to " +
                               std::to_string(batch.second);
      TJPEGImage image(OutputDepth::Bits24);
      image.LoadFromMemory(jpeg.data(), jpeg.size());
      OneBatchRefused sink(batch.second - 1);
      EXPECT_FALSE(image.DecodeInto(sink, plan.request)) << what;
      // The batch meant, in the strips meant: a second decode on one thread
      // would refuse some other batch and hide the first refusal's loss.
      EXPECT_EQ(image.StripCount(), static_cast<int>(starts.size() - 1)) << what;
      EXPECT_EQ(sink.refused_batch, batch) << what;
    }
  }
}

// How many strips the tool chooses by itself, per machine and source.
TEST(StripPlanTest, StripsFollowTheCpusAndTheSource) {
  // 4:2:0 sources of a given size, without markers unless marked.
  const auto shape_of = [](int width, int height, std::size_t bytes) {
    SourceShape shape;
    shape.width = width;
    shape.height = height;
    shape.imcu_height = 16;
    shape.mcus_per_row = (width + 15) / 16;
    shape.source_bytes = bytes;
    return shape;
  };
  const auto marked_each_row = [](SourceShape shape) {
    shape.restart_interval = static_cast<unsigned>(shape.mcus_per_row);
    shape.markers_usable = true;
    return shape;
  };
  const SourceShape photo = shape_of(6000, 4000, 5'500'000);  // 24 megapixels
  const SourceShape marked = marked_each_row(photo);
  const SourceShape small = shape_of(320, 240, 20'000);
  SourceShape damaged = marked;
  damaged.markers_usable = false;
  // Between the two size thresholds: strips from markers only.
  const SourceShape vga = shape_of(640, 480, 60'000);
  const SourceShape vga_marked = marked_each_row(vga);
  // Where a pre-scan found every row's start.
  const auto known = [](SourceShape shape) {
    shape.starts_known = true;
    return shape;
  };
  const SourceShape xga = shape_of(1024, 768, 190'000);

  // asks: whether the CPUs are counted at all; a small source is never worth it.
  const struct {
    const char* name;
    SourceShape shape;
    int cpus;
    std::size_t strips;
    bool asks;
  } cases[] = {
      {"one CPU", marked, 1, 1, true},
      {"one CPU, no markers", photo, 1, 1, true},
      {"markers, 2 CPUs", marked, 2, 2, true},
      {"markers, 16 CPUs", marked, 16, 8, true},
      {"no markers, 2 CPUs", photo, 2, 2, true},
      {"no markers, 16 CPUs", photo, 16, 4, true},
      {"damaged markers", damaged, 2, 2, true},
      {"small", small, 8, 1, false},
      {"640 x 480, markers", vga_marked, 2, 2, true},
      {"640 x 480, no markers", vga, 2, 1, false},
      {"starts known, 2 CPUs", known(photo), 2, 2, true},
      {"starts known, 16 CPUs", known(photo), 16, 8, true},
      {"starts known, 1024 x 768", known(xga), 4, 1, false},
      {"1024 x 768, no markers", xga, 4, 4, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    const std::vector<int> starts = PlanStrips(
        c.shape, [&] { asked = true; return c.cpus; }, {});
    EXPECT_EQ(starts.size(), c.strips) << c.name;
    EXPECT_EQ(asked, c.asks) << c.name;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      EXPECT_GT(starts[i], starts[i - 1]) << c.name;
      if (c.shape.markers_usable || c.shape.starts_known) {
        EXPECT_TRUE(StartsAtMarker(c.shape, starts[i])) << c.name;
      }
    }
  }
  // Strips by skipping: the lower strip entropy-decodes every row above it,
  // so the upper one is longer.
  const auto two = [] { return 2; };
  const std::vector<int> skip = PlanStrips(photo, two, {});
  ASSERT_EQ(skip.size(), 2u);
  EXPECT_GT(skip[1], photo.height / 2);
  EXPECT_LT(skip[1], photo.height * 3 / 4);
  // Strips from markers, or from the starts a pre-scan found: equal shares.
  for (const SourceShape& shape : {marked, known(photo)}) {
    const std::vector<int> even = PlanStrips(shape, [] { return 4; }, {});
    ASSERT_EQ(even.size(), 4u);
    for (std::size_t i = 1; i < even.size(); ++i)
      EXPECT_NEAR(even[i], shape.height * static_cast<int>(i) / 4, shape.imcu_height);
  }
}

}  // namespace
}  // namespace talvirex
