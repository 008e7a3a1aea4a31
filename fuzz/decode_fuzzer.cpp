// Fuzz target: a source loaded from memory and decoded, as the tool does.
#include "decode/jpeg_image.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvirex;
  const fuzz::JpegInput input = fuzz::SplitInput(data, size);
  if (!fuzz::WithinLimits(input.jpeg, input.size)) return -1;  // kept out of the corpus
  try {
    TJPEGImage image(input.depth);
    image.LoadFromMemory(input.jpeg, input.size);
    const TBitmap& raster = image.Decode();
    FUZZ_CHECK(raster.Width() > 0 && raster.Height() > 0);
    FUZZ_CHECK(raster.PixelFormat() != TPixelFormat::None);
  } catch (const Exception&) {
    // A failure the tool reports; anything else escapes and is a finding.
  }
  return 0;
}
