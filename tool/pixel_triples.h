// An indexed row as the raw pixel file holds it: each palette index as the
// blue, green, red triple it stands for.
#pragma once

#include <array>
#include <cstdint>

#include "decode/bitmap.h"

namespace talvirex {

// Each index's blue, green, red in the first three bytes of a 4-byte word
// (in memory order, whatever the byte order), so that a pixel is one load and
// one store.
struct PaletteTriples {
  std::array<std::uint32_t, 256> words{};
};

// Indices past the palette's end read as black.
PaletteTriples TriplesOf(const TPalette& palette);

// Writes width triples to out, one for each index of row.
void ExpandIndexedRow(const std::uint8_t* row, std::int32_t width, const PaletteTriples& triples,
                      std::uint8_t* out);

}  // namespace talvirex
