// The bodies of the file commands: the dialog and the clipboard file list taken in after the
// intake gate (waited for) and the update guard, the dropped image's check, and the status and
// actions of file references, whose shell work runs on the UI thread after the update permit
// was given back.
#include <array>
#include <chrono>
#include <thread>
#include <variant>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "files/collect.hpp"
#include "files/file_request.hpp"
#include "files/intake.hpp"
#include "files/references.hpp"
#include "files/requests.hpp"
#include "image/intake_gate.hpp"
#include "image/still_image.hpp"
#include "main/command_call.hpp"
#include "main/host.hpp"
#include "main/storage_commands.hpp"
#include "main/window_opener.hpp"
#include "platform/clipboard.hpp"
#include "platform/shell.hpp"
#include "platform/ui_thread_await.hpp"
#include "records/page.hpp"
#include "storage/storage.hpp"
#include "storage/storage_call.hpp"

namespace quillet::router {
namespace {

using Strings = std::vector<std::string>;

// The window's display density for the drag image; 96 when it cannot be asked. The shell
// takes the calling window by its label, so no native handle is fetched beforehand.
std::uint32_t dpi_of(const framework::AppHandle& app, const std::string& label) {
  const auto window = app.get_window(label);
  if (!window) return 96;
  const auto scale = window->scale_factor();
  return scale ? static_cast<std::uint32_t>(*scale * 96.0) : 96;
}

// The shell work of one action on the UI thread; a run the loop drops answers
// "文件操作中断".
asio::awaitable<tl::expected<void, std::string>> run_file_operation(Call& call, Strings paths, std::string action) {
  const std::uint32_t dpi = dpi_of(call.app, call.window());
  auto work = [owner = call.window(), dpi, paths = std::move(paths), action = std::move(action)] {
    return files::run_file_payload_action(*platform::system_shell(), owner, dpi, paths, action);
  };
  auto ran = platform::async_call(call.app.ui_thread(), std::move(work));
  auto outcome = co_await std::move(ran);
  if (!outcome) co_return base::fail(files::kFileOperationLostText);
  co_return std::move(*outcome);
}

// The intake after the dialog or the paste: the gate waited for, then the guard, then the
// blocking job; both are given back when the job has ended.
template <class F>
asio::awaitable<Response> intake_behind_gate(Call& call, F job) {
  auto entering = image::enter_image_intake();
  auto permit = co_await std::move(entering);
  auto guarding = updates::guard_update_in_progress(call.app);
  auto guard = co_await std::move(guarding);
  if (!guard) co_return Response::error(guard.error());
  auto running = on_blocking_pool(*call.runtime, std::move(job), std::string(storage::kStorageUnavailableText));
  auto taken = co_await std::move(running);
  co_return answer(taken);
}

asio::awaitable<Response> files_choose(Call& call, bool reference_only) {
  // The dialog waits for the user on the blocking pool: a modal dialog of this system has no
  // loop of its own on the UI thread, which must go on serving the pages meanwhile.
  auto pick = [owner = call.window(), reference_only] {
    return files::pick_local_files(*platform::system_shell(), owner, reference_only);
  };
  auto picking = on_blocking_pool(*call.runtime, std::move(pick), std::string(files::kDialogLostText));
  auto picked = co_await std::move(picking);
  if (!picked) co_return Response::error(picked.error());
  if (!*picked) co_return Response::json("null");
  const auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return storage_unavailable();
  auto job = [storage, paths = std::move(**picked), reference_only]() mutable {
    return files::choose_files_blocking(*storage, std::move(paths), reference_only);
  };
  co_return co_await intake_behind_gate(call, std::move(job));
}

asio::awaitable<Response> files_paste(Call& call) {
  // The paste refers to the clipboard of this moment.
  const std::uint32_t sequence = platform::system_clipboard().sequence_number();
  const auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return storage_unavailable();
  auto job = [storage, sequence] {
    return files::paste_files_blocking(*storage, platform::system_clipboard(), sequence);
  };
  co_return co_await intake_behind_gate(call, std::move(job));
}

asio::awaitable<Response> validate_drop_image(Call& call) {
  if (!run_mode(call.app).drop_image_check) {
    co_return Response::error(std::string(files::kDropImageModesText));
  }
  const framework::Bytes* raw = call.raw_body();
  if (raw == nullptr) co_return Response::error(std::string(files::kDropImageBinaryText));
  if (raw->size() > image::kMaxImageBytes) co_return Response::error(std::string(image::kImageTooLargeText));
  auto permit = image::try_enter_image_intake();
  if (!permit) co_return Response::error(permit.error());
  auto job = [bytes = std::string(raw->begin(), raw->end())]() -> tl::expected<DropImageInfo, std::string> {
    const auto inspected = QUILLET_TRY(image::inspect_still_image(bytes));
    return DropImageInfo{inspected.width, inspected.height, std::string(inspected.mime)};
  };
  auto running = on_blocking_pool(*call.runtime, std::move(job), std::string(files::kDropImageLostText));
  auto info = co_await std::move(running);
  co_return answer(info);
}

asio::awaitable<Response> files_info(Call& call, Strings ids) {
  if (ids.size() > files::kMaxRefIds) co_return Response::error(std::string(files::kTooManyRefsText));
  const bool main_window = call.window() == "main";
  const auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return storage_unavailable();
  auto guarding = updates::guard_update_in_progress(call.app);
  auto guard = co_await std::move(guarding);
  if (!guard) co_return Response::error(guard.error());
  auto step = [ids = std::span<const std::string>(ids), main_window](storage::OpenStore& store) {
    return files::load_file_ref_infos(store, ids, main_window);
  };
  auto loading = storage::storage_call(*storage, call.runtime->blocking(), std::move(step));
  auto infos = co_await std::move(loading);
  co_return answer(infos);
}

asio::awaitable<Response> files_action(Call& call, Strings ids, std::string action) {
  if (ids.empty() || ids.size() > files::kMaxRefIds || !files::is_file_action(action)) {
    co_return Response::error(std::string(files::kBadFileActionText));
  }
  const bool main_window = call.window() == "main";
  const auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return storage_unavailable();
  tl::expected<files::UsablePaths, std::string> usable;
  {
    // The permit is held through the storage step only: the shell work (a drag lasts as long
    // as the user holds the button) runs without it.
    auto guarding = updates::guard_update_in_progress(call.app);
    auto guard = co_await std::move(guarding);
    if (!guard) co_return Response::error(guard.error());
    auto step = [ids = std::span<const std::string>(ids), main_window](storage::OpenStore& store) {
      return files::collect_usable_file_paths(store, ids, main_window);
    };
    auto collecting = storage::storage_call(*storage, call.runtime->blocking(), std::move(step));
    usable = co_await std::move(collecting);
  }
  if (!usable) co_return Response::error(usable.error());
  if (usable->paths.empty()) co_return Response::error(std::string(files::kNoUsableFileText));
  auto running = run_file_operation(call, std::move(usable->paths), std::move(action));
  auto ran = co_await std::move(running);
  if (!ran) co_return Response::error(ran.error());
  co_return answer(tl::expected<std::string, std::string>(files::skipped_note(usable->skipped)));
}

asio::awaitable<Response> image_drag(Call& call, std::string id) {
  const auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return storage_unavailable();
  tl::expected<std::string, std::string> copy;
  {
    auto guarding = updates::guard_update_in_progress(call.app);
    auto guard = co_await std::move(guarding);
    if (!guard) co_return Response::error(guard.error());
    auto step = [asset = std::string_view(id)](storage::OpenStore& store) {
      return files::export_image_asset_copy(store, asset);
    };
    auto exporting = storage::storage_call(*storage, call.runtime->blocking(), std::move(step));
    copy = co_await std::move(exporting);
  }
  if (!copy) co_return Response::error(copy.error());
  auto running = run_file_operation(call, Strings{std::move(*copy)}, "drag");
  auto ran = co_await std::move(running);
  co_return answer(ran);
}

// The clipboard is read first, on its own; only a snapshot of images waits for the intake gate
// and the update guard, so text is collected while an update installs.
asio::awaitable<Response> collect_snapshot(Call& call, std::uint32_t sequence) {
  auto read_job = [sequence] {
    return files::read_collect_snapshot(platform::system_clipboard(), sequence,
                                        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
  };
  auto reading = on_blocking_pool(*call.runtime, std::move(read_job), std::string(files::kCollectLostText));
  auto collected = co_await std::move(reading);
  if (!collected) co_return Response::error(collected.error());
  if (auto* text = std::get_if<files::CollectedText>(&*collected)) {
    co_return answer(tl::expected<files::CollectSnapshot, std::string>(
        files::CollectSnapshot{std::move(text->text), std::move(text->html), {}}));
  }
  const auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return storage_unavailable();
  auto job = [storage, images = std::move(std::get<std::vector<std::string>>(*collected))]()
      -> tl::expected<files::CollectSnapshot, std::string> {
    auto stored = QUILLET_TRY(files::import_collected_images(*storage, images));
    return files::CollectSnapshot{{}, {}, std::move(stored)};
  };
  auto entering = image::enter_image_intake();
  auto permit = co_await std::move(entering);
  auto guarding = updates::guard_update_in_progress(call.app);
  auto guard = co_await std::move(guarding);
  if (!guard) co_return Response::error(guard.error());
  auto importing = on_blocking_pool(*call.runtime, std::move(job), std::string(files::kCollectImportLostText));
  auto snapshot = co_await std::move(importing);
  co_return answer(snapshot);
}

asio::awaitable<void> file_request_task(framework::AppHandle app, files::FileRequest request) {
  auto answer_with = [&app, &request](const tl::expected<files::LocalFileIntake, std::string>& result) {
    (void)app.emit(files::kFileInputEvent, files::file_input_payload(request.request, result));
  };
  if (!request.paths) {
    answer_with(tl::unexpected(request.paths.error()));
    co_return;
  }
  const auto storage = app.try_state<storage::Storage>();
  const auto runtime = app.try_state<Runtime>();
  if (!storage || !runtime) {
    answer_with(base::fail(storage::kStorageUnavailableText));
    co_return;
  }
  tl::expected<files::LocalFileIntake, std::string> taken;
  {
    auto entering = image::enter_image_intake();
    auto permit = co_await std::move(entering);
    auto guarding = updates::guard_update_in_progress(app);
    auto guard = co_await std::move(guarding);
    if (!guard) {
      taken = tl::unexpected(guard.error());
    } else {
      auto job = [storage, paths = std::move(*request.paths), reference_only = request.reference_only]() mutable {
        return files::choose_files_blocking(*storage, std::move(paths), reference_only);
      };
      auto running = on_blocking_pool(*runtime, std::move(job), std::string(storage::kStorageUnavailableText));
      taken = co_await std::move(running);
    }
  }
  // The permit and the guard are given back before the answer goes out.
  answer_with(taken);
}

const auto kFiles = std::to_array<Registration>({
    command<"collect_snapshot", &collect_snapshot>(),
    command<"files_choose", &files_choose>(),
    command<"files_paste", &files_paste>(),
    command<"validate_drop_image", &validate_drop_image>(),
    command<"files_info", &files_info>(),
    command<"files_action", &files_action>(),
    command<"image_drag", &image_drag>(),
});

}  // namespace

std::span<const Registration> file_registrations() { return kFiles; }

}  // namespace quillet::router

namespace quillet {

void start_file_request_task(const framework::AppHandle& app, files::FileRequest request) {
  const auto runtime = app.try_state<Runtime>();
  if (!runtime) return;
  asio::co_spawn(runtime->executor(), router::file_request_task(app, std::move(request)), asio::detached);
}

}  // namespace quillet
