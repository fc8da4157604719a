// Requests to end the process from outside (SIGTERM, SIGINT, SIGHUP): they are taken from the
// signal handler to a thread of their own, so the program can end through its normal exit
// path instead of being killed in the middle of a write.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace platform {

class TerminationWatch {
 public:
  // `on_request` runs on the watch's thread, once per signal delivered, with the signal
  // number. Only one watch exists at a time. Programs started later get the default handling
  // back (handlers never survive exec).
  static tl::expected<std::unique_ptr<TerminationWatch>, std::string> start(std::function<void(int)> on_request);

  // Restores the default handling and ends the thread.
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  struct Impl;

 private:
  explicit TerminationWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
