// Deterministic JPEG fixtures made with libjpeg's own compressor, plus
// byte-level patches that turn a valid file into a known libjpeg failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

namespace talvirex::test {

using Bytes = std::vector<std::uint8_t>;

// What to compress and how. Sampling factors apply to luma (and K of YCCK);
// chroma is always 1x1, and RGB/CMYK/grayscale codings are always 1x1.
struct JpegRecipe {
  int width = 64;
  int height = 48;
  int components = 3;                         // 1, 3 or 4; any 1..10 with JCS_UNKNOWN
  J_COLOR_SPACE in_space = JCS_RGB;           // JCS_GRAYSCALE, JCS_RGB, JCS_CMYK, JCS_UNKNOWN
  J_COLOR_SPACE jpeg_space = JCS_YCbCr;       // as coded in the file
  int h_samp = 2, v_samp = 2;                 // 2x2 = 4:2:0, 2x1 = 4:2:2, 1x1 = 4:4:4
  int quality = 90;
  bool progressive = false;
  // Progressive with exactly this many scans (1 to 694): every component's DC
  // in one scan, then the first component's AC coefficients one at a time,
  // each in successive-approximation steps from bit 10 down to bit 0.
  // 0: libjpeg's own progression when progressive is set.
  int scans = 0;
  bool arithmetic = false;
  int restart_interval = 0;                   // in MCUs, 0 = no DRI
  bool optimize = false;                      // Huffman tables fitted to the image
  bool one_table = false;                     // every component codes with tables 0
  std::optional<bool> write_adobe_marker;     // unset: whatever libjpeg picks for jpeg_space
  Bytes pixels;                               // optional explicit samples, width*height*components
  std::uint32_t seed = 1;                     // varies the generated texture
};

// Compresses the recipe; throws std::runtime_error (with libjpeg's message)
// on an invalid recipe.
Bytes MakeJpeg(const JpegRecipe& recipe);

// Same, streamed straight to a file row by row, so memory stays O(width)
// even for very large images.
void WriteJpegFile(const JpegRecipe& recipe, const std::string& path);

// Photo-like source samples: smooth gradients, a soft highlight, PRNG grain
// and a few hard-edged shapes. Pure integer maths, so the same bytes on every
// machine. Layout: gray for 1 component, RGB for 3, CMYK for 4, otherwise
// gray, R, G, B repeating.
class PhotoPattern {
 public:
  PhotoPattern(int width, int height, int components, std::uint32_t seed = 1);
  // Writes width*components samples of row y into out.
  void FillRow(int y, std::uint8_t* out) const;
  Bytes All() const;  // whole image, top row first

 private:
  int width_, height_, components_;
  std::uint32_t seed_;
};

// A recipe for a large baseline 4:2:0 photo (benchmarks).
JpegRecipe PhotoRecipe(int width, int height, int quality);

struct NamedFixture {
  std::string name;
  JpegRecipe recipe;
};

// Valid files covering the coding variants a decoder must handle.
std::vector<NamedFixture> DecodingFixtures();

// Small files with restart markers, as the strips of a decode start at them:
// every 1, 2 and 7 MCUs, every row of MCUs and every two rows, in 4:2:0,
// 4:2:2, 4:4:0, 4:4:4 and 4:1:1, and in grayscale, RGB and arithmetic coding.
std::vector<NamedFixture> RestartFixtures();

// A photo-like 4:2:0 source with a restart marker at the start of every row
// of MCUs, as many cameras write them (benchmarks).
JpegRecipe PhotoWithRowRestarts(int width, int height, int quality);

// Restart-free sources of every sampling whose strips start where a pre-scan
// of their data finds their rows: photo-like at 320 x 240, with standard and
// optimized tables; one whose data is rich in FF bytes (each stuffed); and
// one whose components share one pair of tables.
std::vector<NamedFixture> PrescanFixtures();

// ---- Crafted faults. All take a made JPEG and locate markers by walking the
// segment structure; they throw std::invalid_argument if the input lacks the
// needed marker.

struct Segment {
  std::uint8_t marker;     // the marker code (xx of FF xx)
  std::size_t offset;      // of the first FF, fill bytes included
  std::size_t code_at;     // of the marker code; the length field follows it
  std::size_t size;        // from offset to the end of the segment
};
// Markers up to and including the first SOS (whose size excludes the scan data).
std::vector<Segment> HeaderSegments(const Bytes& jpeg);

Bytes TruncateBeforeFrameHeader(const Bytes& jpeg);   // -> JWRN_JPEG_EOF (120), then JERR_NO_IMAGE (51)
Bytes TruncateAfterFrameHeader(const Bytes& jpeg);    // -> JWRN_JPEG_EOF (120), then JERR_SOF_NO_SOS (59)
// Keeps the first scan's header plus `fraction` (0..1) of its entropy-coded
// data -> decodes with warning JWRN_JPEG_EOF (120).
Bytes TruncateInsideScan(const Bytes& jpeg, double fraction);
Bytes WithPrecision(const Bytes& jpeg, int bits);     // 12 -> JERR_BAD_PRECISION (15)
Bytes WithSize(const Bytes& jpeg, int width, int height);  // 65501 -> JERR_IMAGE_TOO_BIG (41), 0 -> JERR_EMPTY_IMAGE (32)
Bytes AsLossless(const Bytes& jpeg);                  // SOF0/1/2 -> SOF3: JERR_SOF_UNSUPPORTED (60)
Bytes NotAJpeg();                                     // -> JERR_NO_SOI (53)
Bytes WithTrailingGarbage(const Bytes& jpeg);         // bytes after EOI: decodes cleanly
// Appends `copies` more copies of the last scan (its header and data) before
// EOI: a scan bomb. A repeated refinement scan only warns (JWRN_BOGUS_PROGRESSION).
Bytes WithRepeatedLastScan(const Bytes& jpeg, int copies);

// Restart markers and the data between them damaged (offsets found by walking
// the scan): each keeps decoding, with the library's warnings.
Bytes WithRestartMarkerNumber(const Bytes& jpeg, int marker, int number);  // RST(number) in its place
Bytes WithoutRestartMarker(const Bytes& jpeg, int marker);                 // its two bytes removed
Bytes WithScanByte(const Bytes& jpeg, double fraction, std::uint8_t value);  // one byte of the scan data replaced

// Sound sources laid out the rare ways a reader in chunks must cope with
// (each decodes as the source it was made from, without a warning):
// a comment segment of `bytes` bytes (4 or more) before the frame header,
// which moves every later byte by as much;
Bytes WithCommentBeforeFrameHeader(const Bytes& jpeg, std::size_t bytes);
// the frame header's height field at offset `at` (its high byte), moved
// there by such a comment;
Bytes WithFrameHeightAt(const Bytes& jpeg, std::size_t at);
// restart marker `marker`'s FF byte at offset `at`, moved there likewise.
Bytes WithRestartMarkerAt(const Bytes& jpeg, int marker, std::size_t at);
// How many restart markers the first scan holds.
int RestartMarkerCount(const Bytes& jpeg);

// Sound photo-like sources of the given size (taller than 255 rows, so a
// strip's frame height differs from the source's in both bytes) that the
// decoder may cut into strips, laid out in the rare ways a strip's reader
// must cope with (split at the 4096-byte transfer chunks, another JPEG
// appended); and sources it must decode whole without trying strips.
struct StripChoice {
  std::string name;
  Bytes jpeg;
  bool strips;  // else decoded whole, strips never tried
};
std::vector<StripChoice> StripChoiceSources(int width, int height);

// Two bytes outside any segment before the frame header: JWRN_EXTRANEOUS_DATA
// (119) while the headers are read; the pixels are the source's.
Bytes WithStrayBytesBeforeFrameHeader(const Bytes& jpeg);
// A copy of the frame header just before the end of image: every row decodes,
// then JERR_SOF_DUPLICATE (58) as the decode reads on to the end.
Bytes WithFrameHeaderBeforeEnd(const Bytes& jpeg);

struct BrokenFixture {
  std::string name;
  Bytes bytes;
};
// Restart-marker files broken in every way above, and cut inside the scan.
std::vector<BrokenFixture> BrokenRestartFixtures();

struct CraftedFixture {
  std::string name;
  Bytes bytes;
  int error_code;    // libjpeg msg_code of the fatal error, 0 if it decodes
  int warning_code;  // msg_code of the first warning (even before a fatal error), 0 if none
};
// Every crafted fault with the libjpeg outcome it produces.
std::vector<CraftedFixture> CraftedFixtures();

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

}  // namespace talvirex::test
