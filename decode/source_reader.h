// Reading a source file whole into memory: by its size, or to its end when it
// is a pipe.
#pragma once

#include "decode/memory_stream.h"
#include "os/os.h"

namespace talvirex {

// Fills stream with every byte of the open file. A regular file or a
// character device gives as many bytes as its size says; a pipe or a FIFO has
// no size and is read until its writer closes it. Raises EReadError when a
// read fails or a file gives fewer bytes than its size, EStreamError when
// memory runs short.
void ReadSource(os::Handle file, TMemoryStream& stream);

// The EStreamError of a source that memory can't hold.
[[noreturn]] void RaiseOutOfStreamMemory();

}  // namespace talvirex
