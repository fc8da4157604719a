// The bodies of the clipboard history's commands: the limit change waits for the history's
// write lock and then the update guard, and runs on the blocking pool under the storage lock;
// a use loads and merges the chosen entries, has the reader thread write and paste them, and
// marks them used.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/try.hpp"
#include "clipboard/blocking_steps.hpp"
#include "clipboard/clipboard_history.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/merge.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/store.hpp"
#include "main/command_call.hpp"
#include "records/clipboard.hpp"
#include "storage/storage.hpp"

namespace quillet::router {
namespace {

// Both commands are coroutines that push blocking work to the pool and await it step by step. A
// limit change is one such step. A use passes through clipboard_use, which claims the gate and the
// session, and then use_entries, whose result decides whether the window hides, takes focus or
// stays as it is. Where both the history lock and the update guard are needed, the lock is taken
// first. Permits are shared with the pool work so that they end with the storage step, not with
// the whole command.
constexpr std::string_view kConfigureLostText = "历史设置未完成；请重试";

// A successful answer need not mean a saved limit: when `confirmed` is absent or no longer
// matches, lowering the limit answers with the current settings and saved false.
asio::awaitable<Response> clipboard_configure(Call& call, std::uint32_t limit,
                                              std::optional<clipboard_history::Settings> confirmed) {
  const auto service = call.app.try_state<clipboard_history::Service>();
  const auto storage = call.app.try_state<storage::Storage>();
  if (!service || !storage) co_return Response::error(std::string(storage::kStorageUnavailableText));
  const auto shared = service->shared();
  // A limit change never runs beside a capture store or a use marking.
  auto acquiring = shared->history_lock.acquire();
  // The turn is held until the coroutine returns, so the event below is also sent before another
  // holder can change the history.
  auto turn = co_await std::move(acquiring);
  auto guarding = updates::guard_update_in_progress(call.app);
  auto permit = co_await std::move(guarding);
  if (!permit) co_return Response::error(std::move(permit.error()));
  // The work keeps its own share of the permit. Once the coroutine drops its share below, the
  // permit lives exactly as long as the storage work needs it.
  auto held = std::make_shared<updates::GuardPermit>(std::move(*permit));
  auto work = [storage, service, limit, confirmed, held]() mutable {
    auto result = clipboard_history::configure_history_blocking(*storage, *service, limit, confirmed);
    held.reset();
    return result;
  };
  held.reset();
  auto running = on_blocking_pool(*call.runtime, std::move(work), std::string(kConfigureLostText));
  auto result = co_await std::move(running);
  // A call that only asks for confirmation changed nothing and so sends no event.
  if (result && result->saved) clipboard_history::emit_current_history_state(call.app, *shared);
  co_return answer(result);
}

constexpr std::string_view kUseBusyText = "正在取用剪贴板，请稍候";
// This text and the next may promise an unchanged clipboard because both steps come before the
// reader gets its request.
constexpr std::string_view kLoadLostText = "读取所选历史已中断；未更改剪贴板";
constexpr std::string_view kMergeLostText = "合并已中断；未更改剪贴板";
constexpr std::string_view kReaderTimeoutText = "剪贴板正忙；本次操作已取消，请重试";
// Sent as a warning inside a successful result, never as an error, since the paste has already
// happened.
constexpr std::string_view kMarkingFailedText = "粘贴已发送，但历史排序未保存；请勿重复粘贴";
constexpr auto kReaderAnswerLimit = std::chrono::seconds(3);

using clipboard_history::FormatList;
using clipboard_history::window::ClipboardWindow;

// The reader's answer within 3 s on `clock`, waited for on a pool thread.
tl::expected<void, std::string> wait_reader_answer(std::future<clipboard_history::UseReply>& answer,
                                                   base::Clock& clock,
                                                   const std::shared_ptr<std::atomic<bool>>& cancel_token) {
  const auto deadline = clock.steady_now() + kReaderAnswerLimit;
  // The deadline is on the given clock, which the future cannot wait on, so the wait goes in
  // slices of 5 ms. Readiness is tested first, so an answer that is there at the deadline still
  // counts.
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    if (clock.steady_now() >= deadline) {
      cancel_token->store(true);  // the reader abandons it wherever it is
      return base::fail(kReaderTimeoutText);
    }
  }
  // If the reader drops the request without answering, its promise breaks and get() throws; that
  // is reported as a cancelled use.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return base::fail(clipboard_history::kUseCancelledText);
  }
}

asio::awaitable<tl::expected<ClipboardUseResult, std::string>> use_entries(
    Call& call, const std::shared_ptr<clipboard_history::Service>& service,
    const std::shared_ptr<storage::Storage>& storage, std::vector<std::int64_t> ids, clipboard_history::Mode mode,
    ClipboardWindow::UseStart start) {
  // The permit sits in a shared optional, so a reset through either holder releases it for both.
  // The load releases it as soon as the entries are read.
  auto guard = std::make_shared<std::optional<updates::GuardPermit>>(std::move(call.permit));
  auto load = [storage, ids, guard] {
    auto loaded = clipboard_history::size_history_blocking(*storage, ids);
    guard->reset();
    return loaded;
  };
  auto loading = on_blocking_pool(*call.runtime, std::move(load), std::string(kLoadLostText));
  auto entries = co_await std::move(loading);
  // Covers a load that never ran to its end. The permit must be gone before the wait for the
  // reader and before the guard is asked for again below.
  guard->reset();
  if (!entries) co_return base::fail(std::move(entries.error()));

  const bool plain = mode == clipboard_history::Mode::plain;
  // The entries are moved into the work and out again, so large contents are not copied; that is
  // why the lambda is mutable.
  auto merge = [entries = std::move(*entries), plain]() mutable {
    return clipboard_history::merge_history_blocking(std::move(entries), plain);
  };
  auto merging = on_blocking_pool(*call.runtime, std::move(merge), std::string(kMergeLostText));
  auto merged = co_await std::move(merging);
  if (!merged) co_return base::fail(std::move(merged.error()));
  // Checked before anything is sent, so a payload that fails leaves the clipboard as it was.
  if (auto checked = clipboard_history::check_clipboard_payload(*merged); !checked) {
    co_return base::fail(std::move(checked.error()));
  }

  clipboard_history::UseRequest request;
  request.formats = std::move(*merged);
  // The same token goes to the waiting step, which sets it on a timeout; that is how the reader
  // learns to give up.
  request.cancel_token = start.cancel_token;
  request.focus_token = start.focus_token;
  request.target = start.target;
  request.generation = service->shared()->generation->load();
  request.paste = mode != clipboard_history::Mode::copy;
  // The future has to be taken before the request is moved to the reader.
  auto answer = std::make_shared<std::future<clipboard_history::UseReply>>(request.reply->get_future());
  if (auto sent = clipboard_history::send_reader_request(*service, std::move(request)); !sent) {
    co_return base::fail(std::move(sent.error()));
  }
  auto wait = [answer, cancel = start.cancel_token, app = call.app] {
    return wait_reader_answer(*answer, app.ui_thread().clock(), cancel);
  };
  auto waiting = on_blocking_pool(*call.runtime, std::move(wait), std::string(clipboard_history::kUseCancelledText));
  auto replied = co_await std::move(waiting);
  if (!replied) co_return base::fail(std::move(replied.error()));
  // A plain copy ends here: the entries are not marked as used.
  if (mode == clipboard_history::Mode::copy) co_return ClipboardUseResult{};

  // The paste went out: from here a failure only warns, so that the user does not paste twice.
  const auto shared = service->shared();
  auto acquiring = shared->history_lock.acquire();
  auto turn = co_await std::move(acquiring);
  auto guarding = updates::guard_update_in_progress(call.app);
  auto permit = co_await std::move(guarding);
  // Even an update in progress gives only a warning at this point.
  if (!permit) co_return ClipboardUseResult{std::string(kMarkingFailedText)};
  auto held = std::make_shared<std::optional<updates::GuardPermit>>(std::move(*permit));
  // The time is taken when the work is made, so waiting for a pool thread does not shift the
  // entries' use time.
  auto mark = [storage, ids, held, now = call.app.ui_thread().clock().unix_millis()] {
    auto marked = clipboard_history::use_history_blocking(*storage, ids, now);
    held->reset();
    return marked;
  };
  auto marking = on_blocking_pool(*call.runtime, std::move(mark), std::string(kMarkingFailedText));
  auto marked = co_await std::move(marking);
  held->reset();
  if (!marked) co_return ClipboardUseResult{std::string(kMarkingFailedText)};
  co_return ClipboardUseResult{};
}

asio::awaitable<Response> clipboard_use(Call& call, std::uint64_t session, std::vector<std::int64_t> ids,
                                        clipboard_history::Mode mode) {
  const auto service = call.app.try_state<clipboard_history::Service>();
  const auto storage = call.app.try_state<storage::Storage>();
  const auto window = call.app.try_state<ClipboardWindow>();
  if (!service || !storage || !window) co_return Response::error(std::string(storage::kStorageUnavailableText));
  // Does not wait: a second use during the first is refused at once. The gate stays taken until
  // this coroutine returns.
  auto use_gate = window->use_gate.try_acquire();
  if (!use_gate) co_return Response::error(std::string(kUseBusyText));
  auto started = window->begin_use(session);
  if (!started) co_return Response::error(std::move(started.error()));
  auto using_entries = use_entries(call, service, storage, std::move(ids), mode, std::move(*started));
  auto result = co_await std::move(using_entries);
  const bool warned = result && result->warning;
  // Every result of use_entries, failed or not, passes here, so a use that began is also finished.
  window->finish_use(session, warned);
  // After a warning the window is neither hidden nor focused.
  if (clipboard_history::window::is_current_clipboard_session(call.app, session) && !(result && warned)) {
    // Window work goes to the UI thread; the page sees the failure in a focused window.
    (void)call.app.ui_thread().post([app = call.app, session, failed = !result] {
      // Checked again because another session may have begun between the post and this run; its
      // window must not be hidden or focused by the old use.
      if (!clipboard_history::window::is_current_clipboard_session(app, session)) return;
      if (failed) {
        if (const auto clipboard = app.get_window("clipboard")) (void)clipboard->set_focus();
      } else {
        clipboard_history::window::hide_clipboard_window(app, session);
      }
    });
  }
  co_return answer(result);
}

const auto kClipboard = std::to_array<Registration>({
    command<"clipboard_configure", &clipboard_configure>(),
    command<"clipboard_use", &clipboard_use>(),
});

}  // namespace

// The span points into a constant array at namespace scope, so callers may keep it.
std::span<const Registration> clipboard_registrations() { return kClipboard; }

}  // namespace quillet::router
