// The decoder's fixed settings.
#include "decode/decoder_settings.h"

namespace talvirex {
namespace {

constexpr int kPaletteColors = 236;

}  // namespace

void ApplyDecoderSettings(j_decompress_ptr cinfo, bool indexed) {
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
}

}  // namespace talvirex
