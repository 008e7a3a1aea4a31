// Fuzz target: a source decoded whole and decoded in strips on worker threads
// gives the same raster, or the same failure, and so do the strips' rows handed
// to a sink in batches, as they go to the output file. The first byte picks the
// number of threads (2 to 8); the rest is the JPEG source, decoded at 24 bits,
// where strips are used.
#include <cstring>

#include "decode/jpeg_image.h"
#include "fuzz/fuzz_input.h"
#include "tests/memory_row_sink.h"

namespace {

using namespace talvirex;

struct Outcome {
  int code = 0;  // the EJPEG code; 0 when the decode succeeded
  const TBitmap* raster = nullptr;
};

Outcome DecodeWith(TJPEGImage& image, const std::uint8_t* jpeg, std::size_t size, int threads) {
  Outcome outcome;
  try {
    image.LoadFromMemory(jpeg, size);
    StripRequest request;
    request.threads = threads;
    outcome.raster = &image.Decode(request);
  } catch (const EJPEG& failure) {
    outcome.code = failure.Code();
  }
  return outcome;
}

// The strips' rows through a sink: the EJPEG code, or 0 with the rows in sink.
int DecodeIntoSink(const std::uint8_t* jpeg, std::size_t size, int threads,
                   test::MemoryRowSink& sink) {
  TJPEGImage image(OutputDepth::Bits24);
  try {
    image.LoadFromMemory(jpeg, size);
    StripRequest request;
    request.threads = threads;
    FUZZ_CHECK(image.DecodeInto(sink, request));
  } catch (const EJPEG& failure) {
    return failure.Code();
  }
  return 0;
}

bool SameRows(const TBitmap& raster, const test::MemoryRowSink& sink) {
  if (raster.Width() != sink.width || raster.Height() != sink.height) return false;
  const std::size_t bytes = static_cast<std::size_t>(raster.Width()) * 3;
  for (std::int32_t y = 0; y < raster.Height(); ++y)
    if (std::memcmp(raster.ScanLine(y), sink.pixels.data() + y * bytes, bytes) != 0) return false;
  return true;
}

bool SameRows(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  const std::size_t bytes = static_cast<std::size_t>(a.Width()) * 3;
  for (std::int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), bytes) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const int threads = 2 + data[0] % 7;
  const std::uint8_t* jpeg = data + 1;
  const std::size_t jpeg_size = size - 1;
  if (!fuzz::WithinLimits(jpeg, jpeg_size)) return -1;  // kept out of the corpus
  try {
    TJPEGImage whole_image(OutputDepth::Bits24), strip_image(OutputDepth::Bits24);
    const Outcome whole = DecodeWith(whole_image, jpeg, jpeg_size, 1);
    const Outcome strips = DecodeWith(strip_image, jpeg, jpeg_size, threads);
    FUZZ_CHECK(whole.code == strips.code);
    FUZZ_CHECK((whole.raster == nullptr) == (strips.raster == nullptr));
    if (whole.raster && whole.raster->PixelFormat() == TPixelFormat::Bits24)
      FUZZ_CHECK(SameRows(*whole.raster, *strips.raster));
    test::MemoryRowSink sink;
    FUZZ_CHECK(DecodeIntoSink(jpeg, jpeg_size, threads, sink) == whole.code);
    if (whole.raster && whole.raster->PixelFormat() == TPixelFormat::Bits24)
      FUZZ_CHECK(SameRows(*whole.raster, sink));
  } catch (const Exception&) {
    // A failure of another class (memory for the raster): the tool reports it.
  }
  return 0;
}
