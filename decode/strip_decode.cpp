// Decoding strips of rows on worker threads.
#include "decode/strip_decode.h"

#include <jerror.h>

#include <memory>

#include "decode/decoder_settings.h"
#include "decode/memory_source.h"
#include "decode/row_batch.h"
#include "decode/spliced_source.h"
#include "decode/synthesized_source.h"
#include "os/os.h"

namespace talvirex {
namespace {

// How a strip reaches its first row.
enum class Entry {
  Top,     // decodes from the top, dropping the rows above its first
  Skip,    // jpeg_skip_scanlines from the top to its first row
  Splice,  // decodes from a restart marker one row of MCUs above its first row
  // decodes from a row of MCUs above its first row, as a stream of its own
  Synthesize,
};

struct StripJob {
  const StripSource* source = nullptr;
  int first_row = 0;
  int end_row = 0;
  bool last = false;
  Entry entry = Entry::Top;
  Splice splice;
  StripStream stream;
  int row_offset = 0;  // the image row of the strip decoder's row 0
  RowBatch batch;
  bool clean = false;    // decoded without an error or a warning
  bool refused = false;  // the sink took no more rows
};

// The strip's rows from the decoder's row `first` up to `end`, each handed on
// as it comes. libjpeg may leave it by a long jump.
void ReadStripRows(j_decompress_ptr cinfo, StripJob* job, JDIMENSION end) {
  while (cinfo->output_scanline < end) {
    const int y = static_cast<int>(cinfo->output_scanline) + job->row_offset;
    JSAMPROW row = job->batch.Row(y);
    jpeg_read_scanlines(cinfo, &row, 1);
    if (!job->batch.Decoded(y)) {
      job->refused = true;
      return;
    }
  }
  job->refused = !job->batch.Finish();
}

// A strip's decode. libjpeg may leave it by a long jump: no locals with
// destructors here.
void StripStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<StripJob*>(context);
  const StripSource& source = *job->source;
  if (job->entry == Entry::Splice)
    AttachSplicedSource(cinfo, job->splice);
  else if (job->entry == Entry::Synthesize)
    AttachSynthesizedSource(cinfo, job->stream);
  else
    AttachMemorySource(cinfo, source.data, source.size);
  jpeg_read_header(cinfo, TRUE);
  ApplyDecoderSettings(cinfo, false);
  jpeg_start_decompress(cinfo);
  // The same headers as the whole decode's: anything else is a fault of the
  // splice, and the strip must not write a row.
  if (cinfo->output_width != static_cast<JDIMENSION>(source.shape.width) ||
      cinfo->output_height + static_cast<JDIMENSION>(job->row_offset) !=
          static_cast<JDIMENSION>(source.shape.height) ||
      cinfo->out_color_space != (source.components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR) ||
      cinfo->output_components != source.components)
    ERREXIT(cinfo, JERR_NOT_COMPILED);
  if (job->entry == Entry::Skip) jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(job->first_row));
  const auto first = static_cast<JDIMENSION>(job->first_row - job->row_offset);
  const auto end = static_cast<JDIMENSION>(job->end_row - job->row_offset);
  // Rows above the strip go through its own first row, which it writes last.
  JSAMPROW row = job->batch.Dropped();
  while (cinfo->output_scanline < first) jpeg_read_scanlines(cinfo, &row, 1);
  ReadStripRows(cinfo, job, end);
  if (job->last && !job->refused) jpeg_finish_decompress(cinfo);
}

// A worker's job: nothing escapes it; the outcome stays in the job.
void RunStrip(void* context) {
  auto* job = static_cast<StripJob*>(context);
  try {
    Decompressor decompressor;
    decompressor.Run(StripStep, job);
    job->clean = !job->refused && decompressor.Warnings() == 0;
  } catch (...) {
    job->clean = false;
  }
  job->source->sink->StripEnded(job->first_row);
}

void MainStripStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<StripJob*>(context);
  ReadStripRows(cinfo, job, static_cast<JDIMENSION>(job->end_row));
}

// A strip of a pre-scanned source decodes from the row of MCUs above its
// own; where a DC value there has no code in the file's table, from a row
// further up.
bool PrescannedEntry(const StripSource& source, int imcu_row, StripJob& job) {
  constexpr int kRowsTried = 4;
  for (int from_row = imcu_row - 1; from_row >= 1 && from_row >= imcu_row - kRowsTried; --from_row) {
    const int row_offset = from_row * source.shape.imcu_height;
    const auto height = static_cast<std::uint16_t>(source.shape.height - row_offset);
    if (MakeStripStream(*source.prescan, from_row, height, job.stream)) {
      job.row_offset = row_offset;
      return true;
    }
  }
  return false;
}

StripJob PlanJob(const StripSource& source, const std::vector<int>& starts, std::size_t i) {
  const SourceShape& shape = source.shape;
  StripJob job;
  job.source = &source;
  job.first_row = starts[i];
  job.last = i + 1 == starts.size();
  job.end_row = job.last ? shape.height : starts[i + 1];
  const int imcu_row = job.first_row / shape.imcu_height;
  const int aligned = imcu_row * shape.imcu_height;
  if (source.markers && StartsAtMarker(shape, aligned)) {
    // Marker m stands before MCU (m + 1) * interval; the strip decodes from
    // the row of MCUs above its own.
    const int from_row = imcu_row - 1;
    const std::size_t mcus_above = static_cast<std::size_t>(from_row) * shape.mcus_per_row;
    const std::size_t marker = mcus_above / shape.restart_interval - 1;
    job.entry = Entry::Splice;
    job.row_offset = from_row * shape.imcu_height;
    job.splice.data = source.data;
    job.splice.size = source.size;
    job.splice.frame_height_at = source.markers->frame_height_at;
    job.splice.frame_height = static_cast<std::uint16_t>(shape.height - job.row_offset);
    job.splice.headers_end = source.markers->scan_data_at;
    job.splice.resume_at = source.markers->after_marker[marker];
    job.splice.renumber_by = static_cast<int>((marker + 1) % 8);
  } else if (source.prescan && PrescannedEntry(source, imcu_row, job)) {
    job.entry = Entry::Synthesize;
  } else if (job.first_row < 2 * shape.imcu_height) {
    job.entry = Entry::Top;
  } else {
    job.entry = Entry::Skip;
  }
  return job;
}

}  // namespace

StripOutcome DecodeStrips(Decompressor& main, const StripSource& source,
                          const std::vector<int>& starts) {
  const std::size_t count = starts.size();
  std::vector<StripJob> jobs;
  jobs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) jobs.push_back(PlanJob(source, starts, i));
  // Each strip's buffer is made here, before any thread starts; without
  // memory for them the source is decoded alone.
  const std::size_t row_bytes =
      static_cast<std::size_t>(source.components) * static_cast<std::size_t>(source.shape.width);
  for (StripJob& job : jobs)
    if (!job.batch.Open(*source.sink, row_bytes, job.first_row)) return StripOutcome::Redo;

  // Declared after the jobs, so destroyed (and so synced) before them.
  auto workers = std::make_unique<os::Worker[]>(count - 1);
  std::vector<bool> launched(count, false);
  for (std::size_t i = 1; i < count; ++i)
    launched[i] = workers[i - 1].Launch(RunStrip, &jobs[i], static_cast<int>(i - 1));

  bool clean = true;
  try {
    main.Run(MainStripStep, &jobs[0]);
    clean = !jobs[0].refused && main.Warnings() == 0;
  } catch (...) {
    clean = false;
  }
  source.sink->StripEnded(jobs[0].first_row);
  // Strips no thread could be had for are decoded here, after the first.
  for (std::size_t i = 1; i < count; ++i) {
    if (launched[i]) continue;
    if (clean)
      RunStrip(&jobs[i]);
    else
      source.sink->StripEnded(jobs[i].first_row);
  }
  source.sink->WhileStripsRun();
  bool refused = jobs[0].refused;
  for (std::size_t i = 1; i < count; ++i) {
    workers[i - 1].Sync();
    clean = clean && jobs[i].clean;
    refused = refused || jobs[i].refused;
  }
  if (refused) return StripOutcome::Refused;
  return clean ? StripOutcome::Clean : StripOutcome::Redo;
}

}  // namespace talvirex
