// Starting and stopping the command runtime's threads.
#include "main/runtime.hpp"

namespace quillet {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : context_(std::make_unique<asio::io_context>()),
      work_(asio::make_work_guard(*context_)),
      pool_(std::make_unique<asio::thread_pool>(blocking_threads == 0 ? 1 : blocking_threads)) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      // A command future that throws past its own handling ends only itself.
      for (;;) {
        try {
          context_->run();
          return;
        } catch (...) {
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  context_->stop();
  for (auto& worker : workers_) worker.join();
  pool_->stop();
  pool_->join();
  // Work queued on the pool may hold futures of the context: it goes first.
  pool_.reset();
  context_.reset();
}

}  // namespace quillet
