// The fault probe's allocator: the C library's, until it is told to refuse.
#include "refusing_allocator.h"

#include <cstddef>
#include <string_view>

#include "os/os.h"

namespace talvirex::test {
namespace {
// Passes malloc, calloc, realloc and free through to the C library until this flag is set, after
// which the next wrapped call ends the process. Nothing clears the flag, and without
// TALVIREX_WRAPPED_ALLOCATOR setting it has no effect.
volatile bool refused = false;
}  // namespace

void RefuseAllocation() { refused = true; }

}  // namespace talvirex::test

#ifdef TALVIREX_WRAPPED_ALLOCATOR
namespace talvirex::test {
namespace {
// Must not allocate itself: with the flag set, a wrapped call from here would enter Refuse again
// without end. Hence the constant text, not a built string.
[[noreturn]] void Refuse() {
  constexpr std::string_view kText = "Allocation after the fault\r\n";
  os::WriteAtFault(os::StandardErrorAtFault(), kText.data(), kText.size());
  os::EndProcessAtOnce(3);
}
}  // namespace
}  // namespace talvirex::test

extern "C" {
// The linker's --wrap binds each __real_ name to the C library's own function.
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);

void* __wrap_malloc(std::size_t size) {
  if (talvirex::test::refused) talvirex::test::Refuse();
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (talvirex::test::refused) talvirex::test::Refuse();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
  if (talvirex::test::refused) talvirex::test::Refuse();
  return __real_realloc(block, size);
}
// Releasing counts too, even free(nullptr), and reports the same text.
void __wrap_free(void* block) {
  if (talvirex::test::refused) talvirex::test::Refuse();
  __real_free(block);
}
}
#endif
