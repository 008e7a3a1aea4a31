// POSIX CPU count: the CPU quota's cap, with the folders it is read from
// given, so that tests can lay out a cgroup tree of their own.
#pragma once

#include <string>
#include <string_view>

namespace talvirex::os::detail {

// allowed (the affinity's CPUs), capped by the smallest CPU quota of the
// process's cgroups and of those above them; proc_cgroup is the text of
// /proc/self/cgroup, cgroup_root the folder the hierarchies are mounted in
// ("/sys/fs/cgroup": v2 there, v1 in "cpu,cpuacct" or "cpu" under it).
// At least 1.
int CpuCountUnderQuota(const std::string& cgroup_root, std::string_view proc_cgroup, int allowed);

}  // namespace talvirex::os::detail
