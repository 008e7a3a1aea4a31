// End to end on Linux: where the file system's space or the file-size limit
// ends decides the failure, exactly as when every pixel triple is a write of
// its own. On a triple boundary the next triple fails with the system's code
// (223 for the size limit, 112 for a full disk); inside a triple that triple
// is written short ("Disk full", 101). The file keeps every byte that fitted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

#include "expected_output.h"
#include "tmpfs_mount.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

enum class Limit { FileSize, SmallDisk };

struct WriteFailureCase {
  const char* name;
  Limit limit;
  int width;       // a row is 3 * width bytes
  int height;
  long long room;  // bytes the limit lets through (a disk: whole 4 KiB pages)
  int rows_written;
  const char* message;
};

TEST(WriteFailureTableTest, FailureAndFileAreThoseOfOneWritePerTriple) {
  if (!ToolIsNative()) GTEST_SKIP() << "a POSIX resource limit and file system";
  if (sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the disk sizes below count 4 KiB pages";
  const WriteFailureCase cases[] = {
      // Rows of 15 bytes: the limit falls inside row 2.
      {"size limit on a triple boundary", Limit::FileSize, 5, 4, 2 * 15 + 6, 2, "I/O error 223."},
      {"size limit inside a triple", Limit::FileSize, 5, 4, 2 * 15 + 8, 2, "Disk full."},
      {"size limit at a row's end", Limit::FileSize, 5, 4, 2 * 15, 2, "I/O error 223."},
      // Rows of 3,000 bytes: 12 pages are 16,384 triples, 11 pages end in the
      // middle of one.
      {"full disk on a triple boundary", Limit::SmallDisk, 1000, 40, 12 * 4096, 16,
       "I/O error 112."},
      {"full disk inside a triple", Limit::SmallDisk, 1000, 40, 11 * 4096, 15, "Disk full."},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileText(dir / "in.jpg", SmallJpeg(c.width, c.height));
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

    const ToolResult result = RunTool(run);
    EXPECT_EQ(result.out, kBanner + ProgressLines(c.rows_written));
    ExpectReport(result, "EInOutError", c.message);
    const std::string want = OraclePixels(dir / "in.jpg");
    const std::string have = FileText(dir / output);
    EXPECT_EQ(have.size(), static_cast<std::size_t>(c.room));
    EXPECT_TRUE(have == want.substr(0, have.size())) << "the kept bytes differ from the image's";
  }
}

}  // namespace
}  // namespace talvirex::test
