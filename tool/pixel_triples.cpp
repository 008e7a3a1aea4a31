// Palette indices to pixel triples.
#include "tool/pixel_triples.h"

#include <algorithm>

namespace talvirex {

PaletteTriples TriplesOf(const TPalette& palette) {
  // Zeroed first, so a null palette, or the entries past the end of a short one, give black.
  PaletteTriples triples{};
  if (palette) {
    const auto& entries = palette->Entries();
    for (std::size_t i = 0; i < entries.size() && i < triples.size(); ++i)
      triples[i] = {entries[i].blue, entries[i].green, entries[i].red};
  }
  return triples;
}

void ExpandIndexedRow(const std::uint8_t* row, std::int32_t width, const PaletteTriples& triples,
                      std::uint8_t* out) {
  // A byte index can't pass the table's 256 entries; out must have room for 3 * width bytes.
  for (std::int32_t x = 0; x < width; ++x, out += 3)
    std::copy(triples[row[x]].begin(), triples[row[x]].end(), out);
}

}  // namespace talvirex
