// Decoding straight into the output file.
#include "tool/hidden_output.h"

#include "os/os.h"
#include "tool/raw_pixel_sink.h"
#include "tool/raw_pixel_writer.h"

namespace talvirex {

bool ConvertThroughHiddenFile(TJPEGImage& image, const std::string& output_name) {
  // An existing file is emptied and written in place, as callers may rely on
  // its identity, links and permissions; FIFOs, devices and the standard
  // streams' names are no file to make.
  if (!os::NothingNamed(output_name)) return false;
  os::UniqueHandle file(os::CreateHiddenFile(output_name));
  if (!file.Valid()) return false;
  RawPixelSink sink(file.Get());
  // A write that failed, or a name that can't be given (taken meanwhile, or
  // the folder out of room for it): the file goes, with the room it took,
  // before the caller decodes again, so that the raster's road meets the
  // disk as it always did and holds the image only once.
  if (!image.DecodeInto(sink) || !os::NameHiddenFile(file.Get(), output_name)) return false;
  FinishWrittenRawPixelFile(file, sink.Height(), sink.RowBytes());
  return true;
}

}  // namespace talvirex
