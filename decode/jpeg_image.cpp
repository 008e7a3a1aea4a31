// Loading a JPEG source and decoding it with libjpeg under fixed settings.
#include "decode/jpeg_image.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "decode/jpeg_guard.h"
#include "decode/decoder_settings.h"
#include "decode/gray_dither.h"
#include "decode/gray_strips.h"
#include "decode/memory_source.h"
#include "decode/prescanned_scan.h"
#include "decode/raster_sink.h"
#include "decode/restart_map.h"
#include "decode/row_batch.h"
#include "decode/strip_decode.h"
#include "decode/source_reader.h"
#include "os/os.h"

namespace talvirex {
namespace {

static_assert(JPEG_LIB_VERSION == 62, "the tool reports libjpeg's codes as in API version 62");
static_assert(JERR_CONVERSION_NOTIMPL == 27, "libjpeg's codes must be numbered as in version 62");

void ReadHeaderStep(j_decompress_ptr cinfo, void* stream) {
  AttachMemorySource(cinfo, *static_cast<TMemoryStream*>(stream));
  jpeg_read_header(cinfo, TRUE);
}

struct DecodeJob {
  TMemoryStream* stream;
  RowSink* sink;
  OutputDepth depth;
  bool four_components = false;
  bool indexed = false;
  // A grayscale source on the palette: decoded to plain gray, dithered here.
  bool gray = false;
  GrayDither dither{};
  RowBatch batch{};
  bool refused = false;  // the sink took no more rows
};

TPalette MakePalette(j_decompress_ptr cinfo, bool gray) {
  std::vector<os::PaletteEntry> entries(
      gray ? GrayDither::kLevels : static_cast<std::size_t>(cinfo->actual_number_of_colors));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (gray) {
      entries[i].red = entries[i].green = entries[i].blue =
          GrayDither::Level(static_cast<int>(i));
      continue;
    }
    entries[i].red = cinfo->colormap[0][i];
    entries[i].green = cinfo->colormap[1][i];
    entries[i].blue = cinfo->colormap[2][i];
  }
  auto palette = std::make_shared<const os::SystemPalette>(std::move(entries));
  if (!palette->Valid()) Raise<EOutOfResources>("Out of system resources");
  return palette;
}

void GiveSinkPalette(RowSink* sink, j_decompress_ptr cinfo, bool gray) {
  sink->SetPalette(MakePalette(cinfo, gray));
}

std::uint8_t Scale(unsigned a, unsigned b) {
  return static_cast<std::uint8_t>((a * b + 127) / 255);
}

// Four-component rows to blue, green, red. Adobe's files store the inks
// inverted (255 is no ink); other CMYK files store them as they are.
void CmykToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    bgr[0] = Scale(y, k);
    bgr[1] = Scale(m, k);
    bgr[2] = Scale(c, k);
  }
}

// The decode up to its first row: headers, settings, the sink's format and
// size. libjpeg may leave it by a long jump: no locals with destructors here.
void PrepareStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<DecodeJob*>(context);
  AttachMemorySource(cinfo, *job->stream);
  jpeg_read_header(cinfo, TRUE);

  job->four_components = cinfo->out_color_space == JCS_CMYK;
  if (cinfo->out_color_space == JCS_UNKNOWN) ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  // Four-component sources have no colormap of red, green and blue: they are
  // converted to 24-bit whatever the output depth.
  job->indexed = !job->four_components && (job->depth == OutputDepth::Bits8 ||
                                           cinfo->out_color_space == JCS_GRAYSCALE);
  // Grayscale needs no colormap from the library: its dither runs here,
  // after the decode, which may then run in strips.
  job->gray = job->indexed && cinfo->out_color_space == JCS_GRAYSCALE;
  ApplyDecoderSettings(cinfo, job->indexed && !job->gray);

  jpeg_start_decompress(cinfo);
  if (job->gray) {
    // From the library's pool, so that a refusal fails as its own tables' would.
    void* room = (*cinfo->mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
        GrayDither::RoomBytes(static_cast<std::int32_t>(cinfo->output_width)));
    job->dither = GrayDither(room, static_cast<std::int32_t>(cinfo->output_width));
  }
  job->sink->Begin(job->indexed ? TPixelFormat::Indexed8 : TPixelFormat::Bits24,
                   static_cast<std::int32_t>(cinfo->output_width),
                   static_cast<std::int32_t>(cinfo->output_height));
  // Setting the palette may move a raster's storage: rows are asked for after it.
  if (job->indexed) GiveSinkPalette(job->sink, cinfo, job->gray);
}

// Makes the way to the sink for a prepared decode; false when there is no
// memory for it, which the sink's refusal stands for (the caller then takes
// the road that needs no buffer).
bool OpenBatch(j_decompress_ptr cinfo, DecodeJob& job) {
  const std::size_t row_bytes =
      static_cast<std::size_t>(cinfo->output_width) * (job.indexed ? 1 : 3);
  if (job.batch.Open(*job.sink, row_bytes, 0)) return true;
  job.refused = true;
  return false;
}

// Every row, then the rest of the source; stops where the sink refuses rows.
void RowsStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<DecodeJob*>(context);
  RowBatch& batch = job->batch;
  if (job->four_components) {
    JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                   JPOOL_IMAGE, cinfo->output_width * 4, 1);
    const bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < cinfo->output_height) {
      const auto y = static_cast<int>(cinfo->output_scanline);
      jpeg_read_scanlines(cinfo, buffer, 1);
      CmykToBgr(buffer[0], batch.Row(y), cinfo->output_width, inverted);
      if (!batch.Decoded(y)) {
        job->refused = true;
        return;
      }
    }
  } else {
    while (cinfo->output_scanline < cinfo->output_height) {
      const auto y = static_cast<int>(cinfo->output_scanline);
      JSAMPROW row = batch.Row(y);
      jpeg_read_scanlines(cinfo, &row, 1);
      if (job->gray) job->dither.Row(row, row);
      if (!batch.Decoded(y)) {
        job->refused = true;
        return;
      }
    }
  }
  if (!batch.Finish()) {
    job->refused = true;
    return;
  }
  jpeg_finish_decompress(cinfo);
}

// The whole decode on this thread.
void DecodeWhole(DecodeJob& job) {
  Decompressor decompressor;
  decompressor.Run(PrepareStep, &job);
  if (OpenBatch(decompressor.Get(), job)) decompressor.Run(RowsStep, &job);
}

// Strips pay only for a source whose rows all come from one scan (one of
// several scans is decoded whole inside jpeg_start_decompress), on the 24-bit
// path or for grayscale, whose dither runs after the plain gray decode: the
// 8-bit path's colour quantizer carries its error from row to row inside the
// library.
bool StripsPossible(j_decompress_ptr cinfo, const DecodeJob& job) {
  if (jpeg_has_multiple_scans(cinfo) || cinfo->comps_in_scan != cinfo->num_components)
    return false;
  if (job.gray) return cinfo->output_components == 1;
  return !job.indexed && !job.four_components && cinfo->out_color_space == JCS_EXT_BGR &&
         cinfo->output_components == 3;
}

// Gray rows a strip decodes before the dither can take them wait in memory
// when the sink has no room of its own for them: at most this much, so that
// with the source, the library's buffers and the rows in flight the peak
// stays within the source's size, 16 MiB and 4 MiB for each further thread.
constexpr std::size_t kGrayBacklogBase = std::size_t{10} << 20;
constexpr std::size_t kGrayBacklogPerThread = std::size_t{4} << 20;

SourceShape ShapeOf(j_decompress_ptr cinfo, std::size_t source_bytes) {
  SourceShape shape;
  shape.width = static_cast<int>(cinfo->output_width);
  shape.height = static_cast<int>(cinfo->output_height);
  shape.imcu_height = cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size;
  shape.mcus_per_row = static_cast<int>(cinfo->MCUs_per_row);
  shape.restart_interval = cinfo->restart_interval;
  shape.source_bytes = source_bytes;
  return shape;
}

// The restart markers a whole scan holds: one after every interval but the last.
std::size_t ExpectedMarkers(j_decompress_ptr cinfo) {
  if (cinfo->restart_interval == 0) return 0;
  const std::size_t mcus =
      static_cast<std::size_t>(cinfo->MCUs_per_row) * cinfo->MCU_rows_in_scan;
  return (mcus + cinfo->restart_interval - 1) / cinfo->restart_interval - 1;
}

// Decodes in strips where the plan finds more than one; otherwise, and when
// strips are not possible, decodes alone as ever. False when the strips' rows
// can't be trusted (see DecodeStrips); a refusal of the sink is noted in the
// job.
bool DecodeOnCores(DecodeJob& job, const StripRequest& request, int& strip_count) {
  Decompressor decompressor;
  decompressor.Run(PrepareStep, &job);
  j_decompress_ptr cinfo = decompressor.Get();
  std::vector<int> starts{0};
  // A warning already (in the headers) would recur in every strip.
  if (StripsPossible(cinfo, job) && decompressor.Warnings() == 0) {
    try {
      TMemoryStream& stream = *job.stream;
      StripSource source;
      source.data = stream.Data();
      source.size = stream.Size();
      source.shape = ShapeOf(cinfo, source.size);
      RestartMap markers;
      if (cinfo->restart_interval) {
        markers = MapRestartMarkers(source.data, source.size, ExpectedMarkers(cinfo));
        source.shape.markers_usable = markers.usable;
        if (markers.usable) source.markers = &markers;
      }
      int cpu_count = 0;
      const auto cpus = [&cpu_count] { return cpu_count ? cpu_count : (cpu_count = os::AvailableCpuCount()); };
      // Without markers, a pre-scan may find where every row starts.
      PrescannedScan prescan;
      if (!source.markers && cinfo->restart_interval == 0) {
        SourceShape known = source.shape;
        known.starts_known = true;
        std::vector<int> even = PlanStrips(known, cpus, request);
        // Each strip decodes from the row of MCUs above its own.
        const int rows_needed = std::max(1, even.back() / known.imcu_height);
        if (even.size() > 1 && PrescanSource(cinfo, source.data, source.size,
                                             static_cast<int>(even.size()), rows_needed, prescan)) {
          source.shape = known;
          source.prescan = &prescan;
          starts = std::move(even);
        }
      }
      if (!source.prescan) starts = PlanStrips(source.shape, cpus, request);
      std::unique_ptr<GrayStrips> gray;
      if (starts.size() > 1 && job.gray) {
        const std::size_t backlog_limit =
            kGrayBacklogBase + kGrayBacklogPerThread * (starts.size() - 1);
        if (request.threads == 0 && request.first_rows.empty())
          starts = GrayStripStarts(source.shape, starts, job.sink->InPlace().top != nullptr,
                                   backlog_limit);
        if (starts.size() > 1) {
          gray = std::make_unique<GrayStrips>(*job.sink, job.dither, source.shape.width,
                                              source.shape.height, starts);
          if (!gray->Open(backlog_limit)) starts.assign(1, 0);
        }
      }
      if (starts.size() > 1) {
        source.sink = job.sink;
        if (gray) {
          source.sink = gray.get();
          source.components = 1;
        }
        strip_count = static_cast<int>(starts.size());
        StripOutcome outcome = DecodeStrips(decompressor, source, starts);
        if (gray) outcome = gray->Settle(outcome);
        job.refused = outcome == StripOutcome::Refused;
        return outcome != StripOutcome::Redo;
      }
    } catch (const std::bad_alloc&) {
      // No room to plan strips: the decode goes on alone.
      starts.assign(1, 0);
    }
  }
  if (OpenBatch(cinfo, job)) decompressor.Run(RowsStep, &job);
  return true;
}

}  // namespace

TJPEGImage::TJPEGImage() : depth_(ProcessOutputDepth()) {}

std::unique_ptr<TJPEGData> TJPEGImage::NewData(std::size_t size) {
  auto data = std::make_unique<TJPEGData>();
  if (!data->stream.Allocate(size)) RaiseOutOfStreamMemory();
  return data;
}

void TJPEGImage::TakeData(std::unique_ptr<TJPEGData> data) {
  data_ = std::move(data);
  if (data_->stream.Size() == 0) return;  // an empty source fails in Decode
  Decompressor decompressor;
  decompressor.Run(ReadHeaderStep, &data_->stream);
}

void TJPEGImage::LoadFile(const std::string& path) {
  os::UniqueHandle file(os::OpenFileForReading(path));
  // Messages are in the ANSI code page, which the failure report converts from.
  if (!file.Valid()) Raise<EFOpenError>("Cannot open file \"" + os::AnsiText(path) + "\"");
  data_.reset();
  bitmap_.reset();
  source_file_ = os::IdentifyFile(file.Get());
  auto data = std::make_unique<TJPEGData>();
  ReadSource(file.Get(), data->stream);
  file.Close();
  TakeData(std::move(data));
}

void TJPEGImage::LoadFromMemory(const std::uint8_t* bytes, std::size_t size) {
  data_.reset();
  bitmap_.reset();
  source_file_.reset();
  auto data = NewData(size);
  if (size) std::memcpy(data->stream.Data(), bytes, size);
  TakeData(std::move(data));
}

TBitmap& TJPEGImage::Decode() { return Decode(StripRequest{}); }

TBitmap& TJPEGImage::Decode(const StripRequest& request) {
  if (bitmap_) return *bitmap_;
  bitmap_ = std::make_unique<TBitmap>();
  RasterSink sink(*bitmap_);
  DecodeInto(sink, request);  // a raster takes every row
  return *bitmap_;
}

bool TJPEGImage::DecodeInto(RowSink& sink) { return DecodeInto(sink, StripRequest{}); }

bool TJPEGImage::DecodeInto(RowSink& sink, const StripRequest& request) {
  if (!data_) data_ = std::make_unique<TJPEGData>();
  DecodeJob job{&data_->stream, &sink, depth_};
  strip_count_ = 1;
  const bool trusted = DecodeOnCores(job, request, strip_count_);
  strips_tried_ = strip_count_;
  if (trusted) return !job.refused;
  strip_count_ = 1;
  // A strip met damage or a failure: the whole decode alone decides the
  // pixels and the failure.
  DecodeJob whole{&data_->stream, &sink, depth_};
  DecodeWhole(whole);
  return !whole.refused;
}

}  // namespace talvirex
