// Fuzz target: a source decoded whole and decoded in strips on worker threads
// gives the same raster, or the same failure, and so do the strips' rows handed
// to a sink in batches, as they go to the output file. The first byte picks the
// number of threads (2 to 8); the rest is the JPEG source, decoded at 24 bits,
// where strips are used. The pre-scan of a restart-free source finds the same
// rows in that many small shares as in one.
#include <cstring>

#include "decode/decoder_settings.h"
#include "decode/jpeg_guard.h"
#include "decode/jpeg_image.h"
#include "decode/memory_source.h"
#include "decode/prescanned_scan.h"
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

struct Prescan {
  const std::uint8_t* jpeg;
  std::size_t size;
  int threads;
  std::size_t share;
  int rows_needed;
  PrescannedScan scan;
  bool found = false;
};

void PrescanStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<Prescan*>(context);
  AttachMemorySource(cinfo, job->jpeg, job->size);
  jpeg_read_header(cinfo, TRUE);
  ApplyDecoderSettings(cinfo, false);
  if (jpeg_has_multiple_scans(cinfo)) return;
  jpeg_start_decompress(cinfo);
  job->found = PrescanSource(cinfo, job->jpeg, job->size, job->threads, job->rows_needed, job->scan, job->share);
}

// The rows of a that b has too (all of them, and the end, where as many).
bool SameStarts(const ScanStarts& a, const ScanStarts& b) {
  if (a.rows.size() < b.rows.size()) return false;
  if (a.rows.size() == b.rows.size() && a.end_bit != b.end_bit) return false;
  for (std::size_t r = 0; r < b.rows.size(); ++r)
    if (a.rows[r].bit != b.rows[r].bit || std::memcmp(a.rows[r].dc, b.rows[r].dc, sizeof a.rows[r].dc) != 0)
      return false;
  return true;
}

void CheckPrescanShares(const std::uint8_t* jpeg, std::size_t size, int threads) {
  Prescan whole{jpeg, size, 1, kMinShareBytes, 0, {}};
  Prescan shares{jpeg, size, threads, 32, 0, {}};
  try {
    Decompressor one, several;
    one.Run(PrescanStep, &whole);
    several.Run(PrescanStep, &shares);
  } catch (const EJPEG&) {
    return;  // no started decompressor: nothing to pre-scan
  }
  FUZZ_CHECK(whole.found == shares.found);
  if (!whole.found) return;
  FUZZ_CHECK(SameStarts(whole.scan.starts, shares.scan.starts));
  // The first rows only: where found, the same. Its end, found from the
  // data's last bytes, may lie in the padding, or past bytes the source has
  // after its last MCU (which a strip then hands the decoder as they are),
  // but never before the padding.
  Prescan part{jpeg, size, threads, 32, static_cast<int>(whole.scan.starts.rows.size() / 2), {}};
  if (part.rows_needed < 1) return;
  Decompressor third;
  third.Run(PrescanStep, &part);
  if (!part.found) return;
  ScanStarts known = whole.scan.starts;
  if (part.scan.starts.rows.size() < known.rows.size()) {
    const std::uint64_t have = part.scan.starts.end_bit, want = known.end_bit;
    FUZZ_CHECK(have + 8 > want);
    known.rows.resize(part.scan.starts.rows.size());
    known.end_bit = have;
  }
  FUZZ_CHECK(SameStarts(known, part.scan.starts));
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
    if (whole.raster && whole.raster->PixelFormat() == TPixelFormat::Bits24)
      CheckPrescanShares(jpeg, jpeg_size, threads);
    test::MemoryRowSink sink;
    FUZZ_CHECK(DecodeIntoSink(jpeg, jpeg_size, threads, sink) == whole.code);
    if (whole.raster && whole.raster->PixelFormat() == TPixelFormat::Bits24)
      FUZZ_CHECK(SameRows(*whole.raster, sink));
  } catch (const Exception&) {
    // A failure of another class (memory for the raster): the tool reports it.
  }
  return 0;
}
