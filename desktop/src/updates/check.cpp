// The update check: the background schedule, the pass it shares with `update_check`, and the
// check itself with the program's rules on the announced package.
#include <chrono>
#include <utility>

#include "base/clock_timer.hpp"
#include "base/try.hpp"
#include "updates/operations.hpp"
#include "updates/own_thread.hpp"
#include "updates/updater.hpp"

namespace quillet::updates {
namespace {

using namespace std::chrono_literals;

constexpr base::Clock::Duration kFirstPassDelay = 12s;
constexpr base::Clock::Duration kPassPeriod = 3600s;

std::uint64_t now_seconds(const base::Clock& clock) {
  const std::int64_t ms = clock.unix_millis();
  return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms) / 1000;
}

DownloadSlot::Kind slot_kind(Updates& updates) {
  return updates.with_download_slot([](DownloadSlot& slot) { return slot.kind; });
}

// Configure, check and record; called with the update operation lock held.
asio::awaitable<tl::expected<UpdateState, std::string>> run_update_check(framework::AppHandle app,
                                                                         std::shared_ptr<Updates> updates) {
  auto updater = make_updater(app.context().plugin_config, updates->services());
  if (!updater) co_return base::fail(kConfigureFailedText);
  auto fetching = on_own_thread([updater = *updater, version = app.package_version()] {
    return fetch_offer(updater, version);
  }, std::string(kCheckFailedText));
  auto offer = co_await std::move(fetching);
  if (!offer) co_return base::fail(kCheckFailedText);
  if (!offer->has_value()) {
    updates->with_download_slot([](DownloadSlot& slot) { slot = DownloadSlot{}; });
    co_return set_update_current(*updates, app);
  }
  UpdateHandle handle = std::move((*offer)->handle);
  if (!valid_package_url(handle.url, updater->package_host)) co_return base::fail(kPackageUrlText);
  const auto size = announced_size((*offer)->manifest);
  if (!size) co_return base::fail(kPackageSizeText);
  handle.size = *size;
  handle.download_timeout = kDownloadTimeout;
  // The event leaves first; a window that answers it at once meets the operation lock.
  auto state = set_update_available(*updates, app, handle.version, handle.notes, *size);
  updates->with_download_slot([&handle](DownloadSlot& slot) {
    slot = DownloadSlot{DownloadSlot::Kind::found, std::move(handle), nullptr};
  });
  co_return state;
}

}  // namespace

asio::awaitable<tl::expected<UpdateState, std::string>> update_check_pass(framework::AppHandle app,
                                                                          std::shared_ptr<Updates> updates,
                                                                          bool automatic) {
  const auto operation = updates->try_begin_operation();
  if (!operation) co_return base::fail(kOperationBusyText);
  const Preferences preferences = updates->preferences();
  base::Clock& clock = *updates->services().clock;
  if (automatic && (!automatic_check_due(preferences, clock.unix_millis()) ||
                    slot_kind(*updates) != DownloadSlot::Kind::empty)) {
    co_return updates->state();
  }
  if (slot_kind(*updates) == DownloadSlot::Kind::downloaded) co_return updates->state();

  // The time of the check is stored before the request, and stays when the check fails.
  auto saving = on_own_thread([updates, now = now_seconds(clock), on = preferences.automatic] {
    return save_update_preferences(*updates, now, on);
  }, std::string(kSavePreferencesFailedText));
  const auto saved = co_await std::move(saving);
  if (!saved) co_return base::fail(saved.error());

  (void)set_update_checking(*updates, app);
  auto checking = run_update_check(app, updates);
  auto checked = co_await std::move(checking);
  if (!checked) co_return set_update_error(*updates, app, std::move(checked.error()));
  co_return checked;
}

asio::awaitable<void> run_automatic_update_check(framework::AppHandle app, std::shared_ptr<Updates> updates) {
  base::Clock& clock = *updates->services().clock;
  auto first = base::sleep_for(clock, kFirstPassDelay);
  co_await std::move(first);
  for (;;) {
    // Whatever the pass answers is nobody's business; a failed check shows in the state.
    auto pass = update_check_pass(app, updates, true);
    (void)co_await std::move(pass);
    auto pause = base::sleep_for(clock, kPassPeriod);
    co_await std::move(pause);
  }
}

}  // namespace quillet::updates
