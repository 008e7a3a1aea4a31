// Copying between open files a block at a time.
#include "os/block_copy.h"

#include <algorithm>
#include <vector>

namespace talvirex::os::detail {

bool CopyInBlocks(Handle from, Handle to, std::uint64_t offset, std::uint64_t size) {
  // Large enough that the calls cost little beside the bytes they move.
  constexpr std::uint64_t kBlock = std::uint64_t{4} << 20;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(kBlock, size)));
  for (const std::uint64_t end = offset + size; offset < end;) {
    const auto count = static_cast<std::size_t>(std::min(kBlock, end - offset));
    if (!ReadFileAt(from, block.data(), count, offset) || !WriteFileAt(to, block.data(), count, offset))
      return false;
    offset += count;
  }
  return true;
}

}  // namespace talvirex::os::detail
