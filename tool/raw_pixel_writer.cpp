// Writing the raw pixel file.
#include "tool/raw_pixel_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "os/os.h"
#include "tool/console.h"
#include "tool/in_out_error.h"

namespace talvirex {
namespace {

using Triple = std::array<std::uint8_t, 3>;

// Each palette index as the blue, green, red triple it stands for; indices
// past the palette's end read as black.
std::array<Triple, 256> PaletteTriples(const TBitmap& raster) {
  std::array<Triple, 256> triples{};
  if (const auto& palette = raster.Palette()) {
    const auto& entries = palette->Entries();
    for (std::size_t i = 0; i < entries.size() && i < triples.size(); ++i)
      triples[i] = {entries[i].blue, entries[i].green, entries[i].red};
  }
  return triples;
}

void FailWithLastError() {
  SetInOutResult(os::LastError());
}

}  // namespace

std::string OutputFileName(const std::string& source, const std::string& destination) {
  return source == destination ? destination + "_" : destination;
}

void WriteRawPixelFile(const TBitmap& raster, const std::string& output_name) {
  os::UniqueHandle file(os::CreateFileAlways(output_name));
  if (!file.Valid()) FailWithLastError();
  CheckIO();

  const bool indexed = raster.PixelFormat() == TPixelFormat::Indexed8;
  const auto triples = indexed ? PaletteTriples(raster) : std::array<Triple, 256>{};
  std::vector<std::uint8_t> expanded;

  const std::int32_t height = raster.Height();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = raster.ScanLine(y);
    const std::int32_t width = raster.Width();
    const std::size_t size = 3 * static_cast<std::size_t>(width > 0 ? width : 0);
    if (indexed) {
      // An indexed row holds one byte a pixel: the file wants its colours.
      expanded.resize(size);
      for (std::int32_t x = 0; x < width; ++x)
        std::copy(triples[row[x]].begin(), triples[row[x]].end(), &expanded[3 * x]);
      row = expanded.data();
    }
    // The whole row in one write: the file still holds exactly the bytes
    // written before a failure.
    if (size > 0) {
      std::size_t written = 0;
      if (!os::WriteFile(file.Get(), row, size, &written))
        FailWithLastError();
      else if (written < size)
        SetInOutResult(kShortWrite);
      CheckIO();
    }

    Output.Write(std::string_view("Line "));
    Output.Write(y);
    Output.Write('\r');
    Output.FlushIfConsole();
    CheckIO();
  }

  if (!file.Close()) FailWithLastError();
  CheckIO();
}

}  // namespace talvirex
