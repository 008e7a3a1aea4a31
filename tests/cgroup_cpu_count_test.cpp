// The CPUs a decode may use under a cgroup's CPU quota, read from a cgroup
// tree laid out in a temporary folder as the system mounts it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "os/posix/threads.h"

namespace talvirex::os {
namespace {

namespace fs = std::filesystem;

// Lays out small cgroup trees on disk and checks how many CPUs the quota reader allows for each. A
// case gives the text of the process's cgroup list, the quota files to write and the CPUs allowed
// before any quota; the tree's root stands in for the place where cgroups are mounted. Each tree
// owns its temporary folder and removes it when it goes out of scope, so a case leaves nothing for
// the next.
class CgroupTree {
 public:
  CgroupTree() {
    std::string name = (fs::temp_directory_path() / "talvirex-cgroup.XXXXXX").string();
    // mkdtemp replaces the X's in name itself, so root_ gets the finished path. On failure root_
    // stays empty, which the test asserts against and the destructor checks before removing
    // anything.
    if (mkdtemp(name.data())) root_ = name;
  }
  ~CgroupTree() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  // A copy would share the folder, and the first one destroyed would remove it under the other.
  CgroupTree(const CgroupTree&) = delete;
  CgroupTree& operator=(const CgroupTree&) = delete;
  const std::string& Root() const { return root_; }

  void Write(const std::string& path, const std::string& text) const {
    const fs::path file = fs::path(root_) / path;
    // Paths such as a/b/c/cpu.max need their folders made first, as opening a stream creates none.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

 private:
  std::string root_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// v1 keeps a quota in two files.
Files CfsQuota(const std::string& folder, const std::string& quota) {
  // The period is fixed at 100000, so a quota of 300000 means 3 CPUs; -1 means no limit.
  return {{folder + "/cpu.cfs_quota_us", quota + "\n"},
          {folder + "/cpu.cfs_period_us", "100000\n"}};
}

TEST(CgroupCpuCountTest, QuotaOfTheCgroupOrAnyAboveItCapsTheAllowedCpus) {
  // The wanted count is the smallest quota on the way up the tree, rounded up and held to allowed:
  // 150000 / 100000 is 1.5 and gives 2, while a quota of 4 with 2 CPUs allowed stays 2.
  const struct {
    const char* name;
    const char* proc_cgroup;
    Files files;
    int allowed;
    int want;
  } cases[] = {
      {"no cgroup", "", {}, 8, 8},
      {"v2, no quota; a sibling's is not the process's",
       "0::/a/b\n",
       {{"a/b/cpu.max", "max 100000\n"}, {"a/c/cpu.max", "100000 100000\n"}},
       8,
       8},
      {"v2, its own", "0::/a\n", {{"a/cpu.max", "150000 100000\n"}}, 8, 2},
      {"v2 nested, its own", "0::/a/b/c\n", {{"a/b/c/cpu.max", "300000 100000\n"}}, 8, 3},
      {"v2, a parent's", "0::/a/b\n", {{"a/cpu.max", "200000 100000\n"}}, 8, 2},
      {"v2, a parent's smaller than its own",
       "0::/a/b\n",
       {{"a/cpu.max", "200000 100000\n"}, {"a/b/cpu.max", "500000 100000\n"}},
       8,
       2},
      {"v1 cpu,cpuacct, its own",
       "5:memory:/m\n4:cpu,cpuacct:/docker/x\n",
       CfsQuota("cpu,cpuacct/docker/x", "300000"),
       8,
       3},
      {"v1 cpu, a parent's", "4:cpu:/x/y\n", CfsQuota("cpu/x", "100000"), 8, 1},
      {"v1, no quota", "4:cpu,cpuacct:/x\n", CfsQuota("cpu,cpuacct/x", "-1"), 8, 8},
      {"v1 and v2, the smaller",
       "4:cpu:/x\n0::/a\n",
       {{"a/cpu.max", "400000 100000\n"}, {"cpu/x/cpu.cfs_quota_us", "200000\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       8,
       2},
      {"a quota above the affinity's CPUs", "0::/a\n", {{"a/cpu.max", "400000 100000\n"}}, 2, 2},
  };
  for (const auto& c : cases) {
    CgroupTree tree;
    ASSERT_FALSE(tree.Root().empty());
    for (const auto& [path, text] : c.files) tree.Write(path, text);
    EXPECT_EQ(detail::CpuCountUnderQuota(tree.Root(), c.proc_cgroup, c.allowed), c.want) << c.name;
  }
}

}  // namespace
}  // namespace talvirex::os
