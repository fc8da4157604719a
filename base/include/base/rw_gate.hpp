// A fair asynchronous read-write gate without data of its own: readers share it, a writer
// holds it alone, and holders are served in arrival order, so once a writer asks, readers
// that come later wait behind it. A writer that stops waiting (its stop token) is withdrawn
// and the readers queued behind it go on.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>

#include "base/asio.hpp"
#include "base/wait_queue.hpp"

namespace base {

class FairRwGate : private detail::WaitOwner {
 public:
  using ReadPermit = detail::Permit<detail::kReadPermit>;
  using WritePermit = detail::Permit<detail::kWritePermit>;

  FairRwGate() = default;

  // Never wait; fail while the rules would make the caller wait.
  std::optional<ReadPermit> try_read();
  std::optional<WritePermit> try_write();

  asio::awaitable<ReadPermit> read();
  asio::awaitable<std::optional<ReadPermit>> read(std::stop_token stop);
  asio::awaitable<WritePermit> write();
  // Empty when `stop` is requested before the write side was handed over.
  asio::awaitable<std::optional<WritePermit>> write(std::stop_token stop);

  std::size_t readers() const;
  bool write_held() const;
  std::size_t waiting() const;

 private:
  bool try_take(bool exclusive) override;
  void grant_waiting() override;
  void give_back(bool exclusive) override;

  std::size_t readers_ = 0;
  bool writer_ = false;
};

}  // namespace base
