// libjpeg's source manager over a loaded source held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "decode/memory_stream.h"

namespace talvirex {

// The size of the buffer through which libjpeg receives the source.
inline constexpr std::size_t kTransferBufferSize = 4096;

// Attaches a source manager reading stream from its start. The manager and its
// transfer buffer live in the decompressor's permanent pool. Must run inside
// a guarded step: allocation failures and an empty source are libjpeg errors.
void AttachMemorySource(j_decompress_ptr cinfo, TMemoryStream& stream);
// The same over bytes held elsewhere, left untouched: each decompressor keeps
// its own place in them, so several may read one loaded source at once.
void AttachMemorySource(j_decompress_ptr cinfo, const std::uint8_t* data, std::size_t size);

// libjpeg's skip_input_data for the tool's source managers: passes over count
// bytes, refilling through the attached manager's own fill_input_buffer.
void SkipInputData(j_decompress_ptr cinfo, long count);

}  // namespace talvirex
