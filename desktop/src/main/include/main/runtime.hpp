// The asynchronous runtime of the commands: an io_context driven by a few worker threads for
// the command futures, and the blocking pool where work that waits on the disk or the database
// runs. Registered as managed state at start-up; stopping drops the futures still pending
// (their calls are then answered by their resolvers).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/asio.hpp"

namespace quillet {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 2, std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Valid until stop().
  asio::io_context::executor_type executor() { return context_->get_executor(); }
  asio::thread_pool::executor_type blocking() { return pool_->get_executor(); }

  // Ends the workers and the pool, waits for them, and drops the work still queued (pending
  // command futures let go of what they hold, their calls answered by their resolvers).
  // Further stops do nothing.
  void stop();

 private:
  std::unique_ptr<asio::io_context> context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::unique_ptr<asio::thread_pool> pool_;
  bool stopped_ = false;
};

}  // namespace quillet
