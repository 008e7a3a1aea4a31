// Palette indices to pixel triples.
#include "tool/pixel_triples.h"

#include <cstring>

namespace talvirex {

PaletteTriples TriplesOf(const TPalette& palette) {
  PaletteTriples triples{};
  if (palette) {
    const auto& entries = palette->Entries();
    for (std::size_t i = 0; i < entries.size() && i < triples.words.size(); ++i) {
      const std::uint8_t bytes[4] = {entries[i].blue, entries[i].green, entries[i].red, 0};
      std::memcpy(&triples.words[i], bytes, sizeof bytes);
    }
  }
  return triples;
}

void ExpandIndexedRow(const std::uint8_t* row, std::int32_t width, const PaletteTriples& triples,
                      std::uint8_t* out) {
  if (width <= 0) return;
  const std::uint32_t* words = triples.words.data();
  // Four bytes a pixel, the fourth overwritten by the next pixel's first;
  // the last pixel writes its three alone, so nothing lands past the row.
  const std::int32_t last = width - 1;
  std::int32_t x = 0;
  for (; x + 8 <= last; x += 8, out += 24)
    for (int i = 0; i < 8; ++i) std::memcpy(out + 3 * i, &words[row[x + i]], 4);
  for (; x < last; ++x, out += 3) std::memcpy(out, &words[row[x]], 4);
  std::memcpy(out, &words[row[last]], 3);
}

}  // namespace talvirex
