// An indexed row as the raw pixel file holds it: each palette index as the
// blue, green, red triple it stands for.
#pragma once

#include <array>
#include <cstdint>

#include "decode/bitmap.h"

namespace talvirex {

using Triple = std::array<std::uint8_t, 3>;
using PaletteTriples = std::array<Triple, 256>;

// Indices past the palette's end read as black.
PaletteTriples TriplesOf(const TPalette& palette);

// Writes width triples to out, one for each index of row.
void ExpandIndexedRow(const std::uint8_t* row, std::int32_t width, const PaletteTriples& triples,
                      std::uint8_t* out);

}  // namespace talvirex
