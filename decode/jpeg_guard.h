// A libjpeg decompressor that lives within one operation, and the one place
// where libjpeg's errors come back into C++.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace talvirex {

// A source with more scans than this is refused: each scan is one more pass
// over the whole image, so a small file could keep the tool busy for hours.
// libjpeg-turbo's own API refuses sources from the same count.
inline constexpr int kMaxScans = 500;
// The code EJPEG carries for such a source: the first one after libjpeg's own
// message table and its end mark (JMSG_LASTMSGCODE, 129 in API version 62),
// so it names no error of the library's.
inline constexpr int kTooManyScansCode = 130;

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;
  // Warnings seen, kept apart from libjpeg's own count, which the error
  // manager's reset clears: a strip decoded on its own must know whether the
  // library met anything it had to mend.
  int warnings = 0;
};

// A step run against the decompressor. libjpeg may leave it by a long jump,
// so it keeps no object with a destructor alive across a libjpeg call.
using JpegStep = void (*)(j_decompress_ptr cinfo, void* context);

class Decompressor {
 public:
  // Raises EJPEG when libjpeg can't make the decompressor.
  Decompressor();
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  j_decompress_ptr Get() { return &cinfo_; }

  // Runs step; a libjpeg error inside it raises EJPEG with libjpeg's code.
  void Run(JpegStep step, void* context);

  // The warnings libjpeg has emitted so far (dropped, but counted).
  int Warnings() const { return errors_.warnings; }

 private:
  jpeg_decompress_struct cinfo_;
  JpegErrorManager errors_;
  jpeg_progress_mgr progress_{};
};

}  // namespace talvirex
