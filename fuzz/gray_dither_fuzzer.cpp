// Fuzz target: a grayscale source dithered by the tool (its plain gray decode,
// then its own dither) gives libjpeg's own one-pass quantizer's indices and
// palette (libjpeg's decode with quantize_colors, 236 colours,
// Floyd-Steinberg), and so does its decode in strips, into a raster and
// through a sink. The first byte picks the output depth (odd: 8 bits) and the
// number of threads for the strips (2 to 8); the rest is the JPEG source.
// Sources of other colour spaces are decoded and left there.
#include <array>
#include <vector>

#include "decode/jpeg_image.h"
#include "fuzz/fuzz_input.h"
#include "libjpeg_probe.h"
#include "tests/memory_row_sink.h"
#include "tests/raster_pixels.h"

namespace {

using namespace talvirex;

std::vector<std::array<std::uint8_t, 3>> Colours(const TPalette& palette) {
  std::vector<std::array<std::uint8_t, 3>> colours;
  if (palette)
    for (const os::PaletteEntry& entry : palette->Entries())
      colours.push_back({entry.red, entry.green, entry.blue});
  return colours;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const fuzz::JpegInput input = fuzz::SplitInput(data, size);
  const int threads = 2 + (data[0] >> 1) % 7;
  if (!fuzz::WithinLimits(input.jpeg, input.size)) return -1;  // kept out of the corpus
  const std::vector<std::uint8_t> jpeg(input.jpeg, input.jpeg + input.size);
  try {
    TJPEGImage whole(input.depth);
    whole.LoadFromMemory(jpeg.data(), jpeg.size());
    const TBitmap& raster = whole.Decode(StripRequest{});
    if (raster.PixelFormat() != TPixelFormat::Indexed8) return 0;

    test::LibjpegOptions options;
    options.quantize = true;
    options.colors = 236;
    options.dither = JDITHER_FS;
    const test::LibjpegResult want = test::DecodeWithLibjpeg(jpeg, options);
    // The 8-bit path's colour sources keep the library's own (two-pass)
    // quantizer; a quantized decode has one output component whatever the
    // source's colours, so the colour space tells them apart.
    if (want.out_color_space != JCS_GRAYSCALE) return 0;
    FUZZ_CHECK(want.decoded);
    FUZZ_CHECK(test::RasterPixels(raster) == want.samples);
    FUZZ_CHECK(Colours(raster.Palette()) == want.colormap);

    StripRequest request;
    request.threads = threads;
    TJPEGImage strips(input.depth);
    strips.LoadFromMemory(jpeg.data(), jpeg.size());
    FUZZ_CHECK(test::RasterPixels(strips.Decode(request)) == want.samples);

    TJPEGImage streamed(input.depth);
    streamed.LoadFromMemory(jpeg.data(), jpeg.size());
    test::MemoryRowSink sink;
    FUZZ_CHECK(streamed.DecodeInto(sink, request));
    FUZZ_CHECK(sink.EveryRowOnce());
    FUZZ_CHECK(sink.pixels == want.samples);
  } catch (const Exception&) {
    // A failure (EJPEG, memory for the raster): the tool reports it. The
    // strip fuzzer holds the strips' failures to the whole decode's.
  }
  return 0;
}
