// Runs a float IDCT with libjpeg-turbo's arguments on one block, with the
// multiplier tables libjpeg-turbo builds: what the float IDCT tests and the
// IDCT fuzz target share.
#pragma once

#include <array>
#include <cstdint>

namespace talvirex::test {

// The SSE2 code reads the table with aligned loads.
struct alignas(16) FloatMultipliers {
  std::array<float, 64> values;
};

// What jddctmgr.c stores in compptr->dct_table for JDCT_FLOAT: each
// quantization value (natural order) times the AA&N scale factors of its row
// and column, in double, rounded once to float.
inline FloatMultipliers MakeFloatMultipliers(const std::uint16_t* quantval) {
  static constexpr double kScale[8] = {1.0,      1.387039845, 1.306562965, 1.175875602,
                                       1.0,      0.785694958, 0.541196100, 0.275899379};
  FloatMultipliers table{};
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col)
      table.values[row * 8 + col] =
          static_cast<float>(static_cast<double>(quantval[row * 8 + col]) * kScale[row] * kScale[col]);
  return table;
}

using Samples = std::array<std::uint8_t, 64>;  // 8 rows of 8, top row first

// talvirex_sse2_float_idct, or an adapter with its arguments.
using FloatIdct = void (*)(const float* dct_table, const short* coef_block,
                           unsigned char** output_buf, unsigned int output_col);

// Runs one routine on a copy of the block, into 8 rows at a column offset
// inside rows prefilled with a marker, so a stray write shows as a changed
// marker (returned in `strays`).
inline Samples RunFloatIdct(FloatIdct routine, const FloatMultipliers& table,
                            const std::array<short, 64>& coef, int* strays = nullptr) {
  constexpr unsigned kOffset = 5, kWidth = 24;
  constexpr std::uint8_t kMarker = 0xA5;
  std::array<std::array<std::uint8_t, kWidth>, 8> rows;
  for (auto& row : rows) row.fill(kMarker);
  std::array<unsigned char*, 8> row_pointers;
  for (int r = 0; r < 8; ++r) row_pointers[r] = rows[r].data();
  alignas(16) std::array<short, 64> block = coef;
  FloatMultipliers multipliers = table;
  routine(multipliers.values.data(), block.data(), row_pointers.data(), kOffset);
  Samples samples{};
  int stray = 0;
  for (unsigned r = 0; r < 8; ++r)
    for (unsigned c = 0; c < kWidth; ++c) {
      if (c >= kOffset && c < kOffset + 8)
        samples[r * 8 + (c - kOffset)] = rows[r][c];
      else
        stray += rows[r][c] != kMarker;
    }
  if (strays) *strays = stray;
  return samples;
}

}  // namespace talvirex::test
