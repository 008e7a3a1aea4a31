// The source manager of a strip that starts at a restart marker.
#include "decode/spliced_source.h"

#include <jerror.h>

#include <cstring>

#include "decode/memory_source.h"

namespace talvirex {
namespace {

struct SplicedSource {
  jpeg_source_mgr pub;  // first, so libjpeg's pointer to it is a pointer to this
  const Splice* splice;
  std::size_t position;  // in the loaded source
  bool in_scan_data;     // past the headers: reading from resume_at on
  bool after_ff;         // the last byte handed over was FF
  JOCTET* buffer;
};

SplicedSource* Source(j_decompress_ptr cinfo) {
  return reinterpret_cast<SplicedSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr) {}

// A restart marker's code gets the number it has counted from the splice.
void Renumber(SplicedSource* source, JOCTET* bytes, std::size_t count) {
  const int by = source->splice->renumber_by;
  bool after_ff = source->after_ff;
  for (std::size_t i = 0; i < count; ++i) {
    const JOCTET byte = bytes[i];
    if (after_ff && byte >= 0xD0 && byte <= 0xD7)
      bytes[i] = static_cast<JOCTET>(0xD0 + ((byte - 0xD0 - by) & 7));
    after_ff = byte == 0xFF;
  }
  source->after_ff = after_ff;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  SplicedSource* source = Source(cinfo);
  const Splice& splice = *source->splice;
  if (!source->in_scan_data && source->position >= splice.headers_end) {
    source->in_scan_data = true;
    source->position = splice.resume_at;
  }
  std::size_t end;
  if (source->in_scan_data) {
    end = (source->position / kTransferBufferSize + 1) * kTransferBufferSize;
    if (end > splice.size) end = splice.size;
  } else {
    end = source->position + kTransferBufferSize;
    if (end > splice.headers_end) end = splice.headers_end;
  }
  std::size_t count = end > source->position ? end - source->position : 0;
  if (count == 0) {
    count = HandOverEndOfImage(cinfo, source->buffer);
  } else {
    std::memcpy(source->buffer, splice.data + source->position, count);
    if (source->in_scan_data) {
      Renumber(source, source->buffer, count);
    } else {
      for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = splice.frame_height_at + i;
        if (at >= source->position && at < end)
          source->buffer[at - source->position] =
              static_cast<JOCTET>(i == 0 ? splice.frame_height >> 8 : splice.frame_height & 0xFF);
      }
    }
    source->position = end;
  }
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = count;
  return TRUE;
}

}  // namespace

void AttachSplicedSource(j_decompress_ptr cinfo, const Splice& splice) {
  auto* source = static_cast<SplicedSource*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SplicedSource)));
  source->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kTransferBufferSize));
  SetUpSourceManager(source->pub, InitSource, FillInputBuffer);
  source->splice = &splice;
  source->position = 0;
  source->in_scan_data = false;
  source->after_ff = false;
  cinfo->src = &source->pub;
}

}  // namespace talvirex
