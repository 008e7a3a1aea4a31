// The JPEG image: a source loaded whole into memory and decoded with libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "decode/bitmap.h"
#include "decode/exception.h"
#include "decode/memory_stream.h"
#include "decode/output_depth.h"
#include "decode/row_sink.h"
#include "decode/strip_plan.h"
#include "os/os.h"

namespace talvirex {

// Every libjpeg error, with libjpeg's message code (API version 62 numbering).
class EJPEG : public EInvalidGraphic {
 public:
  explicit EJPEG(int code)
      : EInvalidGraphic("JPEG error #" + std::to_string(code), "EJPEG"), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// The loaded source: every byte of the file, in one buffer.
struct TJPEGData {
  TMemoryStream stream;
};

class TJPEGImage : public TGraphic {
 public:
  // Decodes at the process-wide output depth.
  TJPEGImage();
  explicit TJPEGImage(OutputDepth depth) : depth_(depth) {}

  const char* ClassName() const override { return "TJPEGImage"; }
  const TBitmap* RasterForAssign() override { return &Decode(); }

  // Reads the file whole and checks its header. Raises EFOpenError,
  // EReadError, EStreamError or EJPEG.
  void LoadFile(const std::string& path);
  // The same for a source already in memory.
  void LoadFromMemory(const std::uint8_t* data, std::size_t size);
  // The file the source was read from, noted through the handle that read
  // it; empty for a source from memory or where the system can't tell.
  const std::optional<os::FileIdentity>& SourceFile() const { return source_file_; }

  // Decodes the loaded source once; later calls return the same raster. On a
  // machine with several CPUs a large single-scan colour source is decoded in
  // strips on worker threads, with the same result; request forces the strips
  // (for tests).
  TBitmap& Decode();
  TBitmap& Decode(const StripRequest& request);
  // Decodes the loaded source into sink instead, the same way, keeping no
  // raster of its own: rows go out in batches, each strip's from its thread.
  // Raises what Decode raises. False when the sink took no more rows and the
  // decode stopped there.
  bool DecodeInto(RowSink& sink);
  bool DecodeInto(RowSink& sink, const StripRequest& request);
  // How many strips gave the decoded raster: 1 when one thread decoded it
  // whole (also when strips met damage and the decode was done again).
  int StripCount() const { return strip_count_; }
  // How many strips the decode set out with: more than StripCount() when
  // they met damage and one thread decoded the source again.
  int StripsTried() const { return strips_tried_; }

 private:
  std::unique_ptr<TJPEGData> NewData(std::size_t size);
  void TakeData(std::unique_ptr<TJPEGData> data);

  OutputDepth depth_;
  std::unique_ptr<TJPEGData> data_ = std::make_unique<TJPEGData>();
  std::unique_ptr<TBitmap> bitmap_;
  std::optional<os::FileIdentity> source_file_;
  int strip_count_ = 0;
  int strips_tried_ = 0;
};

}  // namespace talvirex
