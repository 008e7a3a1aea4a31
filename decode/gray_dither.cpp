// The one-pass Floyd-Steinberg dither to 236 grays.
#include "decode/gray_dither.h"

#include <array>
#include <cstring>

namespace talvirex {
namespace {

constexpr int kMax = 255;
constexpr int kTop = GrayDither::kLevels - 1;

// Level j of n + 1 evenly spaced ones, 0 and 255 included, rounded half up.
constexpr int LevelValue(int j) { return (j * kMax + kTop / 2) / kTop; }
// The largest sample that maps to level j: breakpoints lie halfway between.
constexpr int LargestInput(int j) { return ((2 * j + 1) * kMax + kTop) / (2 * kTop); }

constexpr std::array<int, kMax + 1> IndexTable() {
  std::array<int, kMax + 1> index{};
  int level = 0;
  int largest = LargestInput(0);
  for (int v = 0; v <= kMax; ++v) {
    while (v > largest) largest = LargestInput(++level);
    index[static_cast<std::size_t>(v)] = level;
  }
  return index;
}
constexpr std::array<int, kMax + 1> kIndex = IndexTable();

// The largest error a pixel can leave: the farthest a sample lies from its level.
constexpr int MaxError() {
  int most = 0;
  for (int v = 0; v <= kMax; ++v) {
    const int error = v - LevelValue(kIndex[static_cast<std::size_t>(v)]);
    most = error > most ? error : (-error > most ? -error : most);
  }
  return most;
}
constexpr int kMaxError = MaxError();

// The error a pixel carries on, in sixteenths, is 7 of its own to the next
// pixel plus, from the row before, 1 + 5 + 3 of three pixels' errors: at most
// 16 × kMaxError either way, so that after rounding (floor((sum + 8) / 16))
// sample + correction lies within [-kMaxError, 255 + kMaxError]. The table is
// indexed by the sum itself, biased to be positive, plus 16 × the sample: one
// look-up then does the rounding, the range limiting (to 0..255), the level
// and the error, and the only work between one pixel's look-up and the next
// is an addition.
constexpr int kBias = 8 + 16 * kMaxError;
constexpr int kSlots = 16 * (kMax + 2 * kMaxError) + kBias + 1;

struct Step {
  std::int16_t carry;  // 7 × error + kBias: what the next pixel in the row starts from
  std::int8_t error;
  std::uint8_t index;
};

constexpr std::array<Step, kSlots> StepTable() {
  std::array<Step, kSlots> steps{};
  for (int slot = 0; slot < kSlots; ++slot) {
    int value = (slot >> 4) - kMaxError;
    value = value < 0 ? 0 : (value > kMax ? kMax : value);
    const int index = kIndex[static_cast<std::size_t>(value)];
    const int error = value - LevelValue(index);
    steps[static_cast<std::size_t>(slot)] = {static_cast<std::int16_t>(7 * error + kBias),
                                             static_cast<std::int8_t>(error),
                                             static_cast<std::uint8_t>(index)};
  }
  return steps;
}
constexpr std::array<Step, kSlots> kSteps = StepTable();

}  // namespace

std::uint8_t GrayDither::Level(int index) { return static_cast<std::uint8_t>(LevelValue(index)); }

GrayDither::GrayDither(int* errors, std::int32_t width) : errors_(errors), width_(width) {
  std::memset(errors_, 0, ErrorSlots(width) * sizeof(int));
}

// errors_[k] holds what the next row gets at column k - 1; the slots before
// the first column and after the last take what falls off the row's ends.
void GrayDither::Row(const std::uint8_t* gray, std::uint8_t* indices) {
  const Step* steps = kSteps.data();
  // In sixteenths: what the pixel before carries to this one (7 × its
  // error, biased by kBias), and what the next row has so far at this pixel's column (1 × the
  // error of the pixel before) and at the column before (1 + 5 of the two
  // before, to which this pixel adds 3 and which is then complete).
  std::ptrdiff_t carried = kBias;  // as wide as an address: no extension between look-ups
  int below_this = 0;
  int below_prev = 0;
  int* errors = errors_;
  const std::int32_t width = width_;
  if (!right_to_left_) {
    for (std::int32_t x = 0; x < width; ++x) {
      const Step step = steps[carried + (errors[x + 1] + (gray[x] << 4))];
      indices[x] = step.index;
      errors[x] = below_prev + 3 * step.error;
      below_prev = below_this + 5 * step.error;
      below_this = step.error;
      carried = step.carry;
    }
    errors[width] = below_prev;
  } else {
    for (std::int32_t x = width - 1; x >= 0; --x) {
      const Step step = steps[carried + (errors[x + 1] + (gray[x] << 4))];
      indices[x] = step.index;
      errors[x + 2] = below_prev + 3 * step.error;
      below_prev = below_this + 5 * step.error;
      below_this = step.error;
      carried = step.carry;
    }
    errors[1] = below_prev;
  }
  right_to_left_ = !right_to_left_;
}

}  // namespace talvirex
