// The size of a block of memory, worked out in 64 bits and checked against
// what this system can address. On a 32-bit system a size past 4 GiB would
// otherwise wrap to a small one, and the writes meant for the whole block run
// past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace talvirex::os {

// count × each bytes, rounded up to whole units (a power of two); nothing
// where that passes the largest size this system's blocks can have.
constexpr std::optional<std::size_t> BlockSize(std::uint64_t count, std::uint64_t each = 1,
                                               std::uint64_t unit = 1) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::size_t>::max();
  if (each != 0 && count > kLargest / each) return std::nullopt;
  const std::uint64_t bytes = count * each;
  if (bytes > kLargest - (unit - 1)) return std::nullopt;
  return static_cast<std::size_t>((bytes + unit - 1) & ~(unit - 1));
}

}  // namespace talvirex::os
