// How many CPUs' worth of time a CPU quota grants, from the texts the system
// keeps it in: containers started with --cpus=N set one, and so does a
// Windows job object's CPU rate limit. Threads beyond the quota only take
// turns, and a strip decoded by skipping costs more than it saves then.
#pragma once

#include <string>
#include <string_view>

namespace talvirex::os {

// quota microseconds of CPU time in every period, as whole CPUs rounded up;
// 0 when there is no quota (a quota or period of 0 or less).
int CpusOfQuota(long long quota, long long period);

// cgroup v2's cpu.max: "max 100000" (no quota) or "150000 100000"; 0 for none
// or for text that is not of that form.
int CpusOfCpuMax(std::string_view text);
// cgroup v1's cpu.cfs_quota_us ("-1": no quota) and cpu.cfs_period_us.
int CpusOfCfsQuota(std::string_view quota, std::string_view period);

// The process's cgroups, from the text of /proc/self/cgroup: the path in the
// unified (v2) hierarchy ("0::/a/b") and in the v1 hierarchy that holds the
// cpu controller ("4:cpu,cpuacct:/a/b"); empty where there is none.
struct CgroupPaths {
  std::string unified;
  std::string cpu;
};
CgroupPaths ParseProcCgroup(std::string_view text);

}  // namespace talvirex::os
