// The caret worker.
#include "clipboard/caret.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace quillet::clipboard_history {

// Holds one request at most and never waits for the worker: a closed channel or a filled slot
// refuses the new request.
bool CaretChannel::try_send(CaretRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || pending_) return false;
    pending_ = std::move(request);
  }
  ready_.notify_one();
  return true;
}

std::optional<CaretRequest> CaretChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return pending_ || closed_; });
  // Emptying the slot lets the next request in while this one is worked on. A request still
  // pending at close is handed out first; after that the result is empty and the worker's loop
  // ends.
  return std::exchange(pending_, std::nullopt);
}

void CaretChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

namespace {

bool still_wanted(const CaretPorts& ports, const CaretRequest& request) {
  return !request.reply.expired() && ports.now() <= request.deadline && ports.target_unchanged(request.target);
}

}  // namespace

std::optional<platform::PixelPoint> locate_caret(const CaretPorts& ports, const CaretRequest& request) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (!still_wanted(ports, request)) return std::nullopt;
    std::optional<platform::PixelPoint> point;
    if (ports.locate_by_automation) point = ports.locate_by_automation(request);
    // Asked only when the first way is absent or found nothing.
    if (!point && ports.locate_by_accessibility) point = ports.locate_by_accessibility(request);
    // A point found too late or for a changed target would place the window wrongly.
    if (point) return still_wanted(ports, request) ? point : std::nullopt;
    // Three attempts have two pauses between them, 70 ms in all; none follows the last.
    if (attempt < 3) ports.sleep(std::chrono::milliseconds(35));
  }
  return std::nullopt;
}

void run_caret_worker(std::shared_ptr<CaretChannel> channel, CaretPorts ports) {
  while (auto request = channel->receive()) {
    const auto point = locate_caret(ports, *request);
    // The asker may have gone during the search, so the reply is locked again before it is set.
    if (const auto reply = request->reply.lock()) {
      reply->set_value(point);
      if (request->answered) request->answered();
    }
  }
}

std::shared_ptr<CaretChannel> start_caret_worker(CaretPorts ports) {
  auto channel = std::make_shared<CaretChannel>();
  try {
    std::thread([channel, ports = std::move(ports)]() mutable {
      pthread_setname_np(pthread_self(), "clipboard-caret");
      run_caret_worker(channel, std::move(ports));
    }).detach();
  } catch (const std::system_error&) {
    // Null tells the caller that no thread could be started.
    return nullptr;
  }
  return channel;
}

}  // namespace quillet::clipboard_history
