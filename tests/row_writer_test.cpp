// A row of the raw pixel file under a failing file system: the file and the
// I/O error code must be those of a writer that writes one pixel triple per
// call, whether the system writes what fits (POSIX) or fails a write that
// doesn't fit whole (Windows).
#include "tool/row_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace talvirex {
namespace {

enum class Behaviour {
  WritesWhatFits,  // POSIX: a short count, then the system's code once full
  FailsWhole,      // Windows: a write that doesn't fit fails, writing nothing
};

// A file with room for `capacity` bytes; past that, writes go as `behaviour`
// says and fail with `code`. Each call moves at most `chunk` bytes.
class FakeFile : public FileSink {
 public:
  FakeFile(Behaviour behaviour, std::size_t capacity, std::int32_t code,
           std::size_t chunk = SIZE_MAX)
      : behaviour_(behaviour), capacity_(capacity), code_(code), chunk_(chunk) {}

  bool Write(const std::uint8_t* data, std::size_t size, std::size_t* written,
             std::int32_t* error) override {
    ++calls_;
    *written = 0;
    const std::size_t room = capacity_ - bytes_.size();
    if (room == 0 || (behaviour_ == Behaviour::FailsWhole && size > room)) {
      *error = code_;
      return false;
    }
    *written = std::min({size, room, chunk_});
    bytes_.insert(bytes_.end(), data, data + *written);
    return true;
  }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  int Calls() const { return calls_; }

 private:
  Behaviour behaviour_;
  std::size_t capacity_;
  std::int32_t code_;
  std::size_t chunk_;
  std::vector<std::uint8_t> bytes_;
  int calls_ = 0;
};

constexpr std::size_t kRow = 15;  // five pixels
constexpr int kRows = 3;

std::vector<std::uint8_t> Image() {
  std::vector<std::uint8_t> pixels(kRow * kRows);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i + 1);
  return pixels;
}

// The rows in turn until one fails; the code of the failure, or 0.
template <class WriteOneRow>
std::int32_t WriteImage(const std::vector<std::uint8_t>& image, WriteOneRow write) {
  for (int y = 0; y < kRows; ++y)
    if (const std::int32_t code = write(image.data() + y * kRow)) return code;
  return 0;
}

// The writer the row writer stands in for: one call per pixel triple.
std::int32_t WriteTriples(FileSink& file, const std::uint8_t* row) {
  for (std::size_t x = 0; x < kRow; x += 3) {
    std::size_t written = 0;
    std::int32_t error = 0;
    if (!file.Write(row + x, 3, &written, &error)) return error;
    if (written < 3) return 101;
  }
  return 0;
}

struct FailureCase {
  const char* name;
  Behaviour behaviour;
  std::int32_t code;     // the system's code once the space has run out
  std::size_t capacity;  // bytes that fit
  std::size_t chunk;     // most bytes a call moves
  std::size_t kept;      // bytes in the file afterwards
  std::int32_t result;   // the I/O error code, 0 for none
  int calls;             // system writes made
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

constexpr std::int32_t kTooLarge = 223;  // EFBIG: a file-size limit
constexpr std::int32_t kDiskFull = 112;  // ENOSPC, ERROR_DISK_FULL
constexpr Behaviour kPosix = Behaviour::WritesWhatFits;
constexpr Behaviour kWindows = Behaviour::FailsWhole;

class RowWriterFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(RowWriterFailureTest, LeavesWhatOneWritePerTripleLeaves) {
  const FailureCase& c = GetParam();
  const std::vector<std::uint8_t> image = Image();

  FakeFile file(c.behaviour, c.capacity, c.code, c.chunk);
  const std::int32_t result =
      WriteImage(image, [&](const std::uint8_t* row) { return WriteRow(file, row, kRow); });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(file.Bytes(), std::vector<std::uint8_t>(image.begin(), image.begin() + c.kept));
  EXPECT_EQ(file.Calls(), c.calls);

  // The table itself, against the writer it stands in for.
  FakeFile triples(c.behaviour, c.capacity, c.code, c.chunk);
  EXPECT_EQ(WriteImage(image, [&](const std::uint8_t* row) { return WriteTriples(triples, row); }),
            c.result);
  EXPECT_EQ(triples.Bytes(), file.Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowWriterFailureTest,
    testing::Values(
        // Room for everything: one write a row.
        FailureCase{"posix_all_fits", kPosix, kDiskFull, 45, SIZE_MAX, 45, 0, 3},
        FailureCase{"windows_all_fits", kWindows, kDiskFull, 45, SIZE_MAX, 45, 0, 3},
        // The space ends on a triple boundary inside row 2.
        FailureCase{"posix_limit_at_triple_boundary", kPosix, kTooLarge, 33, SIZE_MAX, 33,
                    kTooLarge, 4},
        FailureCase{"posix_disk_full_at_triple_boundary", kPosix, kDiskFull, 33, SIZE_MAX, 33,
                    kDiskFull, 4},
        FailureCase{"windows_limit_at_triple_boundary", kWindows, kTooLarge, 33, SIZE_MAX, 33,
                    kTooLarge, 5},
        FailureCase{"windows_disk_full_at_triple_boundary", kWindows, kDiskFull, 33, SIZE_MAX, 33,
                    kDiskFull, 5},
        // The space ends inside a triple: POSIX writes part of it (101);
        // Windows refuses the whole triple.
        FailureCase{"posix_limit_inside_triple", kPosix, kTooLarge, 34, SIZE_MAX, 34, 101, 3},
        FailureCase{"posix_disk_full_inside_triple", kPosix, kDiskFull, 34, SIZE_MAX, 34, 101, 3},
        FailureCase{"windows_limit_inside_triple", kWindows, kTooLarge, 35, SIZE_MAX, 33,
                    kTooLarge, 5},
        FailureCase{"windows_disk_full_inside_triple", kWindows, kDiskFull, 34, SIZE_MAX, 33,
                    kDiskFull, 5},
        // The space ends at a row's end: the next row finds no room at all.
        FailureCase{"posix_full_at_row_end", kPosix, kDiskFull, 30, SIZE_MAX, 30, kDiskFull, 4},
        FailureCase{"windows_full_at_row_end", kWindows, kDiskFull, 30, SIZE_MAX, 30, kDiskFull,
                    4},
        FailureCase{"posix_no_room_at_all", kPosix, kTooLarge, 0, SIZE_MAX, 0, kTooLarge, 2},
        FailureCase{"windows_no_room_at_all", kWindows, kDiskFull, 0, SIZE_MAX, 0, kDiskFull, 2},
        // A short count on a triple boundary with room left: the row is
        // finished one triple a call.
        FailureCase{"short_at_boundary_with_room_left", kPosix, kDiskFull, 45, 6, 45, 0, 12}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvirex
