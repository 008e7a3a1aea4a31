// Writing one row of the raw pixel file: one system write while that works,
// and on a failure the file and the code that writing one pixel triple per
// call would have left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvirex {

// The system's write to the open output file. A seam, so that tests can make
// writes fail whole or come back short where they choose.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // One system write; *written receives the count the system reports. On a
  // failure, false with the system's error code in *error.
  virtual bool Write(const std::uint8_t* data, std::size_t size, std::size_t* written,
                     std::int32_t* error) = 0;
};

// Writes size bytes (whole pixel triples) in one call. When that call fails
// or comes back short, finishes the row as one write per triple would have:
// a short write that ended inside a triple is that triple written short
// (kShortWrite); otherwise the triples from the first unwritten one go one
// call each until one fails (the system's code) or comes back short
// (kShortWrite). Returns 0 when the whole row is in the file, else the I/O
// error code.
std::int32_t WriteRow(FileSink& file, const std::uint8_t* row, std::size_t size);

}  // namespace talvirex
