// Checks the test support itself: fixtures are what they claim, crafted faults
// trip the intended libjpeg errors, and the djpeg oracle parses correctly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <jerror.h>

#include "djpeg_oracle.h"
#include "jpeg_fixtures.h"
#include "libjpeg_probe.h"

namespace talvirex::test {
namespace {

// Builds the catalogue once, on first use, and returns a reference that stays valid for the rest
// of the run. An unknown name throws, so a typo in a test can't pass as an empty recipe.
const JpegRecipe& RecipeNamed(const std::string& name) {
  static const auto catalogue = [] {
    std::map<std::string, JpegRecipe> m;
    for (auto& f : DecodingFixtures()) m.emplace(f.name, f.recipe);
    return m;
  }();
  const auto it = catalogue.find(name);
  if (it == catalogue.end()) throw std::out_of_range("no fixture " + name);
  return it->second;
}

// Compresses each fixture on first request and caches it. Inserting into a std::map doesn't move
// its other entries, so a reference held by a test survives later calls.
const Bytes& FixtureBytes(const std::string& name) {
  static std::map<std::string, Bytes> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, MakeJpeg(RecipeNamed(name))).first;
  return it->second;
}

// Rebuilds the samples a recipe stands for: its explicit pixels if it has them, otherwise the
// pattern for the same size, component count and seed.
Bytes SourceSamples(const JpegRecipe& r) {
  return r.pixels.empty() ? PhotoPattern(r.width, r.height, r.components, r.seed).All() : r.pixels;
}

double MeanAbsDiff(const Bytes& a, const Bytes& b) {
  // A size mismatch or empty input gives a huge value, so it fails every upper-bound check instead
  // of passing as a difference of 0.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  // Widened to int so that the difference can go negative: {10, 20} against {13, 19} sums 3 + 1
  // and gives a mean of 2.
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

template <typename T>
std::string NameOf(const ::testing::TestParamInfo<T>& info) {
  // GoogleTest builds the test name from this, so names must be unique within a suite and hold
  // only letters, digits and underscores.
  return info.param.name;
}

std::string StringName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// ---------------------------------------------------------------- catalogue

// Written out independently of the recipes, so a recipe that silently
// codes something else is caught.
struct Coding {
  std::string name;
  int width, height, components;
  J_COLOR_SPACE space;
  int h_samp, v_samp;  // of component 0
  bool progressive, arithmetic;
  unsigned restart_interval;
  int adobe_transform;  // -1: no Adobe marker
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of a dump of the
// struct's bytes.
void PrintTo(const Coding& c, std::ostream* os) { *os << c.name; }

// The sizes matter as well as the codings. At 2x2 sampling an MCU covers 16x16 pixels, so 37x23
// needs 3x2 MCUs and is coded as 48x32, which makes the decoder crop padding on both sides; 64x48
// fits exactly.
const std::vector<Coding> kCodings = {
    {"baseline_420", 64, 48, 3, JCS_YCbCr, 2, 2, false, false, 0, -1},
    {"baseline_422", 48, 40, 3, JCS_YCbCr, 2, 1, false, false, 0, -1},
    {"baseline_444", 40, 40, 3, JCS_YCbCr, 1, 1, false, false, 0, -1},
    {"progressive_420", 64, 48, 3, JCS_YCbCr, 2, 2, true, false, 0, -1},
    {"arithmetic_420", 64, 48, 3, JCS_YCbCr, 2, 2, false, true, 0, -1},
    {"arithmetic_progressive", 64, 48, 3, JCS_YCbCr, 2, 2, true, true, 0, -1},
    {"restart_420", 64, 48, 3, JCS_YCbCr, 2, 2, false, false, 3, -1},
    {"grayscale", 56, 40, 1, JCS_GRAYSCALE, 1, 1, false, false, 0, -1},
    {"grayscale_progressive", 56, 40, 1, JCS_GRAYSCALE, 1, 1, true, false, 0, -1},
    {"rgb_adobe", 40, 32, 3, JCS_RGB, 1, 1, false, false, 0, 0},
    {"cmyk_adobe", 40, 32, 4, JCS_CMYK, 1, 1, false, false, 0, 0},
    {"ycck_adobe", 40, 32, 4, JCS_YCCK, 2, 2, false, false, 0, 2},
    {"cmyk_plain", 40, 32, 4, JCS_CMYK, 1, 1, false, false, 0, -1},
    {"odd_size_420", 37, 23, 3, JCS_YCbCr, 2, 2, false, false, 0, -1},
    {"one_by_n", 1, 29, 3, JCS_YCbCr, 2, 2, false, false, 0, -1},
    {"n_by_one", 31, 1, 3, JCS_YCbCr, 2, 2, false, false, 0, -1},
    {"one_by_one", 1, 1, 3, JCS_YCbCr, 2, 2, false, false, 0, -1},
};

TEST(Catalogue, EveryFixtureHasAnExpectedCoding) {
  const auto fixtures = DecodingFixtures();
  // Equal counts, together with the lookup below, also catch an expected coding whose fixture has
  // gone, as long as names are unique.
  ASSERT_EQ(fixtures.size(), kCodings.size());
  for (const auto& f : fixtures)
    EXPECT_TRUE(std::any_of(kCodings.begin(), kCodings.end(), [&](const Coding& c) { return c.name == f.name; }))
        << f.name;
}

class CatalogueTest : public ::testing::TestWithParam<Coding> {};

TEST_P(CatalogueTest, LibjpegSeesTheIntendedCoding) {
  const Coding& want = GetParam();
  // Decodes the whole file rather than just the header, so damage in the scan data or at the end
  // of the image fails the test too.
  const LibjpegResult got = DecodeWithLibjpeg(FixtureBytes(want.name));
  ASSERT_EQ(got.error_code, 0) << got.error_message;
  ASSERT_TRUE(got.decoded);
  EXPECT_EQ(got.warning_count, 0);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.components, want.components);
  EXPECT_EQ(got.jpeg_color_space, want.space);
  EXPECT_EQ(got.progressive, want.progressive);
  EXPECT_EQ(got.arithmetic, want.arithmetic);
  EXPECT_EQ(got.restart_interval, want.restart_interval);
  // A transform of 0 still means the marker is present, as in rgb_adobe; only -1 stands for none.
  EXPECT_EQ(got.saw_adobe, want.adobe_transform >= 0);
  EXPECT_EQ(got.adobe_transform, want.adobe_transform);
  EXPECT_EQ(got.precision, 8);
  // Fatal on mismatch, because the checks below index the vector by component.
  ASSERT_EQ(got.sampling.size(), static_cast<std::size_t>(want.components));
  EXPECT_EQ(got.sampling[0], std::make_pair(want.h_samp, want.v_samp));
  for (int i = 1; i < want.components; ++i) {
    // Chroma is full-size relative to 1x1; YCCK's K follows luma.
    const bool like_luma = want.space == JCS_YCCK && i == 3;
    EXPECT_EQ(got.sampling[static_cast<std::size_t>(i)],
              like_luma ? std::make_pair(want.h_samp, want.v_samp) : std::make_pair(1, 1))
        << "component " << i;
  }
}

TEST_P(CatalogueTest, DecodesCloseToItsSource) {
  const JpegRecipe& recipe = RecipeNamed(GetParam().name);
  const LibjpegResult got = DecodeWithLibjpeg(FixtureBytes(GetParam().name));
  ASSERT_TRUE(got.decoded) << got.error_message;
  ASSERT_EQ(got.out_components, recipe.components);  // gray, RGB, CMYK come back as written
  const double error = MeanAbsDiff(got.samples, SourceSamples(recipe));
  // Loose: catches swapped channels or a wrong source, not codec quality.
  EXPECT_LT(error, 9.0);
}

TEST_P(CatalogueTest, DjpegPpmMatchesInProcessFloatDecode) {
  const Coding& want = GetParam();
  const Image ppm = DjpegRgb(FixtureBytes(want.name));
  // The comparison is exact, so both sides must use the same inverse DCT; this side takes
  // JDCT_FLOAT from the default options.
  const LibjpegResult lib = DecodeWithLibjpeg(FixtureBytes(want.name));
  ASSERT_TRUE(lib.decoded);
  ASSERT_EQ(ppm.width, want.width);
  ASSERT_EQ(ppm.height, want.height);
  if (lib.out_components != 4) {
    EXPECT_EQ(ppm.channels, lib.out_components);
    EXPECT_EQ(ppm.samples, lib.samples);
    return;
  }
  // djpeg turns CMYK into RGB itself, treating samples as Adobe-inverted:
  // R = C*K/255, rounded (libjpeg alone refuses CMYK -> RGB).
  ASSERT_EQ(ppm.channels, 3);
  Bytes expected;
  // Four samples in, three out. A C of 200 with a K of 128 gives 200 * 128 / 255 = 100.39, and
  // adding 0.5 before the cut to an integer yields 100.
  for (std::size_t i = 0; i < lib.samples.size(); i += 4)
    for (int ch = 0; ch < 3; ++ch)
      expected.push_back(static_cast<std::uint8_t>(lib.samples[i + static_cast<std::size_t>(ch)] * lib.samples[i + 3] / 255.0 + 0.5));
  EXPECT_EQ(ppm.samples, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CatalogueTest, ::testing::ValuesIn(kCodings), NameOf<Coding>);

// ---------------------------------------------------------------- maker

TEST(Maker, IsDeterministicAndSeedSensitive) {
  const JpegRecipe& r = RecipeNamed("baseline_420");
  EXPECT_EQ(MakeJpeg(r), MakeJpeg(r));
  // A copy, since the catalogue's recipe is shared by the other tests.
  JpegRecipe other = r;
  other.seed = 2;
  EXPECT_NE(MakeJpeg(other), MakeJpeg(r));
}

TEST(Maker, FileOutputMatchesMemoryOutput) {
  const JpegRecipe& r = RecipeNamed("progressive_420");
  // Created empty just to get a path that is removed again at the end of the test; WriteJpegFile
  // then fills it.
  const TempFile file(Bytes{});
  WriteJpegFile(r, file.path());
  EXPECT_EQ(ReadFileBytes(file.path()), MakeJpeg(r));
}

TEST(Maker, PatternHasSmoothAreasTextureAndHardEdges) {
  const Bytes rgb = PhotoPattern(96, 64, 3).All();
  int hard_edges = 0, gentle_steps = 0;
  // Three samples back is the same channel of the pixel before, so the loop starts at 3 and
  // compares red with red.
  for (std::size_t i = 3; i < rgb.size(); ++i) {
    const int d = std::abs(int{rgb[i]} - int{rgb[i - 3]});
    hard_edges += d > 120;
    gentle_steps += d > 0 && d < 12;
  }
  EXPECT_GT(hard_edges, 20);
  // The pattern has 96 * 64 * 3 = 18432 samples, so more than 6144 small non-zero steps are
  // needed. Flat areas don't count, which is what demands grain or gradients.
  EXPECT_GT(gentle_steps, static_cast<int>(rgb.size() / 3));
}

TEST(Maker, ExplicitPixelsAreUsed) {
  JpegRecipe r;
  r.width = r.height = 16;
  // Full-size chroma, quality 100 and one flat colour leave little but rounding error, which is
  // why the limit below can be as tight as 1.5.
  r.h_samp = r.v_samp = 1;
  r.quality = 100;
  for (int i = 0; i < 16 * 16; ++i) r.pixels.insert(r.pixels.end(), {200, 30, 90});
  const LibjpegResult got = DecodeWithLibjpeg(MakeJpeg(r));
  ASSERT_TRUE(got.decoded);
  EXPECT_LT(MeanAbsDiff(got.samples, r.pixels), 1.5);
}

TEST(Maker, UninterpretedComponentsPassThrough) {
  // Two components: a file libjpeg reads but cannot convert to RGB.
  JpegRecipe r;
  r.components = 2;
  // With both spaces unknown libjpeg applies no colour conversion in either direction, so the
  // decoded samples can be compared directly with the source.
  r.in_space = r.jpeg_space = JCS_UNKNOWN;
  const Bytes jpeg = MakeJpeg(r);
  const LibjpegResult got = DecodeWithLibjpeg(jpeg);
  ASSERT_TRUE(got.decoded) << got.error_message;
  EXPECT_EQ(got.components, 2);
  EXPECT_EQ(got.jpeg_color_space, JCS_UNKNOWN);
  EXPECT_LT(MeanAbsDiff(got.samples, SourceSamples(r)), 9.0);
  EXPECT_THROW(DjpegRgb(jpeg), std::runtime_error);
}

TEST(Maker, RejectsBadRecipesWithoutCrashing) {
  // Each case spoils a fresh default recipe in one way, so a rejection can be pinned on that
  // change. Lambdas without captures convert to the plain function pointer.
  struct Case {
    const char* what;
    void (*spoil)(JpegRecipe&);
  };
  const Case cases[] = {
      {"two RGB components", [](JpegRecipe& r) { r.components = 2; }},
      {"eleven components", [](JpegRecipe& r) {
         // One past the limit of 10. The spaces are set to unknown so that the count is the only
         // thing wrong.
         r.components = 11;
         r.in_space = r.jpeg_space = JCS_UNKNOWN;
       }},
      {"space mismatch", [](JpegRecipe& r) { r.in_space = JCS_GRAYSCALE; }},
      {"short pixels", [](JpegRecipe& r) { r.pixels.assign(10, 0); }},
      {"zero width", [](JpegRecipe& r) { r.width = 0; }},
      // Only libjpeg itself knows this one: exercises the error-exit path.
      {"sampling 5x1", [](JpegRecipe& r) { r.h_samp = 5; }},
      {"gray to CMYK", [](JpegRecipe& r) {
         // The count and the input space agree here; what fails is the conversion, which libjpeg
         // doesn't offer.
         r.components = 1;
         r.in_space = JCS_GRAYSCALE;
         r.jpeg_space = JCS_CMYK;
       }},
  };
  // The short-pixels case hands over 10 samples where the default 64x48 RGB recipe needs 9216.
  for (const auto& c : cases) {
    JpegRecipe r;
    c.spoil(r);
    EXPECT_ANY_THROW(MakeJpeg(r)) << c.what;
  }
}

// ---------------------------------------------------------------- segments

TEST(Segments, WalksHeaderToFirstScan) {
  const auto segments = HeaderSegments(FixtureBytes("baseline_420"));
  // Fatal, because the checks below read the first two entries.
  ASSERT_GE(segments.size(), 5u);
  EXPECT_EQ(segments.front().marker, 0xD8);
  EXPECT_EQ(segments[1].marker, 0xE0);  // JFIF APP0
  EXPECT_EQ(segments.back().marker, 0xDA);
  EXPECT_EQ(std::count_if(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xC0; }), 1);
  // Each segment has to start where the one before ended, so the walk neither skips bytes nor
  // counts them twice.
  for (std::size_t i = 1; i < segments.size(); ++i)
    EXPECT_EQ(segments[i].offset, segments[i - 1].offset + segments[i - 1].size);
}

TEST(Segments, PatchesFollowFillBytes) {
  // FF fill bytes before the SOF code shift every field behind it.
  Bytes padded = FixtureBytes("baseline_420");
  std::size_t sof = 0;
  for (const auto& s : HeaderSegments(padded))
    if (s.marker == 0xC0) sof = s.offset;
  // Inserted at the segment's first FF, this makes FF FF FF C0: the code moves from offset + 1 to
  // offset + 3. A patch that counted from the offset instead of the code would hit the wrong
  // field.
  padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(sof), {0xFF, 0xFF});
  // Shows that the padding alone is harmless, so the errors below come from the patches.
  ASSERT_TRUE(DecodeWithLibjpeg(padded).decoded);
  EXPECT_EQ(DecodeWithLibjpeg(WithPrecision(padded, 12)).error_code, JERR_BAD_PRECISION);
  EXPECT_EQ(DecodeWithLibjpeg(AsLossless(padded)).error_code, JERR_SOF_UNSUPPORTED);
  // Stops after the header, as only the size fields are of interest and the scan data was coded
  // for 64x48.
  const LibjpegResult resized = DecodeWithLibjpeg(WithSize(padded, 40, 30), {false});
  EXPECT_EQ(resized.width, 40);
  EXPECT_EQ(resized.height, 30);
}

TEST(Segments, ScanTruncationSkipsRestartMarkers) {
  // 64x48 in 4:2:0 is 4x3 = 12 MCUs; a marker after every 3 of them, except the last group, puts
  // three inside the scan.
  const Bytes& jpeg = FixtureBytes("restart_420");
  const Bytes cut = TruncateInsideScan(jpeg, 0.9);
  const std::uint8_t rst0[] = {0xFF, 0xD0};
  const auto rst = std::search(cut.begin(), cut.end(), std::begin(rst0), std::end(rst0));
  EXPECT_NE(rst, cut.end()) << "scan end was taken at the first RST marker";
  // Dropping just the two-byte end marker would leave size - 2 bytes, so a smaller result proves
  // that scan data was cut.
  EXPECT_LT(cut.size(), jpeg.size() - 2);
}

TEST(Segments, HelpersRejectInputsWithoutTheMarker) {
  EXPECT_THROW(HeaderSegments(NotAJpeg()), std::invalid_argument);
  // Cut before the frame header there is no precision field to patch, and in the next check, cut
  // after it, there is no scan to shorten.
  const Bytes headless = TruncateBeforeFrameHeader(FixtureBytes("baseline_420"));
  EXPECT_THROW(WithPrecision(headless, 12), std::invalid_argument);
  EXPECT_THROW(TruncateInsideScan(TruncateAfterFrameHeader(FixtureBytes("baseline_420")), 0.5),
               std::invalid_argument);
}

// ---------------------------------------------------------------- crafted

class CraftedTest : public ::testing::TestWithParam<CraftedFixture> {};

TEST_P(CraftedTest, LibjpegGivesTheExpectedOutcome) {
  const CraftedFixture& f = GetParam();
  const LibjpegResult full = DecodeWithLibjpeg(f.bytes);
  EXPECT_EQ(full.error_code, f.error_code) << full.error_message;
  // Checked for fatal cases as well: a truncated header first warns about the early end of the
  // data and then fails.
  EXPECT_EQ(full.first_warning_code, f.warning_code);
  EXPECT_EQ(full.decoded, f.error_code == 0);
  if (f.error_code != 0) {
    // Each fault is caught while reading the header, before any pixels.
    const LibjpegResult header = DecodeWithLibjpeg(f.bytes, {false});
    EXPECT_EQ(header.error_code, f.error_code);
    EXPECT_FALSE(header.header_read);
  }
}

TEST_P(CraftedTest, DjpegAgrees) {
  const CraftedFixture& f = GetParam();
  const TempFile file(f.bytes);
  const ProcessResult r = RunProcess({DjpegExecutable(), "-ppm", file.path()});
  // djpeg: 1 on a fatal error, 2 if libjpeg only warned.
  EXPECT_EQ(r.exit_code, f.error_code ? 1 : f.warning_code ? 2 : 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, CraftedTest, ::testing::ValuesIn(CraftedFixtures()), NameOf<CraftedFixture>);

// A fault dropped from the list would only make the parameterised suite smaller without failing
// it; this test notices the lost code.
TEST(Crafted, CoversTheRequiredCodes) {
  std::vector<int> codes;
  for (const auto& f : CraftedFixtures()) codes.push_back(f.error_code);
  for (int code : {51, 59, 15, 41, 60, 53}) EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
}

// ---------------------------------------------------------------- oracle

Bytes DjpegQuantizedPpmAsBgr(const Bytes& jpeg) {
  // Held in a named variable so that the file still exists while djpeg runs.
  const TempFile file(jpeg);
  return ToBgrTriples(ParsePnm(RunDjpeg({"-dct", "float", "-colors", "236", "-dither", "fs", "-ppm"}, file.path())));
}

class QuantizedOracleTest : public ::testing::TestWithParam<std::string> {};

// djpeg writes the same quantized image as PPM (palette colours) and as BMP
// (palette + bottom-up padded indices): expanding our BMP parse must match.
TEST_P(QuantizedOracleTest, BmpExpandsToDjpegsOwnPpm) {
  const Bytes& jpeg = FixtureBytes(GetParam());
  const IndexedImage bmp = DjpegQuantized(jpeg);
  EXPECT_EQ(bmp.width, RecipeNamed(GetParam()).width);
  EXPECT_EQ(bmp.height, RecipeNamed(GetParam()).height);
  // 256 and not the 236 requested, because djpeg writes a full-size palette.
  EXPECT_EQ(bmp.colors_used, 256);
  EXPECT_EQ(ExpandThroughPalette(bmp), DjpegQuantizedPpmAsBgr(jpeg));
}

// Same settings in process: two-pass, Floyd-Steinberg, 236 colours.
TEST_P(QuantizedOracleTest, MatchesInProcessTwoPassQuantization) {
  const Bytes& jpeg = FixtureBytes(GetParam());
  const IndexedImage bmp = DjpegQuantized(jpeg);
  LibjpegOptions options;
  // The other defaults in LibjpegOptions already are 236 colours, two passes, Floyd-Steinberg and
  // the float DCT.
  options.quantize = true;
  const LibjpegResult lib = DecodeWithLibjpeg(jpeg, options);
  ASSERT_TRUE(lib.decoded);
  // Equal indices mean little unless the palettes have the same order too, hence the palette check
  // that follows.
  EXPECT_EQ(bmp.indices, lib.samples);
  // Fatal, because std::equal is given no end for the second range and would read past a shorter
  // palette.
  ASSERT_LE(lib.colormap.size(), bmp.palette.size());
  EXPECT_TRUE(std::equal(lib.colormap.begin(), lib.colormap.end(), bmp.palette.begin()));
  // djpeg pads the palette to 256 with black.
  for (std::size_t i = lib.colormap.size(); i < bmp.palette.size(); ++i)
    EXPECT_EQ(bmp.palette[i], (std::array<std::uint8_t, 3>{0, 0, 0})) << i;
}

// The widths cover BMP row padding: 37 indices are stored in 40 bytes, 31 in 32 and 1 in 4, while
// 64 needs none.
INSTANTIATE_TEST_SUITE_P(Fixtures, QuantizedOracleTest,
                         ::testing::Values("baseline_420", "odd_size_420", "one_by_n", "n_by_one", "one_by_one",
                                           "grayscale", "progressive_420", "rgb_adobe"),
                         StringName);

// Shows that the two modes give different indices for this image, so the match with the two-pass
// decode really tells them apart.
TEST(QuantizedOracle, ColourIsTwoPass) {
  const Bytes& jpeg = FixtureBytes("baseline_420");
  LibjpegOptions one_pass;
  one_pass.quantize = true;
  one_pass.two_pass = false;
  EXPECT_NE(DjpegQuantized(jpeg).indices, DecodeWithLibjpeg(jpeg, one_pass).samples);
}

TEST(QuantizedOracle, GrayscaleIsOnePassWith236EvenLevels) {
  const IndexedImage bmp = DjpegQuantized(FixtureBytes("grayscale"));
  for (int j = 0; j < 236; ++j) {
    // Spreads 236 levels over 0..255 in 235 steps; 117 is half of 235, which turns the integer
    // division into rounding. Entry 0 gives 0, entry 100 gives 25617 / 235 = 109 and entry 235
    // gives 255.
    const auto level = static_cast<std::uint8_t>((j * 255 + 117) / 235);
    ASSERT_EQ(bmp.palette[static_cast<std::size_t>(j)], (std::array<std::uint8_t, 3>{level, level, level})) << j;
  }
}

TEST(QuantizedOracle, DjpegCannotQuantizeCmyk) {
  // Neither -bmp nor -ppm accepts colour-mapped CMYK output.
  EXPECT_THROW(DjpegQuantized(FixtureBytes("cmyk_adobe")), std::runtime_error);
}

TEST(Oracle, FailureNamesCommandAndStderr) {
  try {
    DjpegRgb(NotAJpeg());
    // Reached only if nothing was thrown; without it, an accepted file would let the test pass
    // unchecked.
    FAIL() << "djpeg accepted a PNG";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("djpeg"), std::string::npos) << what;
    EXPECT_NE(what.find("Not a JPEG file"), std::string::npos) << what;
  }
}

TEST(Oracle, AcceptsWarningsOnlyWhenAsked) {
  // Half of the scan data is gone, which libjpeg only warns about: it still delivers an image of
  // full size, so the width below stays 64.
  const Bytes cut = TruncateInsideScan(FixtureBytes("baseline_420"), 0.5);
  EXPECT_THROW(DjpegRgb(cut), std::runtime_error);
  EXPECT_EQ(DjpegRgb(cut, true).width, 64);
}

TEST(Oracle, TempFileIsRemoved) {
  std::string path;
  {
    const TempFile file(Bytes{1, 2, 3});
    // Copied out, because the file object is destroyed at the closing brace and the path is needed
    // after that.
    path = file.path();
    EXPECT_EQ(ReadFileBytes(path), (Bytes{1, 2, 3}));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Input given as a C string ends at its first NUL, so binary samples containing zeros have to be
// appended separately.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Parsers, PnmHeaderWithComments) {
  Bytes p5 = Text("P5\n# made by hand\n2 3\n255\n");
  p5.insert(p5.end(), {1, 2, 3, 4, 5, 6});
  const Image gray = ParsePnm(p5);
  EXPECT_EQ(gray.channels, 1);
  EXPECT_EQ(gray.width, 2);
  EXPECT_EQ(gray.height, 3);
  EXPECT_EQ(ToBgrTriples(gray), (Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}));
  // Here the header is on one line and a single space ends it. The first sample, 10, is also the
  // code of a newline, so a parser that skips more than one whitespace byte after the maximum
  // value would swallow it.
  Bytes p6 = Text("P6 1 1 255 ");
  p6.insert(p6.end(), {10, 20, 30});
  EXPECT_EQ(ToBgrTriples(ParsePnm(p6)), (Bytes{30, 20, 10}));
}

TEST(Parsers, PnmRejectsMalformed) {
  // In order: a text format, a maximum value that needs 16-bit samples, two pixels with data for
  // only one, and a header that stops after the width.
  for (const char* bad : {"P3\n1 1\n255\n\x01\x02\x03", "P6\n1 1\n65535\n\x01\x02\x03", "P6\n2 1\n255\n\x01\x02\x03",
                          "P6\n1\n"})
    EXPECT_THROW(ParsePnm(Text(bad)), std::runtime_error) << bad;
}

// A 3x2 BMP by hand: rows padded to 4 bytes, top-down when height < 0.
Bytes TinyBmp(int height_sign, int bits = 8) {
  Bytes b = Text("BM");
  // Appends the low n bytes of v, lowest first, as BMP stores its numbers: le(62, 4) adds 62, 0,
  // 0, 0.
  auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // File header, info header and two palette entries of 4 bytes: 14 + 40 + 8 = 62, where the
  // pixels start. With two rows of 4 bytes the file is 70 bytes long.
  const std::uint32_t offset = 14 + 40 + 2 * 4;
  le(offset + 8, 4);
  le(0, 4);
  le(offset, 4);
  le(40, 4);
  le(3, 4);
  // A negative height goes out in two's complement, -2 as FE FF FF FF, and marks the rows as
  // stored top-down.
  le(static_cast<std::uint32_t>(2 * height_sign), 4);
  le(1, 2);
  le(static_cast<std::uint32_t>(bits), 2);
  le(0, 4);
  le(8, 4);
  le(0, 4);
  le(0, 4);
  le(2, 4);
  le(0, 4);
  // Entries are stored as blue, green, red and an unused byte, so the first one reads backwards
  // against its RGB value.
  b.insert(b.end(), {30, 20, 10, 0, 3, 2, 1, 0});  // palette: (10,20,30), (1,2,3)
  b.insert(b.end(), {0, 1, 0, 0xEE, 1, 1, 0, 0xEE});  // stored rows; 0xEE is padding
  return b;
}

TEST(Parsers, BmpRowOrderAndPadding) {
  const IndexedImage up = ParseBmp8(TinyBmp(+1));
  EXPECT_EQ(up.indices, (Bytes{1, 1, 0, 0, 1, 0}));  // bottom-up: last stored row first
  EXPECT_EQ(up.palette[0], (std::array<std::uint8_t, 3>{10, 20, 30}));
  // The same stored rows with a negative height keep their order, and the 0xEE padding must show
  // up in neither result.
  EXPECT_EQ(ParseBmp8(TinyBmp(-1)).indices, (Bytes{0, 1, 0, 1, 1, 0}));
  // Index 1 is the colour (1, 2, 3) and comes out as 3, 2, 1, since the expansion writes blue
  // first.
  EXPECT_EQ(ExpandThroughPalette(up), (Bytes{3, 2, 1, 3, 2, 1, 30, 20, 10, 30, 20, 10, 3, 2, 1, 30, 20, 10}));
}

TEST(Parsers, BmpRejectsMalformed) {
  // Only the depth field says 24; everything else is the valid 8-bit file, so the depth has to be
  // what is refused.
  EXPECT_THROW(ParseBmp8(TinyBmp(+1, 24)), std::runtime_error);
  Bytes truncated = TinyBmp(+1);
  // The last row is 1, 1, 0 plus padding, so losing three bytes removes real pixels and not just
  // the padding.
  truncated.resize(truncated.size() - 3);
  EXPECT_THROW(ParseBmp8(truncated), std::runtime_error);
  Bytes bad_index = TinyBmp(+1);
  // Eight bytes from the end is the first stored pixel, and 7 lies outside the palette of two
  // entries.
  bad_index[bad_index.size() - 8] = 7;
  EXPECT_THROW(ParseBmp8(bad_index), std::runtime_error);
}

}  // namespace

// Found by argument-dependent lookup, so it lives beside the type.
void PrintTo(const CraftedFixture& f, std::ostream* os) { *os << f.name; }

}  // namespace talvirex::test
