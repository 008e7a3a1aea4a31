// Fuzz target: the raw pixel writer fed from a decoded source, its file
// checked against the raster row by row.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decode/jpeg_image.h"
#include "fuzz/fuzz_input.h"
#include "tool/raw_pixel_writer.h"

namespace {

int file = -1;  // in memory: writing it costs no disk

// The bytes the file must hold for row y: blue, green, red a pixel, indices
// past the palette's end as black.
std::vector<std::uint8_t> ExpectedRow(const talvirex::TBitmap& raster, std::int32_t y) {
  const std::uint8_t* row = raster.ScanLine(y);
  const std::size_t width = static_cast<std::size_t>(raster.Width());
  if (raster.PixelFormat() == talvirex::TPixelFormat::Bits24) return {row, row + 3 * width};
  std::vector<std::uint8_t> bgr(3 * width, 0);
  if (!raster.Palette()) return bgr;
  const auto& entries = raster.Palette()->Entries();
  for (std::size_t x = 0; x < width; ++x) {
    if (row[x] >= entries.size()) continue;
    bgr[3 * x] = entries[row[x]].blue;
    bgr[3 * x + 1] = entries[row[x]].green;
    bgr[3 * x + 2] = entries[row[x]].red;
  }
  return bgr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The writer's progress lines go to standard output: keep it quiet.
  const int null = open("/dev/null", O_WRONLY);
  FUZZ_CHECK(null >= 0 && dup2(null, 1) == 1);
  close(null);
  file = memfd_create("raw_pixels", 0);
  FUZZ_CHECK(file >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvirex;
  const fuzz::JpegInput input = fuzz::SplitInput(data, size);
  if (!fuzz::WithinLimits(input.jpeg, input.size)) return -1;
  try {
    TJPEGImage image(input.depth);
    image.LoadFromMemory(input.jpeg, input.size);
    TBitmap raster;
    raster.Assign(image);
    WriteRawPixelFile(raster, "/proc/self/fd/" + std::to_string(file));

    const std::size_t row_size = 3 * static_cast<std::size_t>(raster.Width());
    FUZZ_CHECK(lseek(file, 0, SEEK_END) ==
               static_cast<off_t>(row_size * static_cast<std::size_t>(raster.Height())));
    std::vector<std::uint8_t> have(row_size);
    for (std::int32_t y = 0; y < raster.Height(); ++y) {
      FUZZ_CHECK(pread(file, have.data(), row_size, static_cast<off_t>(static_cast<std::size_t>(y) * row_size)) ==
                 static_cast<ssize_t>(row_size));
      FUZZ_CHECK(have == ExpectedRow(raster, y));
    }
  } catch (const Exception&) {
    // A failure the tool reports.
  }
  return 0;
}
