// libjpeg-turbo's djpeg as an independent oracle: run it out of process and
// parse what it writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talvirex::test {

struct Image {
  int width = 0, height = 0;
  int channels = 0;                   // 1 (gray) or 3 (RGB)
  std::vector<std::uint8_t> samples;  // top row first, interleaved
};

struct IndexedImage {
  int width = 0, height = 0;
  int colors_used = 0;                              // BMP header value; djpeg always writes 256
  std::vector<std::array<std::uint8_t, 3>> palette;  // RGB, in colormap order
  std::vector<std::uint8_t> indices;                 // top row first, width*height
};

// A file removed when the object dies; for handing bytes to djpeg.
class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& contents, const std::string& suffix = ".jpg");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The djpeg used: $TALVIREX_DJPEG, else the one CMake found, else "djpeg" on PATH.
std::string DjpegExecutable();

struct ProcessResult {
  int exit_code = -1;  // -1 if killed by a signal
  std::vector<std::uint8_t> out;
  std::string err;
};
// Runs argv (argv[0] looked up on PATH unless it has a slash), no shell,
// capturing stdout and stderr.
ProcessResult RunProcess(const std::vector<std::string>& argv);

// djpeg ARGS... JPEG_PATH; returns stdout. Throws std::runtime_error naming
// the command and its stderr on failure. djpeg exits 2 when libjpeg only
// warned (e.g. truncated data); accept_warnings lets that through.
std::vector<std::uint8_t> RunDjpeg(const std::vector<std::string>& args, const std::string& jpeg_path,
                                   bool accept_warnings = false);

// `djpeg -dct float -ppm`: P6 for colour (CMYK too: djpeg converts), P5 for gray.
Image DjpegRgb(const std::string& jpeg_path, bool accept_warnings = false);
Image DjpegRgb(const std::vector<std::uint8_t>& jpeg, bool accept_warnings = false);

// `djpeg -dct float -colors 236 -dither fs -bmp`: two-pass for colour, one
// pass (236 evenly spaced levels) for grayscale.
IndexedImage DjpegQuantized(const std::string& jpeg_path, bool accept_warnings = false);
IndexedImage DjpegQuantized(const std::vector<std::uint8_t>& jpeg, bool accept_warnings = false);

// Parsers; throw std::runtime_error on anything unexpected.
Image ParsePnm(const std::vector<std::uint8_t>& bytes);         // P5/P6, maxval 255
IndexedImage ParseBmp8(const std::vector<std::uint8_t>& bytes);  // Windows BMP, 8 bpp, uncompressed

// The tool's output layout: B,G,R per pixel, top row first.
std::vector<std::uint8_t> ToBgrTriples(const Image& image);
std::vector<std::uint8_t> ExpandThroughPalette(const IndexedImage& image);

}  // namespace talvirex::test
