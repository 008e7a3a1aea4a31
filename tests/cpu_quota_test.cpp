// CPU quotas read from the system's texts: cgroup v2's cpu.max, v1's CFS
// quota and period, and the process's cgroups.
#include "os/cpu_quota.h"

#include <gtest/gtest.h>

namespace talvirex::os {
namespace {

TEST(CpuQuotaTest, QuotasRoundUpToWholeCpus) {
  // Expected values are the quota divided by the period, rounded up: 150000 over 100000 is 1.5 and
  // gives 2, and a quota of 1 still gives 1. Zero stands for no usable limit: "max", a missing
  // period, a zero or negative number, or trailing junk as in "12x".
  const struct {
    const char* text;
    int cpus;
  } cpu_max[] = {
      {"max 100000\n", 0},         {"100000 100000\n", 1}, {"150000 100000\n", 2},
      {"50000 100000", 1},         {"1 100000", 1},        {"800000 100000\n", 8},
      {"200000 50000\n", 4},       {"", 0},                {"max", 0},
      {"100000\n", 0},             {"-1 100000", 0},       {"0 100000", 0},
      {"100000 0", 0},             {"12x 100000", 0},
  };
  for (const auto& c : cpu_max) EXPECT_EQ(CpusOfCpuMax(c.text), c.cpus) << '"' << c.text << '"';

  // Here quota and period come as separate texts, and -1 means unlimited. 250000 over 100000 is
  // 2.5, so 3.
  const struct {
    const char* quota;
    const char* period;
    int cpus;
  } cfs[] = {
      {"-1\n", "100000\n", 0}, {"100000\n", "100000\n", 1}, {"250000\n", "100000\n", 3},
      {"", "100000", 0},       {"100000", "", 0},           {"100000", "abc", 0},
  };
  for (const auto& c : cfs) EXPECT_EQ(CpusOfCfsQuota(c.quota, c.period), c.cpus) << c.quota;
}

TEST(CpuQuotaTest, CgroupPathsOfBothHierarchies) {
  const CgroupPaths v2 = ParseProcCgroup("0::/user.slice/session-1.scope\n");
  EXPECT_EQ(v2.unified, "/user.slice/session-1.scope");
  EXPECT_EQ(v2.cpu, "");

  // Controller names must match whole: cpuset and cpuacct alone follow the cpu line, so a looser
  // match could pick /other or /x.
  const CgroupPaths hybrid = ParseProcCgroup(
      "12:pids:/\n4:cpu,cpuacct:/docker/abc\n3:cpuset:/other\n2:cpuacct:/x\n0::/\n");
  EXPECT_EQ(hybrid.cpu, "/docker/abc");
  EXPECT_EQ(hybrid.unified, "/");

  // Only the first two colons separate fields; later ones belong to the path. A named hierarchy
  // sets neither path.
  const CgroupPaths named = ParseProcCgroup("1:name=systemd:/a:b\n5:cpu:/a:b/c\n");
  EXPECT_EQ(named.cpu, "/a:b/c");
  EXPECT_EQ(named.unified, "");

  EXPECT_EQ(ParseProcCgroup("").cpu, "");
  EXPECT_EQ(ParseProcCgroup("garbage\n::\n").unified, "");
}

}  // namespace
}  // namespace talvirex::os
