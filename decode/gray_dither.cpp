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

// A step, packed in a word: the level's index in bits 24 to 31, the error
// plus kMaxError in bits 16 to 23, and in bits 0 to 15 what the next pixel in
// the row starts from, 7 × error + kBias.
constexpr std::uint32_t Pack(int index, int error) {
  return static_cast<std::uint32_t>(index) << 24 |
         static_cast<std::uint32_t>(error + kMaxError) << 16 |
         static_cast<std::uint32_t>(7 * error + kBias);
}
constexpr std::uint32_t kCarryMask = 0xFFFF;
int IndexOf(std::uint32_t step) { return static_cast<int>(step >> 24); }
int ErrorOf(std::uint32_t step) { return static_cast<int>(step >> 16 & 0xFF) - kMaxError; }

constexpr std::array<std::uint32_t, kSlots> StepTable() {
  std::array<std::uint32_t, kSlots> steps{};
  for (int slot = 0; slot < kSlots; ++slot) {
    int value = (slot >> 4) - kMaxError;
    value = value < 0 ? 0 : (value > kMax ? kMax : value);
    const int index = kIndex[static_cast<std::size_t>(value)];
    steps[static_cast<std::size_t>(slot)] = Pack(index, value - LevelValue(index));
  }
  return steps;
}
constexpr std::array<std::uint32_t, kSlots> kSteps = StepTable();

// The carry alone, loaded beside the step: the next pixel's look-up then
// waits for one load and one addition.
constexpr std::array<std::uint16_t, kSlots> CarryTable() {
  std::array<std::uint16_t, kSlots> carries{};
  for (std::size_t slot = 0; slot < carries.size(); ++slot)
    carries[slot] = static_cast<std::uint16_t>(kSteps[slot] & kCarryMask);
  return carries;
}
constexpr std::array<std::uint16_t, kSlots> kCarries = CarryTable();

// Each column's start in a row: 16 × its sample, plus its share of the row
// before's errors, Before × the error left of it, 5 × its own, After × the
// one right of it. At most 9 × kMaxError + 16 × 255: an int16 holds it.
template <int Before, int After>
void Start(const std::uint8_t* gray, const std::int16_t* error, std::int16_t* start,
           std::int32_t width) {
  if (width == 1) {
    start[0] = static_cast<std::int16_t>((gray[0] << 4) + 5 * error[0]);
    return;
  }
  start[0] = static_cast<std::int16_t>((gray[0] << 4) + 5 * error[0] + After * error[1]);
  for (std::int32_t c = 1; c + 1 < width; ++c)
    start[c] = static_cast<std::int16_t>((gray[c] << 4) + Before * error[c - 1] + 5 * error[c] +
                                         After * error[c + 1]);
  start[width - 1] = static_cast<std::int16_t>((gray[width - 1] << 4) +
                                               Before * error[width - 2] + 5 * error[width - 1]);
}

}  // namespace

std::uint8_t GrayDither::Level(int index) { return static_cast<std::uint8_t>(LevelValue(index)); }

GrayDither::GrayDither(void* room, std::int32_t width)
    : steps_(static_cast<std::uint32_t*>(room)),
      starts_(reinterpret_cast<std::int16_t*>(steps_ + width)),
      errors_(starts_ + width),
      width_(width) {
  // The first row has no row before it.
  std::memset(errors_, 0, static_cast<std::size_t>(width) * sizeof *errors_);
}

// The only serial work is each pixel's look-up, from the one before it:
// what the row before gave each column is added to its sample first, and
// the errors are taken from the steps after, in passes the compiler may
// vectorise. In the direction of travel, a pixel gives 7/16 of its error to
// the next pixel, and 3/16, 5/16 and 1/16 to the pixels below behind, below
// and below ahead: a column gets 5 of the error above it, 3 of the one after
// that and 1 of the one before (in the row before's direction), nothing
// from beyond the row's ends.
void GrayDither::Row(const std::uint8_t* gray, std::uint8_t* indices) {
  const std::uint32_t* table = kSteps.data();
  const std::uint16_t* carries = kCarries.data();
  std::int16_t* starts = starts_;
  std::uint32_t* steps = steps_;
  const std::int32_t width = width_;
  // The row before went the other way.
  if (right_to_left_)
    Start<1, 3>(gray, errors_, starts, width);
  else
    Start<3, 1>(gray, errors_, starts, width);
  std::size_t carried = kBias;  // as wide as an address: no extension between look-ups
  // Unrolled: the loop's own counting would be most of the instructions.
  if (!right_to_left_) {
#pragma GCC unroll 4
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t slot = carried + static_cast<std::size_t>(starts[x]);
      steps[x] = table[slot];
      carried = carries[slot];
    }
  } else {
#pragma GCC unroll 4
    for (std::int32_t x = width - 1; x >= 0; --x) {
      const std::size_t slot = carried + static_cast<std::size_t>(starts[x]);
      steps[x] = table[slot];
      carried = carries[slot];
    }
  }
  std::int16_t* errors = errors_;
  for (std::int32_t x = 0; x < width; ++x) {
    indices[x] = static_cast<std::uint8_t>(IndexOf(steps[x]));
    errors[x] = static_cast<std::int16_t>(ErrorOf(steps[x]));
  }
  right_to_left_ = !right_to_left_;
}

}  // namespace talvirex
