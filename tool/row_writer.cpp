// One row of the raw pixel file.
#include "tool/row_writer.h"

#include "tool/in_out_error.h"

namespace talvirex {
namespace {

constexpr std::size_t kTriple = 3;

}  // namespace

std::int32_t WriteRow(FileSink& file, const std::uint8_t* row, std::size_t size) {
  std::size_t written = 0;
  std::int32_t error = 0;
  if (file.Write(row, size, &written, &error)) {
    if (written >= size) return 0;
    if (written % kTriple != 0) return kShortWrite;
  } else {
    // A failed write moved nothing (on Windows even when part would have fit).
    written = 0;
  }
  // The space ended on a triple boundary, or nothing went in: the next triple
  // tells which of the system's limits it was.
  for (std::size_t offset = written; offset < size; offset += kTriple) {
    std::size_t count = 0;
    if (!file.Write(row + offset, kTriple, &count, &error)) return error;
    if (count < kTriple) return kShortWrite;
  }
  return 0;
}

}  // namespace talvirex
