// End to end on Linux: how the output file comes to be. A new destination is
// written while the image decodes, into a file with no name in its folder
// that takes the name only once the whole image is in it; a destination that
// exists already is emptied and written in place, keeping its identity. What
// the user sees is the same either way, and a run that ends before its end
// leaves nothing behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "expected_output.h"
#include "tmpfs_mount.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

#ifdef TALVIREX_FAULT_INJECTION
constexpr const char* kInjection = TALVIREX_FAULT_INJECTION;
#else
constexpr const char* kInjection = nullptr;
#endif

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) names.insert(entry->d_name);
    closedir(listing);
  }
  return names;
}

// A source decoded in strips on two CPUs: 1024 x 768, no markers.
std::string LargeJpeg() {
  const Bytes bytes = MakeJpeg(PhotoRecipe(1024, 768, 90));
  return std::string(bytes.begin(), bytes.end());
}

// A sound image followed by a second frame header: libjpeg fails only once
// every row is out, as it reads on to the end.
std::string FailingAfterTheLastRow() {
  Bytes jpeg = MakeJpeg(PhotoRecipe(320, 240, 90));
  for (const Segment& segment : HeaderSegments(jpeg)) {
    if (segment.marker != 0xC0) continue;
    const Bytes frame(jpeg.begin() + static_cast<std::ptrdiff_t>(segment.offset),
                      jpeg.begin() + static_cast<std::ptrdiff_t>(segment.offset + segment.size));
    jpeg.insert(jpeg.end() - 2, frame.begin(), frame.end());  // before EOI
    break;
  }
  return std::string(jpeg.begin(), jpeg.end());
}

// Runs that end before the file is whole: a failed decode, a fault or an
// abort in a worker thread, a kill. The folder holds what it held before.
TEST(OutputFileTest, RunEndingMidDecodeLeavesNothingBehind) {
  if (!ToolIsNative()) GTEST_SKIP() << "a Linux file system and a preloaded library";
  struct Case {
    const char* name;
    std::string jpeg;
    std::vector<std::pair<std::string, std::string>> injection;
    const char* class_name;  // of the report; nullptr: killed
    bool in_worker = false;  // needs a worker thread, so two CPUs
  };
  const std::vector<Case> cases = {
      {"decode failure after the last row", FailingAfterTheLastRow(), {}, "EJPEG"},
      {"fault in a worker", LargeJpeg(), {{"TALVIREX_INJECT_WORKER_WRITE", "1"}},
       "EAccessViolation", true},
      {"abort at the second write", LargeJpeg(),
       {{"TALVIREX_INJECT_WRITE_AT", "2"}, {"TALVIREX_INJECT_WITH", "abort"}},
       "EExternalException"},
      {"killed at the third write", LargeJpeg(),
       {{"TALVIREX_INJECT_WRITE_AT", "3"}, {"TALVIREX_INJECT_WITH", "kill"}}, nullptr},
  };
  cpu_set_t cpus;
  const bool workers = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.injection.empty() && !kInjection) continue;
    if (c.in_worker && !workers) continue;
    TempDir dir;
    WriteFileText(dir / "in.jpg", c.jpeg);
    const std::set<std::string> before = Entries(dir.path());
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
    if (!c.injection.empty()) {
      run.environment = c.injection;
      run.environment.emplace_back("LD_PRELOAD", kInjection);
    }
    const ToolResult result = RunTool(run);
    if (c.class_name) {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(std::string("Exception ") + c.class_name + " in module"),
                std::string::npos)
          << result.err;
      EXPECT_EQ(result.out, kBanner);
    } else {
      EXPECT_EQ(result.signal, SIGKILL);
      EXPECT_EQ(result.out, "");  // still in the tool's buffer
    }
    EXPECT_EQ(Entries(dir.path()), before);
  }
}

// The same decode failure into an existing destination: the same report; the
// file is left as it was (the failure comes before the output stage).
TEST(OutputFileTest, DecodeFailureReadsTheSameIntoANewOrAnExistingFile) {
  TempDir dir;
  WriteFileText(dir / "in.jpg", FailingAfterTheLastRow());
  const ToolResult fresh = RunTool(RunIn(dir, {"in.jpg", "out.bgr"}, "\n"));
  EXPECT_FALSE(FileExists(dir / "out.bgr"));
  WriteFileText(dir / "out.bgr", "kept");
  const ToolResult existing = RunTool(RunIn(dir, {"in.jpg", "out.bgr"}, "\n"));
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.out, existing.out);
  EXPECT_EQ(fresh.err, existing.err);
  EXPECT_EQ(FileText(dir / "out.bgr"), "kept");
}

// Something takes the name while the image decodes: the name is chosen again
// and the file made there as ever, emptying a file, or appending "_" when the
// name is now the source itself.
TEST(OutputFileTest, NameTakenWhileDecodingGetsTheUsualOutcome) {
  if (!ToolIsNative() || !kInjection) GTEST_SKIP() << "a preloaded library";
  TempDir dir;
  WriteFileText(dir / "in.jpg", LargeJpeg());
  const std::string source = FileText(dir / "in.jpg");
  const std::string pixels = OraclePixels(dir / "in.jpg");
  const std::string console = kBanner + ProgressAndPrompt(768);

  ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
  run.environment = {{"LD_PRELOAD", kInjection}, {"TALVIREX_INJECT_TAKE_NAME", "file"}};
  ToolResult result = RunTool(run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, console);
  EXPECT_TRUE(FileText(dir / "out.bgr") == pixels) << "the file that took the name is not filled";
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".", "..", "in.jpg", "out.bgr"}));

  std::remove((dir / "out.bgr").c_str());
  run.environment = {{"LD_PRELOAD", kInjection}, {"TALVIREX_INJECT_TAKE_NAME", dir / "in.jpg"}};
  result = RunTool(run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, console);
  EXPECT_TRUE(FileText(dir / "in.jpg") == source) << "the source was overwritten";
  EXPECT_TRUE(FileText(dir / "out.bgr") == source) << "the link to the source was overwritten";
  EXPECT_TRUE(FileText(dir / "out.bgr_") == pixels);
}

// A disk with room for the output once (and a tenth), as writing row by row
// needs, is enough on every road that meets it:
// - the hidden file can't take the name: something took it meanwhile, the
//   system refuses to link a descriptor (Linux before 6.10, for a user
//   without CAP_DAC_READ_SEARCH) with or without /proc to link it through,
//   the folder has no room for one more entry, or it can't hold a file
//   without a name at all (then /tmp holds it);
// - an existing file half the output's size, on a disk that holds the
//   decoded rows beside it but not twice once it has been emptied: the fill
//   at once fails for want of room, and the rows go in one by one as the
//   hidden file gives its room back (or, where it can't, after a decode).
// Each run ends as a raster written row by row would: the whole output, and
// nothing beside it.
TEST(OutputFileTest, DiskWithRoomForTheOutputOnceIsEnough) {
  TempDir dir;
  WriteFileText(dir / "in.jpg", LargeJpeg());
  const std::string pixels = OraclePixels(dir / "in.jpg");
  const std::vector<std::pair<std::string, std::string>> no_punch = {
      {"TALVIREX_INJECT_REFUSE_PUNCH", "1"}};
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> injection;
    bool without_proc = false;
    bool existing = false;  // half the output's size, on a disk of 1.6 outputs
  } cases[] = {
      {"name taken while decoding", {{"TALVIREX_INJECT_TAKE_NAME", "file"}}},
      {"name taken, and no room given back",
       {{"TALVIREX_INJECT_TAKE_NAME", "file"}, no_punch[0]}},
      {"descriptor links refused", {{"TALVIREX_INJECT_REFUSE_EMPTY_PATH", "1"}}},
      {"descriptor links refused, no /proc", {{"TALVIREX_INJECT_REFUSE_EMPTY_PATH", "1"}}, true},
      {"no /proc", {}, true},
      {"no files without a name in the folder", {{"TALVIREX_INJECT_REFUSE_TMPFILE", "1"}}},
      {"no room for the folder's entry", {{"TALVIREX_INJECT_LINK_ERROR", "28"}}},
      {"too many links", {{"TALVIREX_INJECT_LINK_ERROR", "31"}}},
      {"existing file, room given back", {}, false, true},
      {"existing file, no room given back", no_punch, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool preloaded = !c.injection.empty() || c.without_proc;
    if (preloaded && (!ToolIsNative() || !kInjection)) continue;
    const std::string folder = "disk" + std::to_string(&c - cases);
    const std::string output = dir / folder + "/out.bgr";
    TmpfsMount disk(dir / folder,
                    static_cast<long long>(pixels.size()) * (c.existing ? 16 : 11) / 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
    struct stat before {};
    if (c.existing) {
      WriteFileText(output, std::string(pixels.size() / 2, 'x'));
      ASSERT_EQ(stat(output.c_str(), &before), 0);
    }
    ToolRun run = RunIn(dir, {"in.jpg", folder + "/out.bgr"}, "\n");
    run.environment = c.injection;
    if (c.without_proc) {
      run.command = CommandWithoutProc(kInjection);
      if (run.command.empty()) continue;
    } else if (preloaded) {
      run.environment.emplace_back("LD_PRELOAD", kInjection);
    }
    const ToolResult result = RunTool(run);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == kBanner + ProgressAndPrompt(768)) << "the console differs";
    EXPECT_TRUE(FileText(output) == pixels) << "the output differs";
    EXPECT_EQ(Entries(dir / folder), (std::set<std::string>{".", "..", "out.bgr"}));
    struct stat after {};
    if (c.existing) {
      ASSERT_EQ(stat(output.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// Watches a folder as a batch job does (inotify's IN_CLOSE_WRITE, as
// inotifywait, incron and watchdog use): each close of a file written there,
// with the file's size when the watcher looked and the time it saw it, until
// Stop().
class CloseWatcher {
 public:
  struct Close {
    std::string name;
    long long size;  // then
    std::chrono::steady_clock::time_point at;
  };

  explicit CloseWatcher(const TempDir& dir) : dir_(dir), watch_(inotify_init1(IN_CLOEXEC)) {
    if (watch_ < 0 || inotify_add_watch(watch_, dir.path().c_str(), IN_CLOSE_WRITE) < 0) return;
    thread_ = std::thread([this] { Watch(); });
  }
  ~CloseWatcher() { Stop(); }
  bool Watching() const { return thread_.joinable(); }
  // The closes seen so far, once the watcher has stopped.
  const std::vector<Close>& Stop() {
    if (thread_.joinable()) {
      WriteFileText(dir_ / "stop", "");
      thread_.join();
      std::remove((dir_ / "stop").c_str());
    }
    if (watch_ >= 0) close(watch_);
    watch_ = -1;
    return closes_;
  }

 private:
  void Watch() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd ready{watch_, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) return;
      const ssize_t length = read(watch_, buffer, sizeof buffer);
      if (length <= 0) return;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len ? event->name : "";
        if (name == "stop") return;
        struct stat info {};
        closes_.push_back({name, stat((dir_ / name).c_str(), &info) == 0 ? info.st_size : -1,
                           std::chrono::steady_clock::now()});
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  const TempDir& dir_;
  int watch_;
  std::vector<Close> closes_;
  std::thread thread_;
};

// A batch job that watches the folder (inotify's IN_CLOSE_WRITE, as
// inotifywait, incron and watchdog use) learns of the output by its name, once,
// when every row is in it: before the tool's final wait, as for a file
// written under its name.
TEST(OutputFileTest, FolderWatcherSeesTheOutputClosedWhole) {
  if (!ToolIsNative()) GTEST_SKIP() << "Linux inotify";
  TempDir dir;
  WriteFileText(dir / "in.jpg", LargeJpeg());
  const std::size_t size = OraclePixels(dir / "in.jpg").size();
  CloseWatcher watcher(dir);
  ASSERT_TRUE(watcher.Watching());
  ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"});
  run.stdin_setup = StreamSetup::PipeFedLater;
  constexpr int kInputAfterMs = 1000;  // the final wait outlasts the watcher's look
  run.input_pieces = {{"\n", kInputAfterMs}};
  const auto start = std::chrono::steady_clock::now();
  const ToolResult result = RunTool(run);
  const std::vector<CloseWatcher::Close>& closes = watcher.Stop();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(result.ended_before_input);
  const auto named = std::count_if(closes.begin(), closes.end(), [](const CloseWatcher::Close& close) {
    return close.name == "out.bgr";
  });
  EXPECT_EQ(named, 1);
  for (const CloseWatcher::Close& close : closes) {
    if (close.name == "out.bgr") {
      EXPECT_EQ(close.size, static_cast<long long>(size));
      // Closed by the tool itself, before its wait, not by its end.
      EXPECT_LT(close.at - start, std::chrono::milliseconds(kInputAfterMs));
    }
  }
}

// What a run with the rows in an existing file's place must look like: the
// whole image, the console of a run that wrote every row, and status 0.
void ExpectConverted(const ToolResult& result, const std::string& file, const std::string& pixels,
                     int rows) {
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out == kBanner + ProgressAndPrompt(rows)) << "the console differs";
  EXPECT_TRUE(file == pixels) << "have " << file.size() << " bytes, want " << pixels.size();
}

// A FIFO put at the name while the image decodes, in place of an existing
// file or at a new name (a script that starts the tool, then makes the FIFO
// and its reader): its reader gets every row, in order, and the run ends.
TEST(OutputFileTest, FifoTakingTheNameWhileDecodingGetsEveryRow) {
  if (!ToolIsNative() || !kInjection) GTEST_SKIP() << "a preloaded library";
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "in place of an existing file" : "at a new name");
    TempDir dir;
    WriteFileText(dir / "in.jpg", LargeJpeg());
    const std::string pixels = OraclePixels(dir / "in.jpg");
    if (existing) WriteFileText(dir / "out.bgr", "old");
    std::string received;
    std::thread reader([&] {
      // Waits for the FIFO, then reads to the end: until the writer that
      // came has gone, or no writer came within the bound.
      for (int wait = 0; wait < 6000; ++wait) {
        struct stat info {};
        if (stat((dir / "out.bgr").c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const int fd = open((dir / "out.bgr").c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) return;
      pollfd ready{fd, POLLIN, 0};
      while (poll(&ready, 1, 60000) > 0) {
        char block[65536];
        const ssize_t count = read(fd, block, sizeof block);
        if (count == 0 || (count < 0 && errno != EAGAIN)) break;
        if (count > 0) received.append(block, static_cast<std::size_t>(count));
      }
      close(fd);
    });
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
    run.environment = {{"LD_PRELOAD", kInjection}, {"TALVIREX_INJECT_FIFO_AT", dir / "out.bgr"}};
    run.time_limit_ms = 60000;
    const ToolResult result = RunTool(run);
    reader.join();
    ExpectConverted(result, received, pixels, 768);
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".", "..", "in.jpg", "out.bgr"}));
  }
}

// The existing file's fill at once fails (a disk with room for the output
// once) and its rows are written again one by one: into the file the tool
// opened, even where it was moved aside meanwhile (a backup's rotation),
// whether the hidden file gives its room back as it is read or the rows wait
// in memory; nothing is made at the name.
TEST(OutputFileTest, RowByRowFillWritesIntoTheFileItOpened) {
  if (!ToolIsNative() || !kInjection) GTEST_SKIP() << "a preloaded library";
  for (const bool punch : {true, false}) {
    SCOPED_TRACE(punch ? "room given back" : "no room given back");
    TempDir dir;
    WriteFileText(dir / "in.jpg", LargeJpeg());
    const std::string pixels = OraclePixels(dir / "in.jpg");
    TmpfsMount disk(dir / "disk", static_cast<long long>(pixels.size()) * 16 / 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
    WriteFileText(dir / "disk/out.bgr", std::string(pixels.size() / 2, 'x'));
    struct stat before {};
    ASSERT_EQ(stat((dir / "disk/out.bgr").c_str(), &before), 0);
    ToolRun run = RunIn(dir, {"in.jpg", "disk/out.bgr"}, "\n");
    run.environment = {{"LD_PRELOAD", kInjection},
                       {"TALVIREX_INJECT_MOVE_AT_COPY", dir / "disk/out.bgr"}};
    if (!punch) run.environment.emplace_back("TALVIREX_INJECT_REFUSE_PUNCH", "1");
    run.time_limit_ms = 60000;
    const ToolResult result = RunTool(run);
    ExpectConverted(result, FileText(dir / "disk/out.bgr.moved"), pixels, 768);
    struct stat after {};
    ASSERT_EQ(stat((dir / "disk/out.bgr.moved").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Entries(dir / "disk"), (std::set<std::string>{".", "..", "out.bgr.moved"}));
  }
}

// No memory for the rows where the hidden file can't give its room back (the
// raster's room was there while the image decoded, and is gone by the end):
// the run fails as a raster that can't be had fails, and the existing file is
// untouched, since nothing after its emptying may need what isn't there.
TEST(OutputFileTest, NoMemoryForAFallbackLeavesTheExistingFileUntouched) {
  if (!ToolIsNative() || !kInjection) GTEST_SKIP() << "a preloaded library";
  TempDir dir;
  WriteFileText(dir / "in.jpg", LargeJpeg());
  const std::string pixels = OraclePixels(dir / "in.jpg");
  TmpfsMount disk(dir / "disk", static_cast<long long>(pixels.size()) * 16 / 10);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
  const std::string old(pixels.size() / 2, 'x');
  WriteFileText(dir / "disk/out.bgr", old);
  ToolRun run = RunIn(dir, {"in.jpg", "disk/out.bgr"}, "\n");
  run.environment = {{"LD_PRELOAD", kInjection},
                     {"TALVIREX_INJECT_REFUSE_PUNCH", "1"},
                     {"TALVIREX_INJECT_MAP_LIMIT", std::to_string(pixels.size())},
                     {"TALVIREX_INJECT_MAP_SPARED", "1"}};
  run.time_limit_ms = 60000;
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Exception EOutOfResources in module"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, kBanner);
  EXPECT_TRUE(FileText(dir / "disk/out.bgr") == old) << "the existing file was touched";
  EXPECT_EQ(Entries(dir / "disk"), (std::set<std::string>{".", "..", "out.bgr"}));
}

// One descriptor to spare beside the standard streams, as a raster's writer
// needs: an existing destination converts too, in place.
TEST(OutputFileTest, OneFreeDescriptorIsEnough) {
  if (!ToolIsNative()) GTEST_SKIP() << "POSIX resource limits";
  // UBSan's check of an object's type opens a pipe to probe memory, and
  // fails the check when it can't.
  if (kSanitized) GTEST_SKIP() << "the sanitizers' run-time needs descriptors of its own";
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "an existing file" : "a new name");
    TempDir dir;
    WriteFileText(dir / "in.jpg", LargeJpeg());
    const std::string pixels = OraclePixels(dir / "in.jpg");
    struct stat before {};
    if (existing) {
      WriteFileText(dir / "out.bgr", "old");
      ASSERT_EQ(stat((dir / "out.bgr").c_str(), &before), 0);
    }
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
    run.open_files_limit = 4;
    const ToolResult result = RunTool(run);
    ExpectConverted(result, FileText(dir / "out.bgr"), pixels, 768);
    struct stat after {};
    ASSERT_EQ(stat((dir / "out.bgr").c_str(), &after), 0);
    if (existing) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".", "..", "in.jpg", "out.bgr"}));
  }
}

// What writing the pixels row by row leaves on a disk too small for them:
// whole rows while they fit, then the failing row a triple at a time until a
// triple no longer fits.
std::size_t RowWriterLength(const std::string& path, const std::string& pixels,
                            std::size_t row_bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < pixels.size()) {
    const ssize_t count = write(fd, pixels.data() + done, row_bytes);
    if (count == static_cast<ssize_t>(row_bytes)) {
      done += row_bytes;
      continue;
    }
    if (count > 0) done += static_cast<std::size_t>(count);
    if (count < 0 || done % 3 == 0)
      while (done < pixels.size() && write(fd, pixels.data() + done, 3) == 3) done += 3;
    break;
  }
  close(fd);
  return done;
}

// A disk too small for the image, where the rows written one by one must
// reach as far as on a disk that never held the hidden file:
// - btrfs: the hidden file fills it and is dropped; btrfs gives a dropped
//   file's room back only at its next commit, which the tool asks for;
// - exFAT through FUSE: no file without a name there, so /tmp holds it and
//   the copy into the file fails, after which the rows go in one by one.
TEST(OutputFileTest, DiskTooSmallEndsWhereTheRowWriterEnds) {
  if (!ToolIsNative()) GTEST_SKIP() << "Linux file systems";
  const struct {
    const char* name;
    const char* make;  // $1 the image file, $2 the folder to mount it on
    const char* unmount;
  } disks[] = {
      {"btrfs", R"sh(mkfs.btrfs -q -f "$1" && mount -o loop "$1" "$2")sh", R"sh(umount -l "$2")sh"},
      {"exFAT through FUSE",
       R"sh(mkfs.exfat "$1" && loop=$(losetup -f --show "$1") && echo "$loop" >"$1.loop" &&
          mount.exfat-fuse "$loop" "$2")sh",
       R"sh(umount "$2"; losetup -d "$(cat "$1.loop")")sh"},
  };
  const Bytes jpeg = MakeJpeg(PhotoRecipe(4000, 4000, 90));  // 48 MB of pixels, 40 MB of room
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.name);
    TempDir dir;
    WriteFileBytes(dir / "in.jpg", jpeg);
    const std::string pixels = OraclePixels(dir / "in.jpg");
    const std::string image = dir / "disk.img", folder = dir / "disk";
    {
      const int fd = open(image.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, std::string(disk.name) == "btrfs" ? 120 << 20 : 40 << 20), 0);
      close(fd);
    }
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const auto shell = [&](const char* script) {
      const std::string command = std::string("sh -c '") + script + "' sh '" + image + "' '" +
                                  folder + "' >/dev/null 2>&1";
      return std::system(command.c_str()) == 0;
    };
    if (!shell(disk.make)) {
      shell(disk.unmount);
      continue;  // not on this machine
    }
    struct Unmount {
      std::function<void()> unmount;
      ~Unmount() { unmount(); }
    } const unmount{[&] { shell(disk.unmount); }};
    const std::size_t want = RowWriterLength(dir / "disk/ref.bgr", pixels, 12000);
    ASSERT_GT(want, 0u);
    ASSERT_LT(want, pixels.size());
    std::remove((dir / "disk/ref.bgr").c_str());
    ASSERT_EQ(std::system(("sync -f '" + folder + "'").c_str()), 0);
    const ToolResult result = RunTool(RunIn(dir, {"in.jpg", "disk/out.bgr"}, "\n"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Exception EInOutError in module"), std::string::npos) << result.err;
    const std::string have = FileText(dir / "disk/out.bgr");
    EXPECT_EQ(have.size(), want);
    EXPECT_TRUE(pixels.compare(0, have.size(), have) == 0) << "the rows differ";
    EXPECT_EQ(Entries(folder), (std::set<std::string>{".", "..", "out.bgr"}));
  }
}

// A 24-megapixel photograph converted on one CPU, into a new name, over an
// existing file, and over one on a disk with room for the output once (its
// fill at once fails and the rows go in one by one, from the hidden file or,
// where that can't give its room back, from memory): the source is decoded
// once on every road, and the resident memory stays within the source's size
// and 16 MiB wherever the rows need not wait in memory (GNU time's figure:
// a child of the test's own process would count the test's memory, which it
// shares until it runs the tool). The decodes are counted where libjpeg is a
// library of its own (Debian's), which a preloaded one can stand in front of.
TEST(OutputFileTest, EveryRoadDecodesOnceWithinItsMemory) {
  if (!ToolIsNative()) GTEST_SKIP() << "Linux file systems";
  if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "needs GNU time";
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &cpus)) ++cpu;
  TempDir dir;
  const Bytes jpeg = MakeJpeg(PhotoRecipe(6000, 4000, 90));
  WriteFileBytes(dir / "in.jpg", jpeg);
  const long long pixels = 6000LL * 4000 * 3;
  const struct {
    const char* name;
    bool existing;
    bool room_once;
    bool no_punch;
  } cases[] = {
      {"a new name", false, false, false},
      {"an existing file", true, false, false},
      {"an existing file on a disk with room once", true, true, false},
      {"the same where no room goes back", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / ("disk" + std::to_string(&c - cases));
    TmpfsMount disk(folder, pixels * 16 / 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
    const std::string output = folder + "/out.bgr";
    const auto run_once = [&](bool counted) {
      std::remove(output.c_str());
      if (c.existing) WriteFileText(output, std::string(c.room_once ? pixels / 2 : 10, 'x'));
      ToolRun run = RunIn(dir, {"in.jpg", output}, "\n");
      run.command = {"/usr/bin/time", "-f", "%M", "-o", dir / "peak",
                     "taskset", "-c", std::to_string(cpu), ToolCommand().front()};
      if (counted) {
        if (!kInjection) return ToolResult{};
        run.environment = {{"LD_PRELOAD", kInjection}, {"TALVIREX_INJECT_DECODES", dir / "decodes"}};
        if (c.no_punch) run.environment.emplace_back("TALVIREX_INJECT_REFUSE_PUNCH", "1");
      } else if (c.no_punch) {
        return ToolResult{};
      }
      const ToolResult result = RunTool(run);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(static_cast<long long>(FileText(output).size()), pixels);
      return result;
    };
    if (run_once(false).status == 0) {
      const long long peak = std::stoll(FileText(dir / "peak")) * 1024;
      // The sanitizers' run-time keeps memory of its own resident (about 9 MiB).
      const long long bound = static_cast<long long>(jpeg.size()) + (16LL << 20) +
                              (kSanitized ? 16LL << 20 : 0);
      EXPECT_LE(peak, bound) << "have " << peak << " bytes resident, want at most " << bound;
    }
    if (run_once(true).status == 0 && FileText(dir / "decodes") != "0\n") {
      EXPECT_EQ(FileText(dir / "decodes"), "1\n");
    }
  }
}

// A new file its user may not write once it is made (umask 0222): the tool
// writes it through the descriptor it made it with, and a second open of the
// name for the watchers' sake, which is refused, changes nothing.
TEST(OutputFileTest, NewFileTheUserMayNotWriteConvertsWhole) {
  if (!ToolIsNative()) GTEST_SKIP() << "POSIX users and modes";
  if (geteuid() != 0) GTEST_SKIP() << "runs the tool as another user";
  TempDir dir;
  WriteFileText(dir / "in.jpg", LargeJpeg());
  ASSERT_EQ(chmod((dir / "in.jpg").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "out").c_str(), 0777), 0);
  ToolRun run = RunIn(dir, {"in.jpg", "out/out.bgr"}, "\n");
  run.user = 65534;
  run.umask = 0222;
  const ToolResult result = RunTool(run);
  ExpectConverted(result, FileText(dir / "out/out.bgr"), OraclePixels(dir / "in.jpg"), 768);
  struct stat info {};
  ASSERT_EQ(stat((dir / "out/out.bgr").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// An existing file's rows given back by the hidden file block by block,
// whole: on a disk with room for the output and 64 KiB, the fill at once
// fails and the rows written one by one fit, as the hidden file keeps no
// part of a block it has given back.
TEST(OutputFileTest, HiddenFileGivesBackWholeBlocks) {
  if (!ToolIsNative()) GTEST_SKIP() << "Linux file systems";
  TempDir dir;
  WriteFileBytes(dir / "in.jpg", MakeJpeg(PhotoRecipe(6000, 4000, 90)));
  const long long pixels = 6000LL * 4000 * 3;
  TmpfsMount disk(dir / "disk", pixels + (64 << 10));
  if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
  WriteFileText(dir / "disk/out.bgr", "old");
  const ToolResult result = RunTool(RunIn(dir, {"in.jpg", "disk/out.bgr"}, "\n"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(static_cast<long long>(FileText(dir / "disk/out.bgr").size()), pixels);
  EXPECT_EQ(Entries(dir / "disk"), (std::set<std::string>{".", "..", "out.bgr"}));
}

// A file that can't be made reads the same whichever road met the refusal:
// the rows from the hidden file (in /tmp, as the destination's folder is
// missing) or from a raster (no file without a name anywhere).
TEST(OutputFileTest, RefusedCreateReadsTheSameOnEveryRoad) {
  if (!ToolIsNative() || !kInjection) GTEST_SKIP() << "a preloaded library";
  TempDir dir;
  WriteFileText(dir / "in.jpg", LargeJpeg());
  std::vector<ToolResult> results;
  for (const char* refuse : {"0", "2"}) {
    ToolRun run = RunIn(dir, {"in.jpg", "missing/out.bgr"}, "\n");
    run.environment = {{"LD_PRELOAD", kInjection}, {"TALVIREX_INJECT_REFUSE_TMPFILE", refuse}};
    results.push_back(RunTool(run));
    ExpectReport(results.back(), "EInOutError", "Invalid filename.");
  }
  EXPECT_EQ(results[0].err, results[1].err) << "the report differs with the road";
}

// A progress line fails once the new file has its name, and the file is cut
// back to the rows the row writer would have left: a folder watcher learns
// of the file's close only after that, never of the whole image first.
TEST(OutputFileTest, FolderWatcherSeesTheFileOnlyOnceCutBack) {
  if (!ToolIsNative() || !kInjection) GTEST_SKIP() << "Linux inotify and a preloaded library";
  TempDir dir;
  WriteFileText(dir / "in.jpg", SmallJpeg(8, 600));  // progress text well past a page
  CloseWatcher watcher(dir);
  ASSERT_TRUE(watcher.Watching());
  ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
  run.stdout_setup = StreamSetup::BrokenPipe;
  run.environment = {{"LD_PRELOAD", kInjection}, {"TALVIREX_INJECT_TRUNCATE_DELAY_MS", "300"}};
  const ToolResult result = RunTool(run);
  std::vector<long long> sizes;  // of out.bgr at each of its closes
  for (const CloseWatcher::Close& close : watcher.Stop())
    if (close.name == "out.bgr") sizes.push_back(close.size);
  EXPECT_EQ(result.status, 1);
  const auto cut = static_cast<long long>(FileText(dir / "out.bgr").size());
  EXPECT_LT(cut, 8LL * 600 * 3);
  EXPECT_EQ(sizes, std::vector<long long>{cut});
}

// Another file renamed over the new name between its naming and the tool's
// look at it: the tool keeps to its own file, and when a progress line then
// fails, the other file is left as it is.
TEST(OutputFileTest, FileRenamedOverTheNewNameIsNotTouched) {
  if (!ToolIsNative() || !kInjection) GTEST_SKIP() << "a preloaded library";
  TempDir dir;
  WriteFileText(dir / "in.jpg", SmallJpeg(8, 600));
  ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
  run.stdout_setup = StreamSetup::BrokenPipe;
  run.environment = {{"LD_PRELOAD", kInjection}, {"TALVIREX_INJECT_REPLACE_LINKED", "1"}};
  const ToolResult result = RunTool(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FileText(dir / "out.bgr"), "other");
}

// An existing destination is filled in place: the same file (inode), its
// permissions, and a hard link to it sees the new bytes; small and large
// sources alike, larger and smaller files alike.
TEST(OutputFileTest, ExistingDestinationKeepsItsIdentityAndLinks) {
  const struct {
    const char* name;
    std::string jpeg;
    std::size_t existing_size;
  } cases[] = {{"small source, larger file", SmallJpeg(40, 30), 100000},
               {"source in strips, smaller file", LargeJpeg(), 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileText(dir / "in.jpg", c.jpeg);
    WriteFileText(dir / "out.bgr", std::string(c.existing_size, 'x'));
    ASSERT_EQ(chmod((dir / "out.bgr").c_str(), 0640), 0);
    ASSERT_EQ(link((dir / "out.bgr").c_str(), (dir / "link.bgr").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat((dir / "out.bgr").c_str(), &before), 0);
    const ToolResult result = RunTool(RunIn(dir, {"in.jpg", "out.bgr"}, "\n"));
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat after {};
    ASSERT_EQ(stat((dir / "out.bgr").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (!ToolIsWindowsBuild()) {
      EXPECT_EQ(after.st_mode & 07777, 0640u);
    }
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_TRUE(FileText(dir / "link.bgr") == OraclePixels(dir / "in.jpg"));
    EXPECT_EQ(Entries(dir.path()),
              (std::set<std::string>{".", "..", "in.jpg", "link.bgr", "out.bgr"}));
  }
}

// An existing file the user may not write: the refusal comes once the image
// has decoded, whether a hidden file could be made in its folder or not,
// with the same report; the file is untouched and nothing is left.
TEST(OutputFileTest, ReadOnlyExistingFileIsRefusedAsEver) {
  if (!ToolIsNative()) GTEST_SKIP() << "POSIX users and modes";
  if (geteuid() != 0) GTEST_SKIP() << "runs the tool as another user";
  TempDir dir;
  WriteFileText(dir / "in.jpg", LargeJpeg());
  ASSERT_EQ(chmod((dir / "in.jpg").c_str(), 0644), 0);
  std::vector<ToolResult> results;
  for (const char* folder : {"open", "closed"}) {  // may the user make files there?
    SCOPED_TRACE(folder);
    ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
    WriteFileText(dir / folder + "/out.bgr", "kept");
    ASSERT_EQ(chmod((dir / folder + "/out.bgr").c_str(), 0444), 0);
    if (std::string(folder) == "open") {
      ASSERT_EQ(chmod((dir / folder).c_str(), 0777), 0);
    }
    ToolRun run = RunIn(dir, {"in.jpg", std::string(folder) + "/out.bgr"}, "\n");
    run.user = 65534;
    results.push_back(RunTool(run));
    ExpectReport(results.back(), "EInOutError", "File access denied.");
    EXPECT_EQ(results.back().out, kBanner);
    EXPECT_EQ(FileText(dir / folder + "/out.bgr"), "kept");
    EXPECT_EQ(Entries(dir / folder), (std::set<std::string>{".", "..", "out.bgr"}));
  }
  EXPECT_EQ(results[0].err, results[1].err) << "the report differs with the road";
}

// Killed at any moment while converting into an existing file: until the
// fill starts the file is untouched, then it holds the start of the image;
// nothing else is ever left in the folder.
TEST(OutputFileTest, KilledAnyMomentLeavesTheExistingFileOrItsFill) {
  if (!ToolIsNative()) GTEST_SKIP() << "POSIX signals";
  TempDir dir;
  const Bytes jpeg = MakeJpeg(PhotoRecipe(2400, 1800, 90));
  WriteFileBytes(dir / "in.jpg", jpeg);
  const std::string pixels = OraclePixels(dir / "in.jpg");
  const std::string original(5000, 'x');
  WriteFileText(dir / "out.bgr", original);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunTool(RunIn(dir, {"in.jpg", "out.bgr"}, "\n")).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start).count();
  int untouched = 0, filling = 0;
  for (int i = 0; i < 16; ++i) {
    WriteFileText(dir / "out.bgr", original);
    const long long kill_ms = 1 + whole * i / 16;
    SCOPED_TRACE("killed after " + std::to_string(kill_ms) + " ms");
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
    run.command = {"timeout", "-s", "KILL", std::to_string(kill_ms / 1000.0), ToolCommand().front()};
    RunTool(run);
    const std::string have = FileText(dir / "out.bgr");
    if (have == original)
      ++untouched;
    else if (have.size() <= pixels.size() && pixels.compare(0, have.size(), have) == 0)
      ++filling;
    else
      ADD_FAILURE() << "a file of " << have.size() << " bytes, neither the old one nor a fill";
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".", "..", "in.jpg", "out.bgr"}));
  }
  EXPECT_GT(untouched, 0);
}

// A new file gets the permissions a created one gets (the umask applied), and
// an unprivileged user, who may not link a descriptor by itself, gets it too.
TEST(OutputFileTest, NewFileAsACreatedOneForAnyUser) {
  if (!ToolIsNative()) GTEST_SKIP() << "POSIX users and modes";
  for (const bool unprivileged : {false, true}) {
    SCOPED_TRACE(unprivileged ? "as nobody" : "as this user");
    if (unprivileged && geteuid() != 0) continue;
    TempDir dir;
    WriteFileText(dir / "in.jpg", LargeJpeg());
    ASSERT_EQ(chmod((dir / "in.jpg").c_str(), 0644), 0);
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
    if (unprivileged) run.user = 65534;
    const mode_t mask = umask(022);
    umask(mask);
    const ToolResult result = RunTool(run);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner + ProgressAndPrompt(768));
    EXPECT_TRUE(FileText(dir / "out.bgr") == OraclePixels(dir / "in.jpg"));
    struct stat info {};
    ASSERT_EQ(stat((dir / "out.bgr").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(info.st_uid, unprivileged ? 65534u : geteuid());
  }
}

// Standard output fails after the file has its name: a pipe without a reader,
// or a file on a full disk. The file then holds exactly the rows that writing
// row by row leaves, as for an existing destination.
TEST(OutputFileTest, ProgressLineFailingAfterTheNameLeavesTheSameRows) {
  if (!ToolIsNative()) GTEST_SKIP() << "POSIX pipes and file systems";
  TempDir dir;
  WriteFileText(dir / "in.jpg", SmallJpeg(8, 600));  // progress text well past a page
  TmpfsMount console_disk(dir / "console", 4096);
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "standard output on a full disk" : "standard output a broken pipe");
    if (full_disk && !console_disk.Mounted()) continue;
    ToolRun run = RunIn(dir, {"in.jpg", "out.bgr"}, "\n");
    if (full_disk)
      run.stdout_path = dir / "console/out.txt";
    else
      run.stdout_setup = StreamSetup::BrokenPipe;
    std::remove((dir / "out.bgr").c_str());
    const ToolResult fresh = RunTool(run);
    const std::string fresh_file = FileText(dir / "out.bgr");
    std::remove((dir / "out.bgr").c_str());
    WriteFileText(dir / "out.bgr", "");
    const ToolResult existing = RunTool(run);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.status, existing.status);
    EXPECT_EQ(fresh.out, existing.out);
    EXPECT_EQ(fresh.err, existing.err);
    EXPECT_NE(fresh.err.find("EInOutError"), std::string::npos) << fresh.err;
    EXPECT_TRUE(fresh_file == FileText(dir / "out.bgr")) << "the files differ";
    EXPECT_LT(fresh_file.size(), OraclePixels(dir / "in.jpg").size());
  }
}

}  // namespace
}  // namespace talvirex::test
