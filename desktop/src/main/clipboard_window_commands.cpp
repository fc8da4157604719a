// The bodies of the clipboard history's read commands: the listings of the clipboard and main
// windows, the clipboard window's entry detail and pictures, and the history settings. After the
// router's window gate and update guard, each read runs on the blocking pool with the guard's
// permit; the clipboard window's answers are dropped once its session has ended.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/clipboard_history.hpp"
#include "clipboard/listing.hpp"
#include "clipboard/window_placement.hpp"
#include "clipboard/window_session.hpp"
#include "json/shared_enums.hpp"
#include "main/command_call.hpp"
#include "material/popup.hpp"
#include "platform/ui_thread_await.hpp"
#include "records/clipboard.hpp"
#include "storage/storage.hpp"
#include "base/try.hpp"

namespace quillet::router {
namespace {

namespace history = clipboard_history;
using history::window::is_current_clipboard_session;
using history::window::kClosedSessionText;

// Answers the windows' requests about the clipboard history. Handlers that read the store pass a
// step to one shared helper, which takes the update permit to the blocking pool and ends it there;
// decoding and file marking follow as a second pool step without it. Reads bound to a window
// session check the session before they start and again before they answer. Detail and picture
// requests also pass one at a time through a gate kept in the window state. Layout, close, ready
// and show answer directly, and the backdrop is applied on the UI thread.
constexpr std::string_view kStepLostText = "后台任务未完成";
constexpr std::string_view kListingLostText = "历史查询已中断";
constexpr std::string_view kPreviewLostText = "预览读取已中断";
constexpr std::string_view kImageLostText = "图片读取已中断";
constexpr std::string_view kMaterialLostText = "外观更新已中断";

template <class T>
using Result = tl::expected<T, std::string>;

Response session_closed() { return Response::error(std::string(kClosedSessionText)); }

// One storage step on the blocking pool; the guard's read permit goes with it and ends there.
template <class F>
auto storage_step(Call& call, F step) -> asio::awaitable<std::invoke_result_t<F&, storage::Storage&>> {
  const auto storage = call.app.try_state<storage::Storage>();
  // The step's result type has to be an expected with a string error, as it also carries this
  // failure and that of a lost pool task.
  if (!storage) co_return base::fail(storage::kStorageUnavailableText);
  // The work and this frame share the holder, so the permit lasts while the step runs even if the
  // frame goes first.
  auto held = std::make_shared<std::optional<updates::GuardPermit>>(std::move(call.permit));
  // Moving out of an optional leaves it engaged with a moved-from value, so it is emptied here.
  call.permit.reset();
  auto work = [storage, held, step = std::move(step)]() mutable {
    auto result = step(*storage);
    // Ended as soon as the step is done, not when the last owner goes, so that an update need not
    // wait for the answer to be built.
    held->reset();
    return result;
  };
  auto running = on_blocking_pool(*call.runtime, std::move(work), std::string(kStepLostText));
  auto result = co_await std::move(running);
  co_return result;
}

// Takes no session, so it answers whether or not the clipboard window is open.
asio::awaitable<Response> clipboard_history_list(Call& call, std::string query, std::uint32_t count) {
  auto reading = storage_step(call, [query = std::move(query), count](storage::Storage& storage) {
    return history::list_history_blocking(storage, query, count);
  });
  auto list = co_await std::move(reading);
  co_return answer(list);
}

asio::awaitable<Response> clipboard_list(Call& call, std::uint64_t session, std::string query, std::uint32_t count) {
  // Spares the read for a session that is already over; the check at the end covers one that ends
  // while the work runs.
  if (!is_current_clipboard_session(call.app, session)) co_return session_closed();
  auto reading = storage_step(call, [query = std::move(query), count](storage::Storage& storage) {
    return history::list_history_blocking(storage, query, count);
  });
  auto list = co_await std::move(reading);
  if (!list) co_return Response::error(std::move(list.error()));
  // A pool step of its own: storage_step has given up the update permit by now, so slow marking
  // does not hold up an update.
  auto marking = on_blocking_pool(
      *call.runtime,
      [list = std::move(*list)]() mutable -> Result<HistoryList> {
        return history::mark_file_entries_available(std::move(list));
      },
      std::string(kListingLostText));
  auto marked = co_await std::move(marking);
  if (!marked) co_return Response::error(std::move(marked.error()));
  // Two waits have passed since the first check. A list asked for by session 7 is dropped if 8 has
  // opened meanwhile.
  if (!is_current_clipboard_session(call.app, session)) co_return session_closed();
  co_return answer(marked);
}

// The preview gate of the clipboard window, taken in arrival order; none without the window
// state, which means no session can be current either.
asio::awaitable<std::optional<base::Semaphore::Permit>> take_preview_gate(const Call& call) {
  const auto state = call.app.try_state<history::window::ClipboardWindow>();
  // Callers treat a missing permit like an ended session.
  if (!state) co_return std::nullopt;
  auto acquiring = state->preview_gate.acquire();
  auto permit = co_await std::move(acquiring);
  co_return std::optional<base::Semaphore::Permit>(std::move(permit));
}

asio::awaitable<Response> clipboard_detail(Call& call, std::uint64_t session, std::int64_t id) {
  auto gating = take_preview_gate(call);
  // The permit lives in this frame until the answer is returned, so the next detail or picture
  // request starts only then.
  const auto gate = co_await std::move(gating);
  // Checked after the gate, not before: requests queued behind a slow one end here without a read
  // once their session is over.
  if (!gate || !is_current_clipboard_session(call.app, session)) co_return session_closed();
  auto reading = storage_step(call, [id](storage::Storage& storage) { return history::history_formats_blocking(storage, id); });
  auto formats = co_await std::move(reading);
  if (!formats) co_return Response::error(std::move(formats.error()));
  // Works on the formats already read, so it needs neither the storage nor the permit.
  auto deriving = on_blocking_pool(
      *call.runtime, [formats = std::move(*formats)] { return history::detail_text_blocking(formats); },
      std::string(kPreviewLostText));
  auto detail = co_await std::move(deriving);
  if (!detail) co_return Response::error(std::move(detail.error()));
  if (!is_current_clipboard_session(call.app, session)) co_return session_closed();
  co_return Response::json(write_history_entry_detail(*detail));
}

asio::awaitable<Response> clipboard_image(Call& call, std::uint64_t session, std::int64_t id, bool full) {
  auto gating = take_preview_gate(call);
  const auto gate = co_await std::move(gating);
  if (!gate || !is_current_clipboard_session(call.app, session)) co_return session_closed();
  Result<std::optional<std::string>> picture;
  // The full picture is decoded from the stored formats in a second pool step; the thumbnail comes
  // out of the storage step alone. Both leave the same kind of result, so the checks below serve
  // either.
  if (full) {
    auto reading = storage_step(call, [id](storage::Storage& storage) { return history::history_formats_blocking(storage, id); });
    auto formats = co_await std::move(reading);
    if (!formats) co_return Response::error(std::move(formats.error()));
    auto decoding = on_blocking_pool(
        *call.runtime, [formats = std::move(*formats)] { return history::history_image_blocking(formats); },
        std::string(kImageLostText));
    picture = co_await std::move(decoding);
  } else {
    auto reading =
        storage_step(call, [id](storage::Storage& storage) { return history::history_thumbnail_blocking(storage, id); });
    picture = co_await std::move(reading);
  }
  if (!picture) co_return Response::error(std::move(picture.error()));
  if (!is_current_clipboard_session(call.app, session)) co_return session_closed();
  // A read can succeed without finding a picture. This comes after the session check, so an ended
  // session is reported as closed and not as having no picture.
  if (!*picture) co_return Response::error(std::string(history::kNoPictureText));
  // The bytes go out raw, not wrapped in JSON.
  co_return Response::raw(framework::Bytes((*picture)->begin(), (*picture)->end()));
}

asio::awaitable<Response> clipboard_settings(Call& call) {
  auto reading = storage_step(call, [](storage::Storage& storage) { return history::history_settings_blocking(storage); });
  auto settings = co_await std::move(reading);
  if (!settings) co_return Response::error(std::move(settings.error()));
  co_return Response::json(write_clipboard_settings_response(*settings));
}

// Widens the window for the detail panel, or narrows it back; the side the panel went to. The
// record stays locked for the whole command, so that a layout never crosses an opening.
Response clipboard_layout(Call& call, std::uint64_t session, bool expanded) {
  const auto state = call.app.try_state<history::window::ClipboardWindow>();
  if (!state) return session_closed();
  return state->with_record([&](history::window::SessionRecord& r) {
    // Checked on the locked record itself, so the session cannot change between this check and the
    // layout below.
    if (!r.open || r.session != session) return session_closed();
    const auto window = call.app.get_window("clipboard");
    if (!window) return Response::error(std::string(history::window::kMonitorUnavailableText));
    // Gets the side used last time, so narrowing knows where the panel was. On failure the record
    // keeps that side.
    const auto laid = history::window::layout_clipboard_window(*window, r.detail_left, expanded);
    if (!laid) return Response::error(laid.error());
    r.detail_left = laid->side == history::window::DetailSide::left;
    return Response::json(json::to_json(std::string(history::window::side_name(laid->side))));
  });
}

Response clipboard_close(Call& call, std::uint64_t session) {
  // The answer is null whether or not the session was still the open one.
  history::window::hide_clipboard_window(call.app, session);
  return Response::json("null");
}

// The open session for a page that loaded after it was announced; null without one.
Response clipboard_ready(Call& call) {
  const auto open = history::window::clipboard_ready(call.app);
  if (!open) return Response::json("null");
  return Response::json(history::window::write_clipboard_advance(*open));
}

// Shows and focuses the window for the session its page prepared.
Response clipboard_show(Call& call, std::uint64_t session, bool animate) {
  const auto shown = history::window::clipboard_show(call.app, session, animate);
  if (!shown) return Response::error(shown.error());
  return Response::json("null");
}

// The clipboard backdrop applied on the UI thread for the open session; the material in effect.
asio::awaitable<Response> clipboard_material(Call& call, std::uint64_t session) {
  const auto app = call.app;
  // Runs later on the UI thread, so it carries its own copies of the app, the label and the
  // session and no reference to the call.
  auto apply = [app, label = call.window(), session]() -> Result<json::MaterialKind> {
    // Checked on the UI thread just before the backdrop is applied, as the session may have ended
    // while the task was queued.
    if (!is_current_clipboard_session(app, session)) return base::fail(kClosedSessionText);
    const auto window = app.get_window(label);
    if (!window) return base::fail(framework::kWindowNotFound);
    const auto shown = material::apply_window_backdrop(app, *window, material::Kind::clipboard);
    if (!shown) return tl::unexpected(shown.error());
    return material::material_of(*shown);
  };
  auto posted = platform::async_call(app.ui_thread(), std::move(apply));
  auto reply = co_await std::move(posted);
  // The outer result fails when the posted task gave no reply; an error of the task itself is in
  // the inner result, which answer turns into the response.
  if (!reply) co_return Response::error(std::string(kMaterialLostText));
  co_return answer(*reply);
}

// Plain and awaitable handlers are registered alike; the name given here is the one a page
// invokes.
const auto kClipboardWindow = std::to_array<Registration>({
    command<"clipboard_close", &clipboard_close>(),
    command<"clipboard_detail", &clipboard_detail>(),
    command<"clipboard_history_list", &clipboard_history_list>(),
    command<"clipboard_image", &clipboard_image>(),
    command<"clipboard_layout", &clipboard_layout>(),
    command<"clipboard_list", &clipboard_list>(),
    command<"clipboard_material", &clipboard_material>(),
    command<"clipboard_ready", &clipboard_ready>(),
    command<"clipboard_settings", &clipboard_settings>(),
    command<"clipboard_show", &clipboard_show>(),
});

}  // namespace

// The span points into a constant of static storage, so callers may keep it for as long as the
// program runs.
std::span<const Registration> clipboard_window_registrations() { return kClipboardWindow; }

}  // namespace quillet::router
