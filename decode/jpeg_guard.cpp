// libjpeg's error manager: errors leave libjpeg by a long jump to the guard,
// and are raised as EJPEG from there, so no C++ exception crosses libjpeg's
// C frames.
#include "decode/jpeg_guard.h"

#include <jerror.h>

#include "decode/jpeg_image.h"

namespace talvirex {
namespace {

static_assert(kTooManyScansCode > JMSG_LASTMSGCODE, "a code of libjpeg's own would be misread");

void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings and traces are dropped: a damaged source decodes to whatever
// libjpeg makes of it. Warnings are only counted.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<JpegErrorManager*>(cinfo->err)->warnings;
}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char*) {}

void ResetErrorManager(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// libjpeg calls this before each step of reading the source: a scan beyond
// the limit ends the decode as a libjpeg error would, before its data is read.
void CheckScanCount(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = kTooManyScansCode;
    (*cinfo->err->error_exit)(cinfo);
  }
}

void Create(j_decompress_ptr cinfo, void*) { jpeg_create_decompress(cinfo); }

// Only trivial locals here: a long jump lands in this frame.
int CallGuarded(j_decompress_ptr cinfo, JpegErrorManager* errors, JpegStep step,
                void* context) {
  if (setjmp(errors->jump)) return errors->pub.msg_code;
  step(cinfo, context);
  return 0;
}

}  // namespace

Decompressor::Decompressor() {
  jpeg_std_error(&errors_.pub);
  errors_.pub.error_exit = ErrorExit;
  errors_.pub.emit_message = EmitMessage;
  errors_.pub.output_message = OutputMessage;
  errors_.pub.format_message = FormatMessage;
  errors_.pub.reset_error_mgr = ResetErrorManager;
  errors_.pub.trace_level = 0;
  cinfo_.err = &errors_.pub;
  cinfo_.mem = nullptr;
  if (const int code = CallGuarded(&cinfo_, &errors_, Create, nullptr)) {
    jpeg_destroy_decompress(&cinfo_);
    Raise<EJPEG>(code);
  }
  progress_.progress_monitor = CheckScanCount;
  cinfo_.progress = &progress_;
}

Decompressor::~Decompressor() { jpeg_destroy_decompress(&cinfo_); }

void Decompressor::Run(JpegStep step, void* context) {
  if (const int code = CallGuarded(&cinfo_, &errors_, step, context)) Raise<EJPEG>(code);
}

}  // namespace talvirex
