// libjpeg's source manager over a stream spliced from a loaded source: its
// headers, with the frame height cut to the rows that remain, then its scan
// data from just past one restart marker on. A view of the loaded bytes: the
// scan data is never copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace talvirex {

struct Splice {
  const std::uint8_t* data = nullptr;  // the loaded source
  std::size_t size = 0;
  std::size_t frame_height_at = 0;  // the frame header's two height bytes
  std::uint16_t frame_height = 0;   // the height written there instead
  std::size_t headers_end = 0;      // the first byte after the scan header
  std::size_t resume_at = 0;        // just past the restart marker spliced at
  // The markers after resume_at are numbered this much lower (mod 8), so that
  // the first of them is RST0, as at the start of a scan.
  int renumber_by = 0;
};

// Attaches a source manager reading splice, in transfer buffers as large as
// the memory source's; the scan data goes in the same pieces as in a whole
// read of the file (ending at the same multiples of the buffer size), so
// libjpeg finds as many bytes left in its buffer at each byte as it would
// there. splice must outlive the decompressor's use of it. Must run inside a
// guarded step.
void AttachSplicedSource(j_decompress_ptr cinfo, const Splice& splice);

}  // namespace talvirex
