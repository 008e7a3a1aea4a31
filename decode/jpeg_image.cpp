// Loading a JPEG source and decoding it with libjpeg under fixed settings.
#include "decode/jpeg_image.h"

#include <jerror.h>

#include <cstring>
#include <vector>

#include "decode/jpeg_guard.h"
#include "decode/memory_source.h"
#include "decode/source_reader.h"
#include "os/os.h"

namespace talvirex {
namespace {

static_assert(JPEG_LIB_VERSION == 62, "the tool reports libjpeg's codes as in API version 62");
static_assert(JERR_CONVERSION_NOTIMPL == 27, "libjpeg's codes must be numbered as in version 62");

constexpr int kPaletteColors = 236;

void ReadHeaderStep(j_decompress_ptr cinfo, void* stream) {
  AttachMemorySource(cinfo, *static_cast<TMemoryStream*>(stream));
  jpeg_read_header(cinfo, TRUE);
}

struct DecodeJob {
  TMemoryStream* stream;
  TBitmap* raster;
  OutputDepth depth;
};

TPalette MakePalette(j_decompress_ptr cinfo) {
  const bool gray = cinfo->out_color_space == JCS_GRAYSCALE;
  std::vector<os::PaletteEntry> entries(static_cast<std::size_t>(cinfo->actual_number_of_colors));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].red = cinfo->colormap[0][i];
    entries[i].green = cinfo->colormap[gray ? 0 : 1][i];
    entries[i].blue = cinfo->colormap[gray ? 0 : 2][i];
  }
  auto palette = std::make_shared<const os::SystemPalette>(std::move(entries));
  if (!palette->Valid()) Raise<EOutOfResources>("Out of system resources");
  return palette;
}

void SetRasterPalette(TBitmap* raster, j_decompress_ptr cinfo) {
  raster->SetPalette(MakePalette(cinfo));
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

// The decode proper. libjpeg may leave it by a long jump: no locals with
// destructors here.
void DecodeStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<DecodeJob*>(context);
  TBitmap* raster = job->raster;
  AttachMemorySource(cinfo, *job->stream);
  jpeg_read_header(cinfo, TRUE);

  const bool four_components = cinfo->out_color_space == JCS_CMYK;
  if (cinfo->out_color_space == JCS_UNKNOWN) ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  // Four-component sources have no colormap of red, green and blue: they are
  // converted to 24-bit whatever the output depth.
  const bool indexed = !four_components && (job->depth == OutputDepth::Bits8 ||
                                            cinfo->out_color_space == JCS_GRAYSCALE);

  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  cinfo->dct_method = JDCT_FLOAT;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  cinfo->buffered_image = FALSE;
  cinfo->raw_data_out = FALSE;
  cinfo->quantize_colors = indexed ? TRUE : FALSE;
  if (indexed) cinfo->desired_number_of_colors = kPaletteColors;
  cinfo->two_pass_quantize = TRUE;
  cinfo->dither_mode = JDITHER_FS;
  cinfo->colormap = nullptr;
  // Blue-first rows straight from the library: they land in raster order.
  if (!indexed && cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_BGR;

  raster->SetPixelFormat(indexed ? TPixelFormat::Indexed8 : TPixelFormat::Bits24);
  jpeg_start_decompress(cinfo);
  raster->SetWidth(static_cast<std::int32_t>(cinfo->output_width));
  raster->SetHeight(static_cast<std::int32_t>(cinfo->output_height));
  // Setting the palette may move the storage: rows are asked for after it.
  if (indexed) SetRasterPalette(raster, cinfo);

  if (four_components) {
    JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                   JPOOL_IMAGE, cinfo->output_width * 4, 1);
    const bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < cinfo->output_height) {
      const auto y = static_cast<std::int32_t>(cinfo->output_scanline);
      jpeg_read_scanlines(cinfo, buffer, 1);
      CmykToBgr(buffer[0], raster->ScanLine(y), cinfo->output_width, inverted);
    }
  } else {
    while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW row = raster->ScanLine(static_cast<std::int32_t>(cinfo->output_scanline));
      jpeg_read_scanlines(cinfo, &row, 1);
    }
  }
  jpeg_finish_decompress(cinfo);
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

TBitmap& TJPEGImage::Decode() {
  if (bitmap_) return *bitmap_;
  bitmap_ = std::make_unique<TBitmap>();
  if (!data_) data_ = std::make_unique<TJPEGData>();
  DecodeJob job{&data_->stream, bitmap_.get(), depth_};
  Decompressor decompressor;
  decompressor.Run(DecodeStep, &job);
  return *bitmap_;
}

}  // namespace talvirex
