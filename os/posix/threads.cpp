// POSIX worker threads, each covered by the fault path, and the CPUs they may run on.
#include "os/os.h"

#include <pthread.h>
#include <sched.h>

#include "os/posix/fault.h"

namespace talvirex::os {

using namespace detail;

int AvailableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

namespace {

// The thread's own stack for the fault handler comes first, then its stack's
// range (which allocates), then the job.
void* RunWorker(void* job) {
  const auto* run = static_cast<const WorkerJob*>(job);
  UseFaultStack(run->fault_stack);
  NoteStack();
  run->function(run->context);
  LeaveFaultStack();
  return nullptr;
}

}  // namespace

bool Worker::Launch(Job job, void* context) {
  Sync();
  // Made here, so that a thread without one is never started.
  void* fault_stack = MakeFaultStack();
  if (!fault_stack) return false;
  job_ = {job, context, fault_stack};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunWorker, &job_) != 0) {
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
