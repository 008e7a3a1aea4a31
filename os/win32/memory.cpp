// Windows memory: large blocks straight from the system, in ordinary pages.
#include "os/os.h"

#include <new>

#include "os/win32/error_codes.h"

namespace talvirex::os {

using namespace detail;

// Windows has no call that gives fresh pages their memory ahead of the first
// touch; they come as touched.
void PopulatePages(void*, std::size_t) {}

Block AllocateBlock(std::size_t size) {
  if (size < kPageBlockMinimum) {
    Block block(new (std::nothrow) std::uint8_t[size], {size, false});
    // The C runtime's heap sets no system code; it fails for want of memory.
    if (!block) last_error = ERROR_NOT_ENOUGH_MEMORY;
    return block;
  }
  void* pages = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!pages) Fail();  // 8, or 1455 when the commit limit is reached
  return Block(static_cast<std::uint8_t*>(pages), {size, pages != nullptr});
}

Block TakeBackBlock(std::uint8_t* data, std::size_t size) {
  return Block(data, {size, size >= kPageBlockMinimum});
}

void BlockDeleter::operator()(std::uint8_t* block) const {
  if (pages)
    ::VirtualFree(block, 0, MEM_RELEASE);
  else
    delete[] block;
}

}  // namespace talvirex::os
