// Gray samples to the 236 evenly spaced grays of the 8-bit palette, with the
// Floyd-Steinberg dithering of libjpeg's one-pass quantizer, byte for byte:
// its levels and their breakpoints, its rounding of the carried error, its
// range limiting and its serpentine order (the first row left to right).
// Done apart from the library, so that the decode before it may run in strips.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvirex {

class GrayDither {
 public:
  static constexpr int kLevels = 236;
  // The gray that index stands for (0 to kLevels - 1).
  static std::uint8_t Level(int index);

  GrayDither() = default;
  // For rows of width samples, with errors: ErrorSlots(width) ints of room
  // for the error carried to the next row, the dither's only state beside
  // the row's direction. Nothing to free: the caller owns the room.
  GrayDither(int* errors, std::int32_t width);
  static std::size_t ErrorSlots(std::int32_t width) {
    return static_cast<std::size_t>(width) + 2;
  }

  // Dithers the next row in turn: gray samples to palette indices. gray and
  // indices may be the same row.
  void Row(const std::uint8_t* gray, std::uint8_t* indices);

 private:
  int* errors_ = nullptr;
  std::int32_t width_ = 0;
  bool right_to_left_ = false;
};

}  // namespace talvirex
