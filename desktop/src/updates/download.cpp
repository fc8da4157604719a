// The package download: progress in the update state at most every 120 ms, a stop as soon as
// more bytes arrive than announced, and a verified package of exactly the announced size kept
// in the download slot.
#include <chrono>
#include <utility>

#include "base/try.hpp"
#include "updates/operations.hpp"
#include "updates/own_thread.hpp"
#include "updates/updater.hpp"

namespace quillet::updates {
namespace {

using namespace std::chrono_literals;

constexpr base::Clock::Duration kProgressInterval = 120ms;

}  // namespace

asio::awaitable<tl::expected<UpdateState, std::string>> download_update(framework::AppHandle app,
                                                                        std::shared_ptr<Updates> updates) {
  const auto operation = updates->try_begin_operation();
  if (!operation) co_return base::fail(kOperationBusyText);
  auto handle = updates->with_download_slot([](DownloadSlot& slot) -> std::optional<UpdateHandle> {
    if (slot.kind == DownloadSlot::Kind::empty) return std::nullopt;
    return slot.handle;
  });
  if (!handle) co_return base::fail(kCheckFirstText);
  const std::uint64_t expected = updates->state().bytes;
  (void)updates->change_state(app, [](UpdateState& s) {
    s.phase = "downloading";
    s.error.clear();
    s.downloaded = 0;
  });

  auto fetching = on_own_thread([handle = *handle, services = updates->services(), updates, app, expected] {
    base::Clock& clock = *services.clock;
    std::uint64_t count = 0;
    auto last_event = clock.steady_now();
    return fetch_package(handle, services, [&](std::string_view chunk) {
      count += chunk.size();
      const auto now = clock.steady_now();
      if (now - last_event > kProgressInterval) {
        (void)updates->change_state(app, [count](UpdateState& s) { s.downloaded = count; });
        last_event = now;
      }
      // More than announced: not the package the manifest described.
      return count <= expected;
    });
  }, std::string(kDownloadFailedText));
  auto package = co_await std::move(fetching);

  if (package && package->size() == expected) {
    auto bytes = std::make_shared<const std::string>(std::move(*package));
    updates->with_download_slot([&](DownloadSlot& slot) {
      slot = DownloadSlot{DownloadSlot::Kind::downloaded, std::move(*handle), std::move(bytes)};
    });
    co_return updates->change_state(app, [expected](UpdateState& s) {
      s.phase = "ready";
      s.downloaded = expected;
    });
  }
  co_return updates->change_state(app, [](UpdateState& s) {
    s.phase = "available";
    s.error = std::string(kDownloadFailedText);
    s.downloaded = 0;
  });
}

}  // namespace quillet::updates
