// Threads with a chosen stack size (pthreads).
#include "platform/thread.hpp"

#include <pthread.h>

#include <memory>

#include "base/os_error.hpp"

namespace platform {
namespace {

// Hands a callable and a thread name to a new pthread through a Job on the caller's stack, then
// blocks in pthread_join until the callable has finished. That join keeps the Job alive for as
// long as run_job reads it, so the new thread must not be detached.
struct Job {
  std::function<void()> fn;
  std::string name;
};

void* run_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  // Linux keeps 15 bytes of a thread's name.
  (void)pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  job->fn();
  return nullptr;
}

}  // namespace

tl::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                                         std::function<void()> fn) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    return tl::unexpected(base::os_error_text(error));
  }
  const int sized = pthread_attr_setstacksize(&attributes, stack_bytes);
  Job job{std::move(fn), name};
  pthread_t thread{};
  // A refused stack size, such as one below the system minimum, skips creation and travels on in
  // created, so the attributes are destroyed on both paths.
  const int created = sized != 0 ? sized : pthread_create(&thread, &attributes, &run_job, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) return tl::unexpected(base::os_error_text(created));
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    return tl::unexpected(base::os_error_text(joined));
  }
  return {};
}

}  // namespace platform
