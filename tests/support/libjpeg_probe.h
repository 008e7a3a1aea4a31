// In-process libjpeg decode that reports what libjpeg saw and said, for
// checking fixtures and as a second oracle next to djpeg.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

namespace talvirex::test {

struct LibjpegOptions {
  bool decode = true;  // false: stop after jpeg_read_header(require_image=TRUE)
  J_DCT_METHOD dct = JDCT_FLOAT;
  bool quantize = false;  // colour-map the output (indices + colormap)
  int colors = 236;
  bool two_pass = true;  // libjpeg falls back to one pass unless output has 3 components
  J_DITHER_MODE dither = JDITHER_FS;
};

struct LibjpegResult {
  int error_code = 0;  // msg_code of the fatal error; 0 if none
  std::string error_message;
  int warning_count = 0;
  int first_warning_code = 0;

  bool header_read = false;  // header fields below are valid
  int width = 0, height = 0, components = 0, precision = 0;
  J_COLOR_SPACE jpeg_color_space = JCS_UNKNOWN;
  bool progressive = false, arithmetic = false;
  bool saw_jfif = false, saw_adobe = false;
  int adobe_transform = -1;
  unsigned restart_interval = 0;
  std::vector<std::pair<int, int>> sampling;  // per component: h, v

  bool decoded = false;  // output fields below are valid
  int out_width = 0, out_height = 0, out_components = 0;
  J_COLOR_SPACE out_color_space = JCS_UNKNOWN;
  std::vector<std::uint8_t> samples;  // top row first; indices when quantized
  std::vector<std::array<std::uint8_t, 3>> colormap;  // RGB (gray repeated) when quantized
};

// Never throws for bad JPEG data: libjpeg's verdict is in the result.
LibjpegResult DecodeWithLibjpeg(const std::vector<std::uint8_t>& jpeg, const LibjpegOptions& options = {});

}  // namespace talvirex::test
