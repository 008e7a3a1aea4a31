// libjpeg's memory: the system-dependent part of its memory manager, which
// a program may supply in place of the library's own (jmemnobs.c, in
// libjpeg's jmemsys.h interface). The same calls as the library's, except
// that large objects come from the OS layer's blocks: a progressive source's
// whole-image coefficients (69 MB at 24 megapixels) then come in huge pages
// where the system has them, not in small pages first touched one at a time,
// which took half of such a decode on a virtual machine. Linked into the
// program itself, where the shared library's calls to these reach it (the
// static builds link it instead of the library's).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "os/os.h"

struct backing_store_struct;

extern "C" {

void* jpeg_get_small(j_common_ptr, std::size_t size) { return std::malloc(size); }

void jpeg_free_small(j_common_ptr, void* object, std::size_t) { std::free(object); }

void* jpeg_get_large(j_common_ptr, std::size_t size) {
  return talvirex::os::AllocateBlock(size).release();
}

void jpeg_free_large(j_common_ptr, void* object, std::size_t size) {
  // Freed as the block goes, the way AllocateBlock made it.
  const talvirex::os::Block block =
      talvirex::os::TakeBackBlock(static_cast<std::uint8_t*>(object), size);
}

std::size_t jpeg_mem_available(j_common_ptr cinfo, std::size_t, std::size_t max_bytes_needed,
                               std::size_t already_allocated) {
  const auto limit = static_cast<std::size_t>(cinfo->mem->max_memory_to_use);
  if (limit == 0) return max_bytes_needed;
  return limit > already_allocated ? limit - already_allocated : 0;
}

// No temporary files: every object is held in memory, as jpeg_mem_available
// promises.
void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) {
  ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}

long jpeg_mem_init(j_common_ptr) { return 0; }

void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"
