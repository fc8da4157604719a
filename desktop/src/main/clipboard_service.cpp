// The clipboard history's service start, its change notice and the capture store.
#include "main/clipboard_service.hpp"

#include <pthread.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "base/try.hpp"
#include "clipboard/blocking_steps.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/window_opening.hpp"
#include "island/motion_host.hpp"
#include "clipboard/store.hpp"
#include "links/prompt_session.hpp"
#include "main/command_call.hpp"
#include "main/host.hpp"
#include "main/link_commands.hpp"
#include "main/runtime.hpp"
#include "main/window_opener.hpp"
#include "storage/storage.hpp"
#include "updates/updates.hpp"

namespace quillet {

namespace history = clipboard_history;

// Connects the clipboard reader thread to the rest of the program. Starting the service fills the
// ports its caller left empty and hands them to a thread that works through a queue. A clipboard
// notice goes through the service to that thread, and a capture comes back through the store port,
// which runs the coroutine here on the runtime while the reader waits. The coroutine takes the
// history lock, then the update gate, then a blocking-pool step, and last updates and announces
// the shared state.
asio::awaitable<void> store_capture_task(framework::AppHandle app, std::shared_ptr<history::Shared> shared,
                                         history::FormatList formats, history::HistoryCapture capture,
                                         std::uint64_t generation) {
  auto acquiring = shared->history_lock.acquire();
  auto turn = co_await std::move(acquiring);
  // Settled before the lock goes, so that a shutdown holding it next counts what is left.
  struct Finish {
    history::Shared& shared;
    // Runs at each co_return, the early one below included. Locals are destroyed in reverse order,
    // so being declared after turn is what settles the request while the lock is still held.
    ~Finish() { shared.finish_request(); }
  } finish{*shared};
  // Compared only once the lock is held, because the generation can move during the wait. A
  // capture taken under generation 4 that gets its turn under 5 ends here, neither stored nor
  // reported.
  if (shared->generation->load() != generation) co_return;
  auto guarding = updates::guard_update_in_progress(app);
  auto permit = co_await std::move(guarding);
  // Starts out as the failure, so a missing permit, storage or runtime ends in the same report as
  // a failed write.
  tl::expected<void, std::string> stored = base::fail(kCaptureNotStoredText);
  const auto storage = app.try_state<storage::Storage>();
  const auto runtime = app.try_state<Runtime>();
  if (permit && storage && runtime) {
    // Read before the work is queued, so a wait for a pool thread does not shift the time of the
    // entry.
    const std::int64_t now = app.ui_thread().clock().unix_millis();
    auto work = [storage, formats = std::move(formats), capture = std::move(capture), now] {
      return history::record_capture_blocking(*storage, formats, capture, now).map([](std::int64_t) {});
    };
    auto running = on_blocking_pool(*runtime, std::move(work), std::string(kCaptureNotStoredText));
    stored = co_await std::move(running);
  }
  permit = base::fail(std::string());  // the update gate goes before the report
  if (!stored) co_return history::emit_clipboard_history_state(app, *shared, std::string(kCaptureNotStoredText));
  {
    // The count and the error change under one lock, and a success clears what an earlier failure
    // left. The block ends before the state is announced, so the mutex is not held across that
    // call.
    std::lock_guard lock(shared->state_mutex);
    ++shared->state.recorded;
    shared->state.error.reset();
  }
  history::emit_current_history_state(app, *shared);
}

tl::expected<void, std::string> start_clipboard_service(const framework::AppHandle& app, history::ReaderPorts ports) {
  const auto service = app.try_state<history::Service>();
  if (!service) return base::fail(history::kServiceBrokenText);
  // A running service keeps its reader; the ports passed to this second start are dropped.
  if (service->has_reader()) return {};
  // The locator runs from the service's start, so the first opening does not wait for it.
  (void)history::window::system_caret_queue();
  if (const auto host = app.try_state<Host>()) {
    service->set_log_file(host->data_root / "logs" / history::kHistoryLogName);
  }
  const auto shared = service->shared();
  // From here on only empty ports get a default, so a caller can replace a single one and keep the
  // rest.
  if (!ports.sleep) ports.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!ports.unix_nanos) {
    ports.unix_nanos = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!ports.offer_link) {
    ports.offer_link = [app](std::string text, std::uint64_t generation, std::uint64_t counter, std::uint32_t sequence) {
      const auto reader_generation = app.try_state<history::Service>();
      (void)app.ui_thread().post([app, text = std::move(text), generation, counter, sequence, reader_generation] {
        if (!reader_generation) return;
        // The current generation is read when the posted task runs and goes along with the one the
        // copy was made under, as the two can differ by then.
        links::offer_link_prompt_for_copy(*link_prompt(app), text, reader_generation->shared()->generation->load(),
                                          generation, counter, sequence);
      });
    };
  }
  if (!ports.report) {
    ports.report = [app, shared](std::string text) {
      history::emit_clipboard_history_state(app, *shared, std::move(text));
    };
  }
  if (!ports.store_capture) {
    ports.store_capture = [app, shared](history::FormatList formats, history::HistoryCapture capture,
                                        std::uint64_t generation) {
      const auto runtime = app.try_state<Runtime>();
      // No coroutine will run to settle the request, so it is settled here; otherwise it would
      // stay pending.
      if (!runtime) return shared->finish_request();
      std::promise<void> finished;
      auto done = finished.get_future();
      asio::co_spawn(runtime->executor(),
                     store_capture_task(app, shared, std::move(formats), std::move(capture), generation),
                     [&finished](std::exception_ptr) { finished.set_value(); });
      // Keeps the reader on this capture until it is settled, so captures are stored one at a
      // time. The handler holds finished by reference, and this wait keeps it alive; the handler
      // also fires when the coroutine throws.
      done.wait();
    };
  }
  if (!ports.target_valid) {
    ports.target_valid = [](const history::PasteTarget& target) {
      return is_paste_target_window_valid(platform::system_desktop(), target);
    };
  }
  if (!ports.paste) {
    // Copies ports.sleep, so this has to come after the default for sleep is set; earlier it could
    // copy an empty function.
    ports.paste = [app, shared, sleep = ports.sleep](const history::UseRequest& request, std::uint32_t written) {
      const history::PasteSystem system{platform::system_desktop(),
                                        platform::system_input(),
                                        platform::system_clipboard(),
                                        platform::system_desktop().own_process(),
                                        0,
                                        sleep,
                                        [app] { return app.ui_thread().clock().steady_now(); }};
      return paste_into_target(system, *shared, request, written);
    };
  }
  auto queue = std::make_shared<history::ReaderQueue>();
  std::thread thread;
  try {
    thread = std::thread([queue, shared, ports = std::move(ports)]() mutable {
      pthread_setname_np(pthread_self(), "clipboard-reader");
      history::run_clipboard_reader(queue, shared, std::move(ports));
    });
  } catch (const std::system_error&) {
    // The service has no reader yet at this point, so a later start can try again.
    return base::fail(kReaderThreadFailedText);
  }
  service->set_reader(history::ReaderSender(queue), std::move(thread));
  return {};
}

void handle_clipboard_update(const framework::AppHandle& app) {
  const auto service = app.try_state<history::Service>();
  if (!service) return;
  const auto shared = service->shared();
  clipboard_history::handle_clipboard_update(
      *service, platform::system_clipboard(),
      [prompt = link_prompt(app)](std::uint32_t sequence) {
        return links::note_clipboard_change_for_link_prompt(*prompt, sequence);
      },
      [app, shared](std::string text) { history::emit_clipboard_history_state(app, *shared, std::move(text)); });
}

void install_clipboard_window_seams(const framework::AppHandle& app) {
  if (const auto state = app.try_state<history::window::ClipboardWindow>()) {
    auto& seams = state->seams();
    seams.open_window = [](const framework::AppHandle& app) {
      return open_app_window(app, history::window::kWindowLabel, "appearance");
    };
    if (const auto runtime = app.try_state<Runtime>()) {
      seams.spawn = [executor = runtime->executor()](asio::awaitable<void> task) {
        asio::co_spawn(executor, std::move(task), asio::detached);
      };
    }
    seams.caret_queue = &history::window::system_caret_queue;
  }
  if (const auto host = app.try_state<island::MotionHost>()) {
    host->clipboard_outside_click = [app](std::uint64_t session) {
      // A click reported for session 7 after session 8 has opened must not hide the new window.
      if (history::window::is_current_clipboard_session(app, session)) {
        history::window::hide_clipboard_window(app, session);
      }
    };
    host->hide_current_clipboard_window = [app] { history::window::hide_current_clipboard_window(app); };
  }
}

}  // namespace quillet
