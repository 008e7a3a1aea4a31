#include "fuzz/fuzz_input.h"

#include <csetjmp>

#include <jpeglib.h>

namespace talvirex::fuzz {
namespace {

// About 4 megapixels: large enough for every coding variant, small enough
// that sanitized runs stay fast.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;
// Each progressive scan walks the whole image again.
constexpr int kMaxScans = 64;

struct HeaderErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void LeaveHeader(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<HeaderErrors*>(cinfo->err)->jump, 1);
}
void Quiet(j_common_ptr, int) {}

int CountScans(const std::uint8_t* jpeg, std::size_t size) {
  int scans = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) scans += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
  return scans;
}

// Only trivial locals: libjpeg leaves by a long jump.
bool HeaderWithinCap(jpeg_decompress_struct* cinfo, HeaderErrors* errors,
                     const std::uint8_t* jpeg, std::size_t size) {
  if (setjmp(errors->jump)) return true;
  jpeg_mem_src(cinfo, jpeg, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  return std::uint64_t{cinfo->image_width} * cinfo->image_height <= kMaxPixels;
}

}  // namespace

JpegInput SplitInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {OutputDepth::Bits24, data, 0};
  return {(data[0] & 1) ? OutputDepth::Bits8 : OutputDepth::Bits24, data + 1, size - 1};
}

bool WithinLimits(const std::uint8_t* jpeg, std::size_t size) {
  if (CountScans(jpeg, size) > kMaxScans) return false;
  jpeg_decompress_struct cinfo{};
  HeaderErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = LeaveHeader;
  errors.pub.emit_message = Quiet;
  jpeg_create_decompress(&cinfo);
  const bool within = HeaderWithinCap(&cinfo, &errors, jpeg, size);
  jpeg_destroy_decompress(&cinfo);
  return within;
}

}  // namespace talvirex::fuzz
