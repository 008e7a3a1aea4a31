// End to end on Linux: a CPU quota caps the threads of a decode as an
// affinity does. The test makes a cgroup of its own (root) with a quota of
// one CPU, in whichever hierarchy holds the cpu controller, and runs the
// strip probe in it: one strip, where outside it the machine's CPUs give more.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "djpeg_oracle.h"
#include "expected_output.h"
#include "jpeg_fixtures.h"
#include "tool_process.h"

namespace talvirex::test {
namespace {

bool WriteSystemFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

// A cgroup made for one test and removed after it; Folder() is empty when
// none could be made with a one-CPU quota.
class OneCpuCgroup {
 public:
  OneCpuCgroup() {
    const std::string name = "/talvirex-quota-" + std::to_string(getpid());
    // The unified hierarchy, where it has the cpu controller; else v1's.
    for (const std::string root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      if (access((root + "/cgroup.controllers").c_str(), F_OK) != 0) continue;
      if (mkdir((root + name).c_str(), 0755) != 0) continue;
      folder_ = root + name;
      if (WriteSystemFile(folder_ + "/cpu.max", "100000 100000")) return;
      Remove();
    }
    for (const std::string root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
      if (mkdir((root + name).c_str(), 0755) != 0) continue;
      folder_ = root + name;
      if (WriteSystemFile(folder_ + "/cpu.cfs_period_us", "100000") &&
          WriteSystemFile(folder_ + "/cpu.cfs_quota_us", "100000"))
        return;
      Remove();
    }
  }
  ~OneCpuCgroup() { Remove(); }
  OneCpuCgroup(const OneCpuCgroup&) = delete;
  OneCpuCgroup& operator=(const OneCpuCgroup&) = delete;
  const std::string& Folder() const { return folder_; }

 private:
  void Remove() {
    if (!folder_.empty()) rmdir(folder_.c_str());
    folder_.clear();
  }
  std::string folder_;
};

#ifdef TALVIREX_STRIP_PROBE
TEST(CpuQuotaE2eTest, OneCpuQuotaDecodesWhole) {
  if (!ToolIsNative()) GTEST_SKIP() << "Linux cgroups";
  if (geteuid() != 0) GTEST_SKIP() << "making a cgroup needs root";
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one CPU decodes whole anyway";
  TempDir dir;
  WriteJpegFile(PhotoWithRowRestarts(640, 480, 90), dir / "rows.jpg");
  const ProcessResult free = RunProcess({TALVIREX_STRIP_PROBE, dir / "rows.jpg"});
  ASSERT_EQ(free.exit_code, 0) << free.err;
  if (Text(free.out) == "1\n") GTEST_SKIP() << "this process may use one CPU only";
  OneCpuCgroup cgroup;
  if (cgroup.Folder().empty()) GTEST_SKIP() << "no cgroup with a CPU quota can be made here";
  // The shell moves itself into the cgroup, then becomes the probe.
  const ProcessResult capped = RunProcess(
      {"/bin/sh", "-c", "echo $$ > \"$1/cgroup.procs\" && exec \"$2\" \"$3\"", "sh",
       cgroup.Folder(), TALVIREX_STRIP_PROBE, dir / "rows.jpg"});
  ASSERT_EQ(capped.exit_code, 0) << capped.err;
  EXPECT_EQ(Text(capped.out), "1\n") << "under a one-CPU quota in " << cgroup.Folder();
}
#endif

}  // namespace
}  // namespace talvirex::test
