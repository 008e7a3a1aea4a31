// POSIX worker threads, each covered by the fault path, and the CPUs they may run on.
#include "os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <string>

#include "os/cpu_quota.h"
#include "os/posix/fault.h"
#include "os/posix/threads.h"

namespace talvirex::os {

using namespace detail;

namespace {

// A small file of the system's as text; empty when it can't be read.
std::string SystemFileText(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < 65536) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// Calls visit with path and with every folder above it, up to "/".
template <class Visit>
void ForPathAndParents(std::string path, Visit visit) {
  for (;;) {
    visit(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return;
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
}

// The CPUs the quota of the process's cgroup grants, or of a cgroup above it
// where that one's is smaller; 0 when none is set.
int CgroupCpuQuota(const std::string& cgroup_root, std::string_view proc_cgroup) {
  const CgroupPaths paths = ParseProcCgroup(proc_cgroup);
  int smallest = 0;
  const auto take = [&smallest](int cpus) {
    if (cpus > 0 && (smallest == 0 || cpus < smallest)) smallest = cpus;
  };
  if (!paths.unified.empty())
    ForPathAndParents(paths.unified, [&](const std::string& folder) {
      take(CpusOfCpuMax(SystemFileText(cgroup_root + folder + "/cpu.max")));
    });
  if (!paths.cpu.empty())
    for (const char* hierarchy : {"/cpu,cpuacct", "/cpu"}) {
      const std::string root = cgroup_root + hierarchy;
      ForPathAndParents(paths.cpu, [&](const std::string& folder) {
        take(CpusOfCfsQuota(SystemFileText(root + folder + "/cpu.cfs_quota_us"),
                            SystemFileText(root + folder + "/cpu.cfs_period_us")));
      });
    }
  return smallest;
}

}  // namespace

int detail::CpuCountUnderQuota(const std::string& cgroup_root, std::string_view proc_cgroup,
                               int allowed) {
  int count = allowed;
  // Time, not only places to run: a quota of 1.5 CPUs lets two threads run.
  const int quota = CgroupCpuQuota(cgroup_root, proc_cgroup);
  if (quota > 0 && quota < count) count = quota;
  return count > 0 ? count : 1;
}

struct WaitCount::State {
  mutable pthread_mutex_t lock;
  mutable pthread_cond_t changed;
  std::uint64_t count = 0;
};

WaitCount::WaitCount() : state_(std::make_unique<State>()) {
  // Default attributes: neither call fails but for want of memory, which
  // glibc never reports for them.
  pthread_mutex_init(&state_->lock, nullptr);
  pthread_cond_init(&state_->changed, nullptr);
}

WaitCount::~WaitCount() {
  pthread_cond_destroy(&state_->changed);
  pthread_mutex_destroy(&state_->lock);
}

std::uint64_t WaitCount::Now() const {
  pthread_mutex_lock(&state_->lock);
  const std::uint64_t count = state_->count;
  pthread_mutex_unlock(&state_->lock);
  return count;
}

void WaitCount::Raise() {
  pthread_mutex_lock(&state_->lock);
  ++state_->count;
  pthread_cond_broadcast(&state_->changed);
  pthread_mutex_unlock(&state_->lock);
}

void WaitCount::WaitPast(std::uint64_t seen) const {
  pthread_mutex_lock(&state_->lock);
  while (state_->count <= seen) pthread_cond_wait(&state_->changed, &state_->lock);
  pthread_mutex_unlock(&state_->lock);
}

int AvailableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CpuCountUnderQuota("/sys/fs/cgroup", SystemFileText("/proc/self/cgroup"),
                            CPU_COUNT(&set));
}

namespace {

// The CPU worker number place starts on: the place-th, round and round, of
// the process's CPUs other than the launching thread's; -1 when there is no
// other. Linux in a virtual machine may pack a new thread onto its creator's
// CPU for its first milliseconds (seen: 15 ms, two threads sharing one CPU
// while the other idled), the whole decode of a 2-megapixel image.
int StartCpu(int place) {
  cpu_set_t others;
  const int here = sched_getcpu();
  if (here < 0 || sched_getaffinity(0, sizeof others, &others) != 0) return -1;
  CPU_CLR(here, &others);
  const int count = CPU_COUNT(&others);
  if (count == 0) return -1;
  int skip = place % count;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &others) && skip-- == 0) return cpu;
  return -1;
}

// The thread's own stack for the fault handler comes first, then its stack's
// range (which allocates), then the job. A worker started on one CPU may run
// on all of the process's again once it runs.
void* RunWorker(void* job) {
  const auto* run = static_cast<const WorkerJob*>(job);
  // The stack the thread came with is back in place however the job ends,
  // before Sync unmaps the fault stack.
  struct FoundStack {
    stack_t found;
    ~FoundStack() { RestoreAlternateStack(found); }
  } const found_stack{UseFaultStack(run->fault_stack)};
  cpu_set_t all;
  if (sched_getaffinity(getpid(), sizeof all, &all) == 0) sched_setaffinity(0, sizeof all, &all);
  NoteStack();
  run->function(run->context);
  return nullptr;
}

}  // namespace

bool Worker::Launch(Job job, void* context, int place) {
  Sync();
  // Made here, so that a thread without one is never started.
  void* fault_stack = MakeFaultStack();
  if (!fault_stack) return false;
  job_ = {job, context, fault_stack};
  pthread_t thread;
  pthread_attr_t start;
  pthread_attr_init(&start);
  const int cpu = StartCpu(place);
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_attr_setaffinity_np(&start, sizeof one, &one);
  }
  int made = pthread_create(&thread, &start, RunWorker, &job_);
  pthread_attr_destroy(&start);
  // A CPU taken away meanwhile: anywhere will do.
  if (made != 0 && cpu >= 0) made = pthread_create(&thread, nullptr, RunWorker, &job_);
  if (made != 0) {
    FreeFaultStack(fault_stack);
    job_.fault_stack = nullptr;
    return false;
  }
  static_assert(sizeof(pthread_t) <= sizeof(thread_), "a thread must fit the handle");
  thread_ = static_cast<std::intptr_t>(thread);
  running_ = true;
  return true;
}

void Worker::Sync() {
  if (!running_) return;
  pthread_join(static_cast<pthread_t>(thread_), nullptr);
  FreeFaultStack(job_.fault_stack);
  job_.fault_stack = nullptr;
  running_ = false;
}

}  // namespace talvirex::os
