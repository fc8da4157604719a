// The install: the clipboard stops, every open window saves and confirms it, the write side of
// the update gate is taken, and the verified installer starts and ends the program. A failure
// after the first checks gives everything back and leaves the package ready for another try.
#include <chrono>
#include <mutex>
#include <stop_token>
#include <utility>

#include "base/clock_timer.hpp"
#include "base/try.hpp"
#include "updates/operations.hpp"
#include "updates/own_thread.hpp"
#include "updates/updater.hpp"

namespace quillet::updates {
namespace {

using namespace std::chrono_literals;

// One deadline spans the main window's reply, the receipts and the wait for the write permit
// together; it does not start anew for each.
constexpr base::Clock::Duration kSaveDeadline = 60s;
// A receipt wakes nobody, it only changes the request, so the waiting coroutine looks again every
// 40 ms.
constexpr base::Clock::Duration kReceiptPoll = 40ms;

using WritePermit = base::FairRwGate::WritePermit;

// The UI thread's one answer to the prepare request; whoever answers first decides it.
struct PrepareReply {
  explicit PrepareReply(const asio::any_io_executor& executor) : park(executor) {}
  // Keeps the first answer and drops later ones, so the UI thread, the deadline and a dropped
  // closure may call it in any order.
  void give(tl::expected<void, std::string> value) {
    {
      std::lock_guard lock(mutex);
      if (answer) return;
      answer = std::move(value);
    }
    // The wake comes after the lock is released, because the resumed coroutine takes the same
    // mutex to read the answer.
    park.wake();
  }
  base::Park park;
  std::mutex mutex;
  std::optional<tl::expected<void, std::string>> answer;
};

// Travels with the closure: a closure dropped unrun answers that the main window cannot be woken.
struct Replier {
  Replier() = default;
  Replier(const Replier&) = delete;
  Replier& operator=(const Replier&) = delete;
  std::shared_ptr<PrepareReply> reply;
  ~Replier() {
    if (reply) reply->give(base::fail(kWakeFailedText));
  }
};

// Success means no more than that the event went out; whether the windows saved is told later by
// their receipts.
void emit_update_prepare(const framework::AppHandle& app, Updates& updates, std::uint64_t id, PrepareReply& reply) {
  if (const auto& wake = updates.services().wake_main_webview) {
    if (!wake()) {
      reply.give(base::fail(kNotifyFailedText));
      return;
    }
  }
  if (!app.emit(kPrepareEvent, json::Value(id))) {
    reply.give(base::fail(kNotifyFailedText));
    return;
  }
  reply.give({});
}

// Waits in three stages: for the UI thread's reply, for the windows' receipts and for the write
// permit. A stop request ends each of them with the timeout text.
asio::awaitable<tl::expected<WritePermit, std::string>> request_windows_save(framework::AppHandle app,
                                                                             std::shared_ptr<Updates> updates,
                                                                             std::uint64_t id, std::stop_token stop) {
  const auto executor = co_await asio::this_coro::executor;
  auto reply = std::make_shared<PrepareReply>(executor);
  {
    std::stop_callback on_deadline(stop, [reply] { reply->give(base::fail(kSaveTimeoutText)); });
    auto replier = std::make_shared<Replier>();
    replier->reply = reply;
    const auto posted = app.run_on_main_thread([app, updates, id, replier] {
      emit_update_prepare(app, *updates, id, *replier->reply);
      replier->reply.reset();
    });
    // The closure must be the last owner. If this copy stayed, a closure dropped unrun would not
    // destroy the Replier, and the wait below would last until the deadline.
    replier.reset();
    if (!posted) reply->give(base::fail(kWakeFailedText));
    auto waiting = reply->park.wait();
    co_await std::move(waiting);
  }
  {
    std::lock_guard lock(reply->mutex);
    if (!*reply->answer) co_return base::fail(reply->answer->error());
  }

  base::Clock& clock = *updates->services().clock;
  enum class Look { ended, unsaved, owed, complete };
  for (;;) {
    if (stop.stop_requested()) co_return base::fail(kSaveTimeoutText);
    // The look is taken inside the callback and acted on outside it, where the coroutine can
    // suspend. A failed save wins over receipts still owed: with main answered false and settings
    // silent, the result is unsaved at once. An empty window set is complete on the first look.
    const Look look = updates->with_save_request([](std::optional<SaveRequest>& request) {
      if (!request) return Look::ended;
      if (request->status == SaveRequest::Status::unsaved) return Look::unsaved;
      return request->windows.empty() ? Look::complete : Look::owed;
    });
    if (look == Look::ended) co_return base::fail(kSaveRequestEndedText);
    if (look == Look::unsaved) co_return base::fail(kUnsavedText);
    if (look == Look::complete) break;
    auto pause = base::sleep_for(clock, kReceiptPoll);
    co_await std::move(pause);
  }

  // New holders of read permits wait behind this request; the deadline withdraws it.
  auto writing = updates->gate().write(stop);
  auto held = co_await std::move(writing);
  if (!held) co_return base::fail(kSaveTimeoutText);
  // Set before the permit is handed on, so the flag is up for as long as the install holds the
  // write side.
  updates->set_installing(true);
  co_return std::move(*held);
}

std::string install_mode(const framework::AppHandle& app) {
  const json::Value* settings = app.context().plugin_config.find("updater");
  const json::Value* windows = settings ? settings->find("windows") : nullptr;
  const json::Value* mode = windows ? windows->find("installMode") : nullptr;
  return mode && mode->is_string() ? mode->as_string() : std::string();
}

// Serves failures before and after the write permit was taken; held is empty when it never was.
// The ended event goes out before the ready state that carries the error text.
UpdateState end_failed_install(const framework::AppHandle& app, Updates& updates, std::uint64_t id, std::string text,
                               std::optional<WritePermit> held) {
  // The write side goes first: a command that took its permit in between sees the flag.
  held.reset();
  updates.set_installing(false);
  updates.set_install_pending(false);
  if (const auto& release = updates.services().release_clipboard) release(app);
  // With the request gone, a receipt that comes late is refused as ended.
  updates.with_save_request([](std::optional<SaveRequest>& request) { request.reset(); });
  (void)app.emit(kEndedEvent, json::Value(id));
  return set_update_ready(updates, app, std::move(text));
}

}  // namespace

asio::awaitable<tl::expected<UpdateState, std::string>> update_install(framework::AppHandle app,
                                                                       std::shared_ptr<Updates> updates) {
  const auto operation = updates->try_begin_operation();
  if (!operation) co_return base::fail(kOperationBusyText);
  const bool downloaded = updates->with_download_slot([](DownloadSlot& slot) {
    return slot.kind == DownloadSlot::Kind::downloaded && slot.handle && slot.package;
  });
  if (!downloaded) co_return base::fail(kDownloadFirstText);

  // A fresh id for each attempt keeps a late receipt for an earlier one from counting here.
  const std::uint64_t id = updates->next_save_request();
  updates->set_install_pending(true);
  UpdateServices& services = updates->services();
  if (services.stop_clipboard) {
    auto stopping = services.stop_clipboard(app);
    co_await std::move(stopping);
  }
  SaveRequest request;
  request.id = id;
  for (const auto& window : app.windows()) request.windows.insert(window.label());
  // The request must be in place before the prepare event is sent, since a window may confirm as
  // soon as it hears it.
  updates->with_save_request([&request](std::optional<SaveRequest>& slot) { slot = std::move(request); });
  (void)set_update_preparing(*updates, app);

  std::stop_source deadline_stop;
  const auto executor = co_await asio::this_coro::executor;
  base::Deadline deadline(executor, *services.clock, kSaveDeadline, [deadline_stop]() mutable {
    deadline_stop.request_stop();
  });
  auto saving = request_windows_save(app, updates, id, deadline_stop.get_token());
  auto held = co_await std::move(saving);
  deadline.cancel();
  if (!held) co_return end_failed_install(app, *updates, id, std::move(held.error()), std::nullopt);

  // Takes copies and leaves the slot filled, so a failed start can be tried again without another
  // download.
  auto [handle, package] = updates->with_download_slot([&](DownloadSlot& slot) {
    auto taken = std::make_pair(*slot.handle, slot.package);
    (void)set_update_installing(*updates, app);
    return taken;
  });
  auto starting = on_own_thread([handle = std::move(handle), package = std::move(package), services,
                                 mode = install_mode(app)] {
    return start_verified_installer(handle, *package, services, mode);
  }, std::string(kInstallerFailedText));
  const auto started = co_await std::move(starting);
  if (!started) {
    co_return end_failed_install(app, *updates, id, std::string(kInstallerFailedText), std::move(*held));
  }
  // The program ends now; the gate and the operation lock stay held until it has.
  services.end_process(app, 0);
  // Nobody wakes this park, so the coroutine's frame stays alive and with it the permit and the
  // operation lock.
  base::Park forever(executor);
  auto parked = forever.wait();
  co_await std::move(parked);
  co_return updates->state();
}

tl::expected<void, std::string> accept_save_receipt(Updates& updates, std::string_view window, std::uint64_t id,
                                                    bool saved) {
  return updates.with_save_request([&](std::optional<SaveRequest>& request) -> tl::expected<void, std::string> {
    if (!request || request->id != id) return base::fail(kSaveRequestEndedText);
    const auto owed = request->windows.find(std::string(window));
    if (owed == request->windows.end()) return base::fail(kInvalidReceiptText);
    // Each window counts once: a second receipt from the same label no longer finds it and is
    // refused as invalid.
    request->windows.erase(owed);
    if (!saved) request->status = SaveRequest::Status::unsaved;
    return {};
  });
}

}  // namespace quillet::updates
