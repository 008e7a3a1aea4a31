// End to end on Linux: where the file system's space or the file-size limit
// ends decides the failure, exactly as when every pixel triple is a write of
// its own. On a triple boundary the next triple fails with the system's code
// (223 for the size limit, 112 for a full disk); inside a triple that triple
// is written short ("Disk full", 101). The file keeps every byte that fitted.
//
// Every destination that is a file is written while the image decodes, into
// a hidden file, in strips for the larger sources; when that write fails the
// tool decodes again and writes row by row. So each case runs into a new
// file and into existing ones (empty, smaller and larger than the output),
// and every run must leave the same file, console and status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "expected_output.h"
#include "tmpfs_mount.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

enum class Limit { FileSize, SmallDisk };

struct WriteFailureCase {
  std::string name;
  Limit limit;
  std::string jpeg;
  int width;       // a row is 3 * width bytes
  long long room;  // bytes the limit lets through (a disk: whole 4 KiB pages)
  int components = 3;  // 1: grayscale, dithered to the palette's grays
};

// 1536 x 512: rows of 4,608 bytes, more than a page; decoded in strips.
constexpr int kWide = 1536, kHigh = 512;
constexpr long long kWideRow = 3LL * kWide;
static_assert(kWideRow > 4096, "the first row must cross the first page");

std::string Photo(bool markers, int components) {
  JpegRecipe recipe =
      markers ? PhotoWithRowRestarts(kWide, kHigh, 90) : PhotoRecipe(kWide, kHigh, 90);
  if (components == 1) {
    // Its strips dither in order: rows reach the file from several threads.
    recipe.components = 1;
    recipe.in_space = recipe.jpeg_space = JCS_GRAYSCALE;
    recipe.h_samp = recipe.v_samp = 1;
    if (markers) recipe.restart_interval = kWide / 8;  // a marker each row of MCUs
  }
  const Bytes bytes = MakeJpeg(recipe);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<WriteFailureCase> Cases() {
  std::vector<WriteFailureCase> cases = {
      // Rows of 15 bytes: the limit falls inside row 2.
      {"size limit on a triple boundary", Limit::FileSize, SmallJpeg(5, 4), 5, 2 * 15 + 6},
      {"size limit inside a triple", Limit::FileSize, SmallJpeg(5, 4), 5, 2 * 15 + 8},
      {"size limit at a row's end", Limit::FileSize, SmallJpeg(5, 4), 5, 2 * 15},
      // Rows of 3,000 bytes: 12 pages are 16,384 triples, 11 pages end in the
      // middle of one.
      {"full disk on a triple boundary", Limit::SmallDisk, SmallJpeg(1000, 40), 1000, 12 * 4096},
      {"full disk inside a triple", Limit::SmallDisk, SmallJpeg(1000, 40), 1000, 11 * 4096},
  };
  for (const int components : {3, 1}) {
    for (const bool markers : {true, false}) {
      const std::string jpeg = Photo(markers, components);
      const std::string kind = std::string(components == 1 ? ", grayscale" : "") +
                               (markers ? ", markers" : ", no markers");
      const auto add = [&](const std::string& name, Limit limit, long long room) {
        cases.push_back({name + kind, limit, jpeg, kWide, room, components});
      };
      add("size limit at the first row", Limit::FileSize, 0);
      add("size limit in mid-image", Limit::FileSize, 256 * kWideRow + 1000);
      add("size limit in the last row", Limit::FileSize, 511 * kWideRow + 3 * 1000);
      add("full disk in the first row", Limit::SmallDisk, 4096);
      add("full disk in mid-image", Limit::SmallDisk, 288 * 4096);
      add("full disk in the last row", Limit::SmallDisk, 575 * 4096);
    }
  }
  return cases;
}

TEST(WriteFailureTableTest, FailureAndFileAreThoseOfOneWritePerTriple) {
  if (!ToolIsNative()) GTEST_SKIP() << "a POSIX resource limit and file system";
  if (sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the disk sizes below count 4 KiB pages";
  for (const WriteFailureCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileText(dir / "in.jpg", c.jpeg);
    std::string output = "out.bgr";
    ToolRun run = RunIn(dir, {"in.jpg", output}, "\n");
    std::optional<TmpfsMount> disk;
    if (c.limit == Limit::FileSize) {
      run.file_size_limit = c.room;
      run.stdout_setup = StreamSetup::Pipe;  // the limit would cut a file
    } else {
      disk.emplace(dir / "disk", c.room);
      if (!disk->Mounted()) {
        std::cout << "skipped " << c.name << ": cannot mount a tmpfs here: " << disk->Error()
                  << "\n";
        continue;
      }
      output = "disk/out.bgr";
      run.arguments[1] = output;
    }
    const std::string want = OracleRawFile(c.components, dir / "in.jpg");
    const int rows_written = static_cast<int>(c.room / (3LL * c.width));
    const char* message = c.room % 3 != 0              ? "Disk full."
                          : c.limit == Limit::FileSize ? "I/O error 223."
                                                       : "I/O error 112.";

    const ToolResult fresh = RunTool(run);
    EXPECT_EQ(fresh.out, kBanner + ProgressLines(rows_written));
    ExpectReport(fresh, "EInOutError", message);
    const std::string have = FileText(dir / output);
    EXPECT_EQ(have.size(), static_cast<std::size_t>(c.room));
    EXPECT_TRUE(have == want.substr(0, have.size())) << "the kept bytes differ from the image's";

    // The same destination existing already, empty, smaller than the
    // output, or (where the limit is no disk's) larger: emptied, then
    // written in place, so that it meets the same limit.
    for (const std::size_t existing_size :
         {std::size_t{0}, std::size_t{4096}, want.size() + 4096}) {
      if (existing_size > want.size() && c.limit == Limit::SmallDisk) continue;
      SCOPED_TRACE("an existing file of " + std::to_string(existing_size) + " bytes");
      std::remove((dir / output).c_str());
      WriteFileText(dir / output, std::string(existing_size, 'x'));
      const ToolResult existing = RunTool(run);
      EXPECT_EQ(existing.status, fresh.status);
      EXPECT_EQ(existing.out, fresh.out);
      EXPECT_EQ(existing.err, fresh.err);
      EXPECT_TRUE(FileText(dir / output) == have) << "the file differs from an existing one's";
    }
  }
}

}  // namespace
}  // namespace talvirex::test
