// Writing the raw pixel file.
#include "tool/raw_pixel_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "os/os.h"
#include "tool/console.h"
#include "tool/in_out_error.h"
#include "tool/row_writer.h"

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

// The output file as the row writer sees it: the system's own writes.
class SystemFile : public FileSink {
 public:
  explicit SystemFile(os::Handle handle) : handle_(handle) {}
  bool Write(const std::uint8_t* data, std::size_t size, std::size_t* written,
             std::int32_t* error) override {
    if (os::WriteFile(handle_, data, size, written)) return true;
    *error = os::LastError();
    return false;
  }

 private:
  os::Handle handle_;
};

}  // namespace

std::string OutputFileName(const std::string& source, const std::string& destination,
                           const std::optional<os::FileIdentity>& source_file) {
  // A race remains: the name is looked up here and created a moment later, so
  // another process that puts a link to the source at the name in between
  // still has it emptied. Only the user's own names are guarded against.
  // The name with "_" is looked up too: it may be the source as well (a hard
  // link photo.jpg_ to photo.jpg), and then gets another "_".
  std::string name = destination;
  while (name == source || (source_file && os::NamesFile(name, *source_file))) name += "_";
  return name;
}

void WriteRawPixelFile(const TBitmap& raster, const std::string& output_name) {
  os::UniqueHandle file(os::CreateFileAlways(output_name));
  if (!file.Valid()) FailWithLastError();
  CheckIO();

  const bool indexed = raster.PixelFormat() == TPixelFormat::Indexed8;
  const auto triples = indexed ? PaletteTriples(raster) : std::array<Triple, 256>{};
  std::vector<std::uint8_t> expanded;
  SystemFile sink(file.Get());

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
    if (size > 0) {
      if (const std::int32_t code = WriteRow(sink, row, size)) SetInOutResult(code);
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
