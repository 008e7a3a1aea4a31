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

// Sets up what the tool's source managers share: their own init_source and
// fill_input_buffer; a skip that refills through that fill_input_buffer,
// libjpeg's own resynchronisation at restart markers, nothing to do at the
// end; and an empty buffer, so that the first read fills it.
void SetUpSourceManager(jpeg_source_mgr& manager, void (*init_source)(j_decompress_ptr),
                        boolean (*fill_input_buffer)(j_decompress_ptr));

// For a fill_input_buffer that found the data at its end: warns as libjpeg's
// own sources do and puts an end-of-image marker in buffer, so that libjpeg
// finishes with what it has instead of waiting for bytes that never come.
// The marker's size in bytes.
std::size_t HandOverEndOfImage(j_decompress_ptr cinfo, JOCTET* buffer);

}  // namespace talvirex
