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
  // For rows of width samples, in room: RoomBytes(width) bytes, aligned as
  // for any scalar, for the last row's errors (the dither's only state
  // beside the row's direction) and the work on the row at hand.
  // Nothing to free: the caller owns the room.
  GrayDither(void* room, std::int32_t width);
  static std::size_t RoomBytes(std::int32_t width) { return 8 * static_cast<std::size_t>(width); }

  // Dithers the next row in turn: gray samples to palette indices. gray and
  // indices may be the same row.
  void Row(const std::uint8_t* gray, std::uint8_t* indices);

 private:
  std::uint32_t* steps_ = nullptr;  // each pixel's step in the row at hand
  std::int16_t* starts_ = nullptr;  // each pixel's sum before its look-up
  std::int16_t* errors_ = nullptr;  // the last row's errors, each pixel's own
  std::int32_t width_ = 0;
  bool right_to_left_ = false;
};

}  // namespace talvirex
