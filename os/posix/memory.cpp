// POSIX memory: large blocks straight from the system, in huge pages.
#include "os/os.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <new>
#include <optional>

#include "os/block_size.h"
#include "os/posix/error_codes.h"

namespace talvirex::os {

using namespace detail;

// Huge pages cover only whole, aligned stretches of this size.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A large block's length: whole huge pages, the same when it is taken back;
// nothing where that passes what the system can address.
std::optional<std::size_t> HugePageLength(std::uint64_t size) {
  return BlockSize(size, 1, kHugePage);
}

Block AllocateBlock(std::size_t size) {
  if (size < kPageBlockMinimum) {
    Block block(new (std::nothrow) std::uint8_t[size], {size, false});
    if (!block) last_error = WindowsCode(ENOMEM);
    return block;
  }
  // Whole huge pages from an aligned start: a ragged edge would be served in
  // small pages, a fault each.
  // One huge page more than the length is mapped, to start from an aligned
  // address.
  const std::optional<std::size_t> whole = HugePageLength(size);
  if (!whole || *whole > std::numeric_limits<std::size_t>::max() - kHugePage) {
    last_error = WindowsCode(ENOMEM);
    return Block(nullptr, {size, false});
  }
  const std::size_t length = *whole;
  void* mapping = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    Fail(errno);
    return Block(nullptr, {size, false});
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(mapping, aligned - start);
  munmap(reinterpret_cast<void*>(aligned + length), start + kHugePage - aligned);
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return Block(reinterpret_cast<std::uint8_t*>(aligned), {length, true});
}

Block TakeBackBlock(std::uint8_t* data, std::size_t size) {
  if (size < kPageBlockMinimum) return Block(data, {size, false});
  return Block(data, {*HugePageLength(size), true});
}

void PopulatePages(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  // Kernels before 5.14 refuse the advice; the pages then come as touched.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

void BlockDeleter::operator()(std::uint8_t* block) const {
  if (pages)
    munmap(block, size);
  else
    delete[] block;
}

}  // namespace talvirex::os
