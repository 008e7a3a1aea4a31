// The portable float IDCT against libjpeg-turbo's own SSE2 routine: the same
// 64 samples, byte for byte, on hand-made and random blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decode/sse2_float_idct.h"
#include "float_idct_cases.h"
#include "float_idct_runner.h"
#include "libjpeg_sse2_idct.h"

namespace talvirex::test {
namespace {

using Coefficients = std::array<short, 64>;

// The example luminance quantization table of the JPEG standard (natural order).
constexpr std::uint16_t kLumaTable[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

FloatMultipliers Flat(std::uint16_t q) {
  std::uint16_t quant[64];
  std::fill(std::begin(quant), std::end(quant), q);
  return MakeFloatMultipliers(quant);
}

// libjpeg's jpeg_quality_scaling applied to the example table, forced baseline off.
FloatMultipliers AtQuality(int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::uint16_t quant[64];
  for (int i = 0; i < 64; ++i)
    quant[i] = static_cast<std::uint16_t>(std::clamp((kLumaTable[i] * scale + 50) / 100, 1, 32767));
  return MakeFloatMultipliers(quant);
}

Coefficients DcOnly(short dc) {
  Coefficients coef{};
  coef[0] = dc;
  return coef;
}

Coefficients Filled(short value) {
  Coefficients coef;
  coef.fill(value);
  return coef;
}

Coefficients Checkerboard(short a, short b) {
  Coefficients coef;
  for (int i = 0; i < 64; ++i) coef[i] = ((i / 8 + i % 8) % 2) ? b : a;
  return coef;
}

// Every coefficient of one column (AC included), all others zero.
Coefficients OneColumn(int col) {
  Coefficients coef{};
  for (int row = 0; row < 8; ++row) coef[row * 8 + col] = static_cast<short>(37 * row - 90 + col);
  return coef;
}

// Only the top row: every column's AC terms are zero.
Coefficients TopRowOnly() {
  Coefficients coef{};
  for (int col = 0; col < 8; ++col) coef[col] = static_cast<short>(100 - 29 * col);
  return coef;
}

std::string Describe(const FloatMultipliers& table, const Coefficients& coef) {
  std::ostringstream out;
  out << "coefficients:";
  for (short c : coef) out << ' ' << c;
  out << "\nmultipliers:";
  out.precision(9);
  for (float m : table.values) out << ' ' << m;
  return out.str();
}

// Empty when both routines agree and write nothing outside the block.
std::string Difference(const FloatMultipliers& table, const Coefficients& coef) {
  int portable_strays = 0, sse2_strays = 0;
  const Samples have = RunFloatIdct(talvirex_sse2_float_idct, table, coef, &portable_strays);
  const Samples want = RunFloatIdct(LibjpegSse2FloatIdct, table, coef, &sse2_strays);
  if (have == want && portable_strays == sse2_strays) return {};
  std::ostringstream out;
  if (portable_strays != sse2_strays)
    out << "bytes written outside the block: have " << portable_strays << ", want " << sse2_strays << "\n";
  for (int i = 0; i < 64; ++i)
    if (have[i] != want[i]) {
      out << "sample (" << i / 8 << ", " << i % 8 << "): have " << int{have[i]} << ", want "
          << int{want[i]} << "\n";
      break;
    }
  out << Describe(table, coef);
  return out.str();
}

struct HandBlock {
  const char* name;
  FloatMultipliers table;
  Coefficients coef;
  std::optional<int> uniform;  // the sample every position must hold, where worked out by hand
};

FloatMultipliers InfiniteAc() {
  FloatMultipliers table = Flat(8);
  for (int i = 8; i < 64; ++i) table.values[i] = std::numeric_limits<float>::infinity();
  return table;
}

std::vector<HandBlock> HandBlocks() {
  const short kMax = std::numeric_limits<short>::max();
  const short kMin = std::numeric_limits<short>::min();
  Coefficients ac_in_column_1 = DcOnly(100);
  ac_in_column_1[8 + 1] = 1;
  return {
      {"all_zero", Flat(1), Coefficients{}, 128},
      {"dc_only", AtQuality(75), DcOnly(-37), std::nullopt},
      // DC x 4 / 8 lands on a half: ties go to the even neighbour.
      {"a_half_to_even_zero", Flat(4), DcOnly(1), 128},
      {"one_and_a_half", Flat(4), DcOnly(3), 130},
      {"two_and_a_half", Flat(4), DcOnly(5), 130},
      {"three_and_a_half", Flat(4), DcOnly(7), 132},
      {"minus_a_half", Flat(4), DcOnly(-1), 128},
      {"minus_one_and_a_half", Flat(4), DcOnly(-3), 126},
      {"minus_two_and_a_half", Flat(4), DcOnly(-5), 126},
      // Saturation at both ends of the sample range.
      {"top_of_range", Flat(8), DcOnly(127), 255},
      {"half_above_range", Flat(4), DcOnly(255), 255},
      {"far_above_range", Flat(8), DcOnly(2047), 255},
      {"bottom_of_range", Flat(8), DcOnly(-128), 0},
      {"half_below_range", Flat(4), DcOnly(-257), 0},
      {"far_below_range", Flat(8), DcOnly(-2048), 0},
      // Beyond 16 bits the SSE2 code keeps only the low word of the sum.
      {"dc_max_with_largest_multipliers", Flat(65535), DcOnly(kMax), std::nullopt},
      {"dc_min_with_largest_multipliers", Flat(65535), DcOnly(kMin), std::nullopt},
      {"all_max_with_largest_multipliers", Flat(65535), Filled(kMax), std::nullopt},
      {"all_min_with_largest_multipliers", Flat(65535), Filled(kMin), std::nullopt},
      {"checkerboard_extremes", Flat(65535), Checkerboard(kMax, kMin), std::nullopt},
      {"checkerboard_extremes_flat_1", Flat(1), Checkerboard(kMin, kMax), std::nullopt},
      {"all_max_at_quality_1", AtQuality(1), Filled(kMax), std::nullopt},
      // The column pass skips the transform per group of four columns whose
      // AC terms are all zero.
      {"only_column_2", AtQuality(50), OneColumn(2), std::nullopt},
      {"only_column_6", AtQuality(50), OneColumn(6), std::nullopt},
      {"top_row_only", AtQuality(90), TopRowOnly(), std::nullopt},
      // Infinite multipliers make the transform's result NaN wherever it
      // runs, so they show exactly which columns skip it.
      {"skipped_group_never_reads_ac_multipliers", InfiniteAc(), DcOnly(100), 228},
      {"group_with_one_ac_term_is_transformed", InfiniteAc(), ac_in_column_1, std::nullopt},
  };
}

TEST(Sse2FloatIdct, HandMadeBlocksGiveTheSse2Bytes) {
  for (const HandBlock& block : HandBlocks()) {
    SCOPED_TRACE(block.name);
    EXPECT_EQ(Difference(block.table, block.coef), "");
    if (block.uniform) {
      const Samples have = RunFloatIdct(talvirex_sse2_float_idct, block.table, block.coef);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(int{have[i]}, *block.uniform) << "sample (" << i / 8 << ", " << i % 8 << ")";
    }
  }
}

// Random blocks of each kind, each with its own table.
struct RandomKind {
  const char* name;
  FloatMultipliers (*table)(std::mt19937&);
  Coefficients (*block)(std::mt19937&);
};

FloatMultipliers QualityTable(std::mt19937& rng) {
  return AtQuality(std::uniform_int_distribution<int>(1, 100)(rng));
}

FloatMultipliers AnyTable(std::mt19937& rng) {
  std::uniform_int_distribution<int> value(1, 65535);
  std::uint16_t quant[64];
  for (auto& q : quant) q = static_cast<std::uint16_t>(value(rng));
  return MakeFloatMultipliers(quant);
}

FloatMultipliers SmallTable(std::mt19937& rng) {
  std::uniform_int_distribution<int> value(1, 12);
  std::uint16_t quant[64];
  for (auto& q : quant) q = static_cast<std::uint16_t>(value(rng));
  return MakeFloatMultipliers(quant);
}

// Like a photograph's blocks: a DC term and AC terms that shrink and thin out
// with frequency, so whole columns are often zero.
Coefficients PhotoLike(std::mt19937& rng) {
  std::uniform_int_distribution<int> dc(-64, 64);
  std::normal_distribution<double> spread(0.0, 1.0);
  std::uniform_real_distribution<double> keep(0.0, 1.0);
  Coefficients coef{};
  coef[0] = static_cast<short>(dc(rng));
  for (int i = 1; i < 64; ++i) {
    const int frequency = i / 8 + i % 8;
    if (keep(rng) < 0.6 / frequency)
      coef[i] = static_cast<short>(std::lround(spread(rng) * 24.0 / frequency));
  }
  return coef;
}

Coefficients AnyCoefficients(std::mt19937& rng) {
  std::uniform_int_distribution<int> value(std::numeric_limits<short>::min(),
                                           std::numeric_limits<short>::max());
  Coefficients coef;
  for (auto& c : coef) c = static_cast<short>(value(rng));
  return coef;
}

// A few extreme terms in otherwise empty blocks.
Coefficients SparseExtremes(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(1, 4), position(0, 63);
  std::uniform_int_distribution<int> value(std::numeric_limits<short>::min(),
                                           std::numeric_limits<short>::max());
  Coefficients coef{};
  for (int n = count(rng); n > 0; --n) coef[position(rng)] = static_cast<short>(value(rng));
  return coef;
}

Coefficients SmallCoefficients(std::mt19937& rng) {
  std::uniform_int_distribution<int> value(-3, 3);
  Coefficients coef;
  for (auto& c : coef) c = static_cast<short>(value(rng));
  return coef;
}

constexpr int kBlocksPerKind = 200000;

TEST(Sse2FloatIdct, RandomBlocksGiveTheSse2Bytes) {
  const RandomKind kinds[] = {
      {"photo_like_at_any_quality", QualityTable, PhotoLike},
      {"photo_like_fine_tables", SmallTable, PhotoLike},
      {"small_terms_fine_tables", SmallTable, SmallCoefficients},
      {"any_terms_any_table", AnyTable, AnyCoefficients},
      {"sparse_extremes_any_table", AnyTable, SparseExtremes},
      {"sparse_extremes_at_any_quality", QualityTable, SparseExtremes},
  };
  std::mt19937 rng(20261215);
  for (const RandomKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    int equal = 0;
    FloatMultipliers table = kind.table(rng);
    for (int n = 0; n < kBlocksPerKind; ++n) {
      if (n % 64 == 0) table = kind.table(rng);
      const Coefficients coef = kind.block(rng);
      const std::string difference = Difference(table, coef);
      if (difference.empty()) {
        ++equal;
      } else {
        ADD_FAILURE() << "block " << n << ": " << difference;
        break;
      }
    }
    EXPECT_EQ(equal, kBlocksPerKind);
    RecordProperty(kind.name, equal);
  }
}

// The recorded hash that the unit tests check on every CPU is the SSE2
// routine's own.
TEST(Sse2FloatIdct, RecordedHashOfFixedCasesIsTheSse2Routines) {
  const std::vector<IdctCase> cases = FixedIdctCases();
  EXPECT_EQ(HashSamples(LibjpegSse2FloatIdct, cases), kSse2FixedCasesHash);
  for (const IdctCase& c : cases) ASSERT_EQ(Difference(c.table, c.coef), "");
}

}  // namespace
}  // namespace talvirex::test
