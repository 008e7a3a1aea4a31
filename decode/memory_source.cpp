// libjpeg's source manager over a loaded source held in memory.
#include "decode/memory_source.h"

#include <jerror.h>

#include <cstring>

namespace talvirex {
namespace {

// Feeds libjpeg from bytes held in memory, copying them piece by piece into a transfer buffer that
// the library reads. AttachMemorySource must run before jpeg_read_header: it installs the
// callbacks and rewinds, after which libjpeg calls FillInputBuffer whenever the buffer runs dry.
// The reading state sits in the MemorySource behind cinfo->src. Once the data is used up, refills
// supply an end-of-image marker with a warning.
static_assert(JERR_INPUT_EMPTY == 42 && JWRN_JPEG_EOF == 120,
              "libjpeg's message codes must be numbered as in API version 62");

struct MemorySource {
  jpeg_source_mgr pub;  // first, so libjpeg's pointer to it is a pointer to this
  // The loaded source, read front to back: the stream's bytes, or a view.
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
  JOCTET* buffer;
  boolean start_of_file;
};

MemorySource* Source(j_decompress_ptr cinfo) {
  return reinterpret_cast<MemorySource*>(cinfo->src);
}

void InitSource(j_decompress_ptr cinfo) { Source(cinfo)->start_of_file = TRUE; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  MemorySource* source = Source(cinfo);
  std::size_t count = source->size - source->position;
  if (count > kTransferBufferSize) count = kTransferBufferSize;
  if (count) std::memcpy(source->buffer, source->data + source->position, count);
  source->position += count;
  if (count == 0) {
    // The first fill clears the flag, so only a source with no bytes at all fails here; ERREXIT
    // does not return.
    if (source->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // The data ended early; every later call hands the marker over again.
    count = HandOverEndOfImage(cinfo, source->buffer);
  }
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = count;
  source->start_of_file = FALSE;
  return TRUE;
}

void TermSource(j_decompress_ptr) {}

// With 10 bytes buffered, a skip of 25 uses those up, refills and moves on 15. Past the end of the
// data each refill yields 2 marker bytes, so the loop still finishes.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  auto n = static_cast<std::size_t>(count);
  while (n > source->bytes_in_buffer) {
    n -= source->bytes_in_buffer;
    (*source->fill_input_buffer)(cinfo);
  }
  source->next_input_byte += n;
  source->bytes_in_buffer -= n;
}

}  // namespace

void SetUpSourceManager(jpeg_source_mgr& manager, void (*init_source)(j_decompress_ptr),
                        boolean (*fill_input_buffer)(j_decompress_ptr)) {
  manager.init_source = init_source;
  manager.fill_input_buffer = fill_input_buffer;
  manager.skip_input_data = SkipInputData;
  manager.resync_to_restart = jpeg_resync_to_restart;
  manager.term_source = TermSource;
  // An empty buffer makes libjpeg's first read call fill_input_buffer.
  manager.next_input_byte = nullptr;
  manager.bytes_in_buffer = 0;
}

std::size_t HandOverEndOfImage(j_decompress_ptr cinfo, JOCTET* buffer) {
  WARNMS(cinfo, JWRN_JPEG_EOF);
  buffer[0] = 0xFF;
  buffer[1] = JPEG_EOI;
  return 2;
}

void AttachMemorySource(j_decompress_ptr cinfo, TMemoryStream& stream) {
  stream.SetPosition(0);
  AttachMemorySource(cinfo, stream.Data(), stream.Size());
}

// The bytes are not copied here: data must stay in place while cinfo reads.
void AttachMemorySource(j_decompress_ptr cinfo, const std::uint8_t* data, std::size_t size) {
  // Allocated once, in the pool that lasts as long as the decompressor; attaching again reuses it,
  // so a src already set must be a MemorySource.
  if (!cinfo->src) {
    auto* source = static_cast<MemorySource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT,
                                   sizeof(MemorySource)));
    source->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kTransferBufferSize));
    cinfo->src = &source->pub;
  }
  MemorySource* source = Source(cinfo);
  SetUpSourceManager(source->pub, InitSource, FillInputBuffer);
  source->data = data;
  source->size = size;
  source->position = 0;
}

}  // namespace talvirex
