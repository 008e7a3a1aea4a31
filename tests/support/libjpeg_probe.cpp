/*
 * Decodes a JPEG held in memory with libjpeg and reports header fields, samples, palette and
 * libjpeg's own complaints. Each libjpeg call that may fail sits in a small step function run
 * through RunGuarded, so the jump out of a fatal error crosses only plain C frames. The steps
 * share one job struct and must run in order: create, header, start, one per row, finish. The
 * first failing step ends the decode, and what was gathered up to then is still returned.
 */
#include "libjpeg_probe.h"

#include <memory>

#include "libjpeg_guard.h"

namespace talvirex::test {
namespace {

// Plain data that libjpeg touches; heap-pinned so its address is stable.
struct DecompressJob {
  detail::ErrorTrap trap;
  jpeg_decompress_struct cinfo;
  // Borrowed from the caller's vector, which has to outlive the decode.
  const unsigned char* data;
  unsigned long size;
  LibjpegOptions options;  // read-only inside steps; trivially copyable fields only
  JSAMPROW row;
};

void CreateStep(void* p) {
  auto* job = static_cast<DecompressJob*>(p);
  jpeg_create_decompress(&job->cinfo);
  jpeg_mem_src(&job->cinfo, job->data, job->size);
}

void HeaderStep(void* p) { jpeg_read_header(&static_cast<DecompressJob*>(p)->cinfo, TRUE); }

// Options go in after the header step, because jpeg_read_header sets libjpeg's defaults and would
// overwrite them. Two-pass quantization reads the whole image inside jpeg_start_decompress, so a
// fault in the scan data can already surface here.
void StartStep(void* p) {
  auto* job = static_cast<DecompressJob*>(p);
  j_decompress_ptr cinfo = &job->cinfo;
  cinfo->dct_method = job->options.dct;
  if (job->options.quantize) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = job->options.colors;
    cinfo->two_pass_quantize = job->options.two_pass ? TRUE : FALSE;
    cinfo->dither_mode = job->options.dither;
  }
  jpeg_start_decompress(cinfo);
}

void RowStep(void* p) {
  auto* job = static_cast<DecompressJob*>(p);
  jpeg_read_scanlines(&job->cinfo, &job->row, 1);
}

// Reads on to the end of the image, so an error behind the last row shows up here, with the
// samples already filled but decoded still false.
void FinishStep(void* p) { jpeg_finish_decompress(&static_cast<DecompressJob*>(p)->cinfo); }

void CopyHeader(const jpeg_decompress_struct& c, LibjpegResult& r) {
  r.header_read = true;
  r.width = static_cast<int>(c.image_width);
  r.height = static_cast<int>(c.image_height);
  r.components = c.num_components;
  r.precision = c.data_precision;
  r.jpeg_color_space = c.jpeg_color_space;
  r.progressive = c.progressive_mode != 0;
  r.arithmetic = c.arith_code != 0;
  r.saw_jfif = c.saw_JFIF_marker != 0;
  r.saw_adobe = c.saw_Adobe_marker != 0;
  // -1 keeps "no Adobe marker" apart from a marker whose transform is 0.
  r.adobe_transform = c.saw_Adobe_marker ? c.Adobe_transform : -1;
  r.restart_interval = c.restart_interval;
  for (int i = 0; i < c.num_components; ++i)
    r.sampling.emplace_back(c.comp_info[i].h_samp_factor, c.comp_info[i].v_samp_factor);
}

}  // namespace

LibjpegResult DecodeWithLibjpeg(const std::vector<std::uint8_t>& jpeg, const LibjpegOptions& options) {
  // make_unique zeroes the struct, which the destroyer relies on when the create step fails early.
  auto job = std::make_unique<DecompressJob>();
  job->cinfo.err = detail::InitErrorTrap(&job->trap);
  job->data = jpeg.data();
  job->size = static_cast<unsigned long>(jpeg.size());
  job->options = options;
  struct Destroyer {
    DecompressJob* job;
    ~Destroyer() { jpeg_destroy_decompress(&job->cinfo); }  // safe on a zeroed struct
  } destroyer{job.get()};

  LibjpegResult result;
  auto run = [&](void (*step)(void*)) {
    if (detail::RunGuarded(&job->trap, step, job.get())) return true;
    result.error_code = job->trap.error_code;
    result.error_message = job->trap.message;
    return false;
  };
  auto finish = [&]() -> LibjpegResult {
    result.warning_count = job->trap.warning_count;
    result.first_warning_code = job->trap.first_warning_code;
    // result is captured by reference, so a plain return would copy the samples; after this call
    // it must not be used again.
    return std::move(result);
  };

  // An empty buffer makes jpeg_mem_src fail: that is libjpeg's own verdict too.
  if (!run(CreateStep) || !run(HeaderStep)) return finish();
  CopyHeader(job->cinfo, result);
  if (!options.decode || !run(StartStep)) return finish();

  const jpeg_decompress_struct& c = job->cinfo;
  result.out_width = static_cast<int>(c.output_width);
  result.out_height = static_cast<int>(c.output_height);
  result.out_components = c.output_components;
  result.out_color_space = c.out_color_space;
  const std::size_t stride = static_cast<std::size_t>(c.output_width) * static_cast<std::size_t>(c.output_components);
  // Allocated here and not in a step, since a jump would skip the vector's cleanup. A 64x48 RGB
  // image has a stride of 192 and takes 9216 bytes; quantized output has one index per pixel.
  result.samples.resize(stride * c.output_height);
  while (c.output_scanline < c.output_height) {
    job->row = result.samples.data() + stride * c.output_scanline;
    if (!run(RowStep)) return finish();
  }
  if (c.quantize_colors) {
    // The colormap lives in libjpeg's pool, so copy it before finishing.
    for (int i = 0; i < c.actual_number_of_colors; ++i) {
      // A gray colormap has only row 0, so it is read three times to fill the RGB entry.
      const bool gray = c.out_color_components == 1;
      result.colormap.push_back({c.colormap[0][i], c.colormap[gray ? 0 : 1][i], c.colormap[gray ? 0 : 2][i]});
    }
  }
  if (!run(FinishStep)) return finish();
  result.decoded = true;
  return finish();
}

}  // namespace talvirex::test
