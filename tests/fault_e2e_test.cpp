// End to end under hostile sources, exhausted memory and disk, and memory
// access faults: every run ends in one of the tool's three outcomes (a
// converted file, "JPEG file read error", or the failure report with status
// 1), never in a signal, and a failed write keeps exactly what was written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "djpeg_oracle.h"
#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "libjpeg_probe.h"
#include "tmpfs_mount.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

// ---- Memory: a tiny file that declares the largest size libjpeg accepts.

struct MemoryCase {
  const char* name;
  int height;  // declared, over a width of 65500
  bool progressive;
  const char* class_name;
  const char* message;
};

TEST(MemoryLimitTest, HugeDeclaredSizeIsReportedWithoutOutput) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a POSIX resource limit";
  if (kSanitized) GTEST_SKIP() << "a sanitized binary needs more address space than any limit";
  // Baseline: libjpeg needs little; the raster (12 GiB) is refused. Progressive:
  // libjpeg's whole-image coefficient buffers are refused first. A raster of
  // 4,295,097,000 bytes, which a 32-bit size would cut to 129,704: refused
  // too, never allocated small and written past.
  const MemoryCase cases[] = {
      {"baseline", 65500, false, "EOutOfResources",
       "Not enough memory resources are available to process this command."},
      {"progressive", 65500, true, "EJPEG", "JPEG error #54."},
      {"a raster just past 4 GiB", 21858, false, "EOutOfResources",
       "Not enough memory resources are available to process this command."},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    JpegRecipe recipe;
    recipe.width = 16;
    recipe.height = 16;
    recipe.progressive = c.progressive;
    WriteFileBytes(dir / "huge.jpg", WithSize(MakeJpeg(recipe), 65500, c.height));
    ToolRun run = RunIn(dir, {"huge.jpg", "out.bgr"}, "\n");
    run.memory_limit = 1LL << 30;
    const ToolResult result = RunTool(run);
    EXPECT_EQ(result.out, kBanner);
    ExpectReport(result, c.class_name, c.message);
    EXPECT_FALSE(FileExists(dir / "out.bgr"));
  }
}

// ---- Disk: a destination on a small file system that fills up mid-image.

struct DiskCase {
  const char* name;
  int width;           // a row is 3 * width bytes
  long long capacity;  // of the file system, whole pages
  int rows_written;    // complete rows before the failing one
  long long kept;      // bytes in the file afterwards
  const char* message;
};

TEST(DiskFullTest, FileKeepsExactlyTheBytesWrittenBeforeTheFailure) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a POSIX file system";
  if (sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the capacities below count 4 KiB pages";
  const DiskCase cases[] = {
      // A row that only partly fits: the system writes what fits, which ends
      // inside a pixel triple (65,536 is no multiple of 3), so that triple is
      // written short (code 101, "Disk full").
      {"row crosses the end", 1000, 64 * 1024, 21, 64 * 1024, "Disk full."},
      // Rows of exactly three pages: the next row finds no room at all.
      {"row starts at the end", 4096, 60 * 1024, 5, 60 * 1024, "I/O error 112."},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TmpfsMount disk(dir / "disk", c.capacity);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
    JpegRecipe recipe;
    recipe.width = c.width;
    recipe.height = 40;
    WriteFileBytes(dir / "in.jpg", MakeJpeg(recipe));

    const ToolResult result = RunTool(RunIn(dir, {"in.jpg", "disk/out.bgr"}, "\n"));
    EXPECT_EQ(result.out, kBanner + ProgressLines(c.rows_written));
    ExpectReport(result, "EInOutError", c.message);
    const std::string want = OraclePixels(dir / "in.jpg");
    const std::string have = FileText(dir / "disk/out.bgr");
    EXPECT_EQ(have.size(), static_cast<std::size_t>(c.kept));
    EXPECT_TRUE(have == want.substr(0, have.size())) << "the kept bytes differ from the image's";
  }
}

// ---- Sources: thousands of damaged files, each run through the binary.

struct Mutant {
  std::string what;
  Bytes bytes;
};

// Bit flips (most in the headers, where the structure is), truncation at and
// inside every header segment, wrong segment lengths, duplicated segments and
// bytes after the end: all from a fixed seed, so every run tries the same.
std::vector<Mutant> Mutants() {
  constexpr int kFlipsPerFixture = 24;
  std::mt19937 random(20261215);  // its output is the same everywhere
  std::vector<Mutant> mutants;
  for (const NamedFixture& fixture : DecodingFixtures()) {
    const Bytes jpeg = MakeJpeg(fixture.recipe);
    const auto add = [&](const std::string& what, Bytes bytes) {
      mutants.push_back({fixture.name + ": " + what, std::move(bytes)});
    };
    const std::vector<Segment> segments = HeaderSegments(jpeg);
    const std::size_t header_end = segments.back().offset + segments.back().size;

    for (int i = 0; i < kFlipsPerFixture; ++i) {
      Bytes bytes = jpeg;
      const std::size_t range = i % 4 == 3 ? bytes.size() : header_end;
      for (unsigned flips = 1 + random() % 4; flips > 0; --flips)
        bytes[random() % range] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      add("bit flips #" + std::to_string(i), std::move(bytes));
    }

    for (const Segment& s : segments) {
      char marker[8];
      std::snprintf(marker, sizeof marker, "FF%02X", s.marker);
      const std::string name = std::string("segment ") + marker + " at " + std::to_string(s.offset);
      for (std::size_t cut : {s.offset, s.code_at, s.code_at + 1, s.code_at + 2,
                              s.offset + s.size / 2, s.offset + s.size})
        if (cut < jpeg.size())
          add(name + ", cut at " + std::to_string(cut), Bytes(jpeg.begin(), jpeg.begin() + cut));

      const bool has_length = s.size > s.code_at + 1 - s.offset;
      if (has_length) {
        const unsigned length = static_cast<unsigned>(s.size - (s.code_at + 1 - s.offset));
        for (unsigned wrong : {0u, 1u, 2u, length - 1, length + 1, length + 64, 0xFFFFu}) {
          Bytes bytes = jpeg;
          bytes[s.code_at + 1] = static_cast<std::uint8_t>(wrong >> 8);
          bytes[s.code_at + 2] = static_cast<std::uint8_t>(wrong);
          add(name + ", length " + std::to_string(wrong), std::move(bytes));
        }
      }

      Bytes twice = jpeg;
      twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(s.offset),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size));
      add(name + ", twice", std::move(twice));
    }

    for (int i = 1; i <= 8; ++i) {
      const std::size_t cut = header_end + (jpeg.size() - header_end) * i / 9;
      add("scan cut at " + std::to_string(cut), Bytes(jpeg.begin(), jpeg.begin() + cut));
    }

    Bytes garbage = jpeg;
    for (int i = 0; i < 300; ++i) garbage.push_back(static_cast<std::uint8_t>(random()));
    add("random bytes after the end", std::move(garbage));
    Bytes two = jpeg;
    two.insert(two.end(), jpeg.begin(), jpeg.end());
    add("a second image after the end", std::move(two));
    Bytes fill = jpeg;
    fill.insert(fill.end(), 100, 0xFF);
    add("fill bytes after the end", std::move(fill));
    Bytes no_end(jpeg.begin(), jpeg.end() - 2);
    no_end.insert(no_end.end(), {0xFF, 0xD8, 0xFF, 0xC0});
    add("markers in place of the end", std::move(no_end));
  }
  return mutants;
}

// The outcome of one run, or a description of how it broke the rules.
std::string Outcome(const ToolResult& result, bool file_left, long long file_size) {
  if (result.signal != 0) return "BROKEN: signal " + std::to_string(result.signal);
  if (result.status == 0 && result.err.empty() && result.out == kReadError && !file_left)
    return "JPEG file read error";
  if (result.status == 0 && result.err.empty() && file_left &&
      result.out.size() > kBanner.size() + kReady.size() &&
      result.out.compare(0, kBanner.size(), kBanner) == 0 &&
      result.out.compare(result.out.size() - kReady.size(), kReady.size(), kReady) == 0) {
    // Every row's progress line, and a file of whole rows of whole pixels.
    int rows = 0;
    while (result.out.find("Line " + std::to_string(rows) + "\r") != std::string::npos) ++rows;
    if (result.out == kBanner + ProgressLines(rows) + kReady && rows > 0 && file_size > 0 &&
        file_size % (3LL * rows) == 0)
      return "converted";
  }
  static const std::regex report(
      "Exception (E[A-Za-z]+) in module " + Escape(ToolModuleName()) +
      " at [0-9A-F]{8,}\\.\r\n([^\r\n]*[^.\r\n])\\.\r\n\r\n");
  std::smatch match;
  if (result.status == 1 && result.out == kBanner && !file_left &&
      std::regex_match(result.err, match, report))
    return "report " + match[1].str() + ": " + match[2].str();
  return "BROKEN: status " + std::to_string(result.status) + ", out " +
         testing::PrintToString(result.out) + ", err " + testing::PrintToString(result.err);
}

TEST(HostileSourceTest, EveryMutantEndsInOneOfTheThreeOutcomes) {
  if (!ToolIsNative()) GTEST_SKIP() << "thousands of runs: the native build only";
  const std::vector<Mutant> mutants = Mutants();
  ASSERT_GE(mutants.size(), 2000u);
  // A sanitized binary starts several times slower and can't run under an
  // address-space limit: there, every sixth mutant runs, and sources
  // declaring a huge raster are left out rather than decoded for minutes.
  constexpr std::size_t kSanitizedStride = 6;
  constexpr long long kSanitizedMaxPixels = 4LL << 20;
  TempDir dir;
  std::map<std::string, int> counts;
  int skipped = 0;
  for (std::size_t i = 0; i < mutants.size(); ++i) {
    const Mutant& mutant = mutants[i];
    if (kSanitized) {
      if (i % kSanitizedStride != 0) {
        ++skipped;
        continue;
      }
      LibjpegOptions header_only;
      header_only.decode = false;
      const LibjpegResult header = DecodeWithLibjpeg(mutant.bytes, header_only);
      if (header.header_read && 1LL * header.width * header.height > kSanitizedMaxPixels) {
        ++skipped;
        continue;
      }
    }
    WriteFileBytes(dir / "in.jpg", mutant.bytes);
    std::remove((dir / "out.bgr").c_str());
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
    if (!kSanitized) run.memory_limit = 256LL << 20;  // a huge raster fails fast
    const ToolResult result = RunTool(run);
    struct stat info {};
    const bool file_left = stat((dir / "out.bgr").c_str(), &info) == 0;
    const std::string outcome = Outcome(result, file_left, file_left ? info.st_size : -1);
    ++counts[outcome];
    if (outcome.rfind("BROKEN", 0) == 0) ADD_FAILURE() << mutant.what << ": " << outcome;
  }
  std::cout << mutants.size() << " mutants, " << skipped << " left out\n";
  for (const auto& [outcome, count] : counts) std::cout << "  " << count << "  " << outcome << "\n";
}

// ---- Memory access faults under the tool's own handler.

TEST(AccessViolationTest, FaultIsReportedWithStatusOne) {
  struct FaultCase {
    const char* name;
    const char* fault;
    const char* data_address;
    long long stack_limit;  // bytes; 0 for the system's own
    int runs;
  };
  const FaultCase cases[] = {
      {"bad-pointer", "bad-pointer", "00000010", 0, 1},
      // The handler's set-up runs before the handler and its own stack exist,
      // so it must fit a tiny stack. Where the stack starts moves from run to
      // run, so a frame too large for it fails only now and then. With no
      // environment, whose strings sit on that stack too: with a few KiB of
      // them even the loader runs out of so small a stack.
      {"bad-pointer, 16 KiB stack", "bad-pointer", "00000010", 16 * 1024, 100},
      // The stack running out reads EStackOverflow: ProcessorFaultTest.
  };
  for (const FaultCase& c : cases) {
    if (c.stack_limit && kSanitized) continue;  // the sanitizers' own frames need more
    for (int i = 0; i < c.runs; ++i) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(i));
      ToolRun run;
      run.command = {TALVIREX_FAULT_PROBE};
      run.arguments = {c.fault};
      if (c.stack_limit) {
        run.stack_limit = c.stack_limit;
        run.empty_environment = true;
      }
      const ToolResult result = RunTool(run);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      const std::string message = "Access violation at address [0-9A-F]{8,} in module "
                                  "'fault_probe'\\. Access of address " +
                                  std::string(c.data_address) + "\\.";
      EXPECT_TRUE(std::regex_match(result.err,
                                   ReportPattern("fault_probe", "EAccessViolation", message)))
          << result.err;
      if (HasFailure()) break;  // one broken run says it; the rest would repeat it
    }
  }
}

}  // namespace
}  // namespace talvirex::test
