// A libjpeg decompressor that lives within one operation, and the one place
// where libjpeg's errors come back into C++.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace talvirex {

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;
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

 private:
  jpeg_decompress_struct cinfo_;
  JpegErrorManager errors_;
};

}  // namespace talvirex
