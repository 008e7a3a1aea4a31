// Windows screen: its colour depth, and palettes as system objects.
#include "os/os.h"

#include "os/win32/system_headers.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace talvirex::os {

// Reads the display's colour depth through a borrowed screen device context, and turns a list of
// colours into a GDI palette owned by one SystemPalette object. The constructor keeps the entries
// beside the handle and records whether the system made the palette, so a failed creation shows in
// valid_ instead of as an exception.
int ScreenColorDepth() {
  const HDC screen = ::GetDC(nullptr);
  const int depth = ::GetDeviceCaps(screen, BITSPIXEL) * ::GetDeviceCaps(screen, PLANES);
  ::ReleaseDC(nullptr, screen);
  return depth;
}

SystemPalette::SystemPalette(std::vector<PaletteEntry> entries) : entries_(std::move(entries)) {
  // LOGPALETTE ends in a one-entry array that really holds them all.
  const std::size_t count = entries_.size();
  // Whole 32-bit words keep the structure aligned. Two entries take 4 + 2 * 4 = 12 bytes, so (12 +
  // 3) / 4 = 3 words.
  std::vector<std::uint32_t> storage(
      (offsetof(LOGPALETTE, palPalEntry) + (count ? count : 1) * sizeof(PALETTEENTRY) + 3) / 4);
  auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<WORD>(count);
  PALETTEENTRY* out = logical->palPalEntry;
  for (std::size_t i = 0; i < count; ++i)
    out[i] = {entries_[i].red, entries_[i].green, entries_[i].blue, 0};
  const HPALETTE palette = ::CreatePalette(logical);
  object_ = reinterpret_cast<std::intptr_t>(palette);
  valid_ = palette != nullptr;
}

SystemPalette::~SystemPalette() {
  if (object_) ::DeleteObject(reinterpret_cast<HPALETTE>(object_));
}

}  // namespace talvirex::os
