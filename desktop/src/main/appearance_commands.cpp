// The appearance and icon library commands: each storage step runs on the blocking pool under
// the storage mutex with an update guard permit; a change of the appearance is applied to the
// island before it is stored, and put back when storing fails. The window gates are the
// router's; the bodies that change the appearance take `appearance_write_lock` and then the
// update guard themselves.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "appearance/application.hpp"
#include "appearance/icon_import.hpp"
#include "appearance/icon_library.hpp"
#include "appearance/store.hpp"
#include "appearance/validation.hpp"
#include "base/semaphore.hpp"
#include "icons/still_icon.hpp"
#include "image/intake_gate.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "main/command_call.hpp"
#include "records/appearance.hpp"
#include "records/icon_library.hpp"
#include "storage/storage_call.hpp"
#include "base/try.hpp"

namespace quillet::router {
namespace {

constexpr std::string_view kStaleRevisionText = "外观已更新，请刷新后重试";
constexpr std::string_view kLibraryChangedEvent = "icon-library-changed";

// Orders appearance_set, icon_library_save and icon_library_delete with their events.
base::FifoLock& appearance_write_lock() {
  static base::FifoLock lock;
  return lock;
}

// One storage step with the storage locked, the permit the caller holds kept until it ends.
template <class F>
asio::awaitable<storage::StorageResult<F>> storage_step(Call& call, F operation) {
  using Result = storage::StorageResult<F>;
  const auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return base::fail(storage::kStorageUnavailableText);
  auto running = storage::storage_call(*storage, call.runtime->blocking(), std::move(operation));
  Result result = co_await std::move(running);
  co_return result;
}

// The update guard, then one storage step; the permit is given back when the step ends.
template <class F>
asio::awaitable<storage::StorageResult<F>> guarded_storage_step(Call& call, F operation) {
  using Result = storage::StorageResult<F>;
  auto guarding = updates::guard_update_in_progress(call.app);
  auto permit = co_await std::move(guarding);
  if (!permit) co_return base::fail(std::move(permit.error()));
  auto stepping = storage_step(call, std::move(operation));
  Result result = co_await std::move(stepping);
  co_return result;
}

void emit_appearance(const framework::AppHandle& app, const Appearance& appearance) {
  (void)app.emit_json(appearance::kAppearanceChangedEvent, json::to_json(appearance));
}

// Save and delete: the write lock, the guarded storage step, then both events before the lock
// is let go.
template <class F>
asio::awaitable<Response> change_library(Call& call, F operation) {
  auto locking = appearance_write_lock().acquire();
  const auto turn = co_await std::move(locking);
  auto stepping = guarded_storage_step(call, std::move(operation));
  const auto result = co_await std::move(stepping);
  if (!result) co_return Response::error(result.error());
  (void)call.app.emit(kLibraryChangedEvent, json::Value());
  emit_appearance(call.app, result->appearance);
  co_return answer(result);
}

// The import bodies: a raw body within `limit`, the intake permit (tried, never waited for),
// then the guarded storage step; the permit is given back once the answer is made.
template <class F>
asio::awaitable<Response> import_body(Call& call, std::string_view binary_text, std::size_t limit,
                                      std::string_view too_large_text, F import) {
  const framework::Bytes* raw = call.raw_body();
  if (raw == nullptr) co_return Response::error(std::string(binary_text));
  if (raw->size() > limit) co_return Response::error(std::string(too_large_text));
  auto permit = image::try_enter_image_intake();
  if (!permit) co_return Response::error(std::move(permit.error()));
  auto stepping = guarded_storage_step(call, [bytes = std::string(raw->begin(), raw->end()),
                                              import = std::move(import)](storage::OpenStore& store) {
    return import(store, bytes);
  });
  const auto result = co_await std::move(stepping);
  co_return answer(result);
}

asio::awaitable<Response> appearance_get_body(Call& call) {
  auto stepping = storage_step(call, [](storage::OpenStore& store) { return appearance::load_appearance(store); });
  const auto appearance = co_await std::move(stepping);
  co_return answer(appearance);
}

asio::awaitable<Response> appearance_set_body(Call& call, Appearance appearance, std::optional<bool> reselect) {
  auto locking = appearance_write_lock().acquire();
  const auto turn = co_await std::move(locking);
  if (!appearance::is_valid_appearance(appearance)) {
    co_return Response::error(std::string(appearance::kInvalidAppearanceText));
  }
  auto reading = guarded_storage_step(call, [](storage::OpenStore& store) { return appearance::load_appearance(store); });
  const auto current = co_await std::move(reading);
  if (!current) co_return Response::error(current.error());
  if (appearance.revision != current->revision) co_return Response::error(std::string(kStaleRevisionText));

  auto applying = appearance::apply_appearance_to_windows(call.app, appearance, reselect.value_or(false));
  auto applied = co_await std::move(applying);
  if (!applied) co_return Response::error(std::move(applied.error()));

  auto saving = guarded_storage_step(call, [appearance](storage::OpenStore& store) {
    return appearance::save_appearance(store, appearance);
  });
  const auto saved = co_await std::move(saving);
  if (!saved) {
    // The island shows the stored appearance again, whatever comes of that.
    auto restoring = appearance::apply_appearance_to_windows(call.app, *current, false);
    (void)co_await std::move(restoring);
    co_return Response::error(saved.error());
  }
  emit_appearance(call.app, *saved);
  co_return answer(saved);
}

Response appearance_material_status_body(Call& call) {
  return answer(appearance::read_material_status(call.app, call.window()));
}

Response appearance_system_theme_body(Call& call) {
  return answer(appearance::read_system_theme(call.app, call.window()));
}

asio::awaitable<Response> icon_asset_body(Call& call, std::string id) {
  auto stepping = storage_step(call, [id = std::move(id)](storage::OpenStore& store) {
    return appearance::read_icon_asset(store, id);
  });
  const auto bytes = co_await std::move(stepping);
  if (!bytes) co_return Response::error(bytes.error());
  co_return Response::raw(framework::Bytes(bytes->begin(), bytes->end()));
}

asio::awaitable<Response> icon_import_body(Call& call) {
  return import_body(call, appearance::kBinaryIconRequiredText, icons::kMaxIconFileBytes,
                     icons::kIconFileTooLargeText, [](storage::OpenStore& store, std::string_view bytes) {
                       return appearance::import_icon_asset(store, bytes);
                     });
}

asio::awaitable<Response> icon_library_import_body(Call& call) {
  return import_body(call, appearance::kBinaryMaterialRequiredText, icons::kMaxAnimationBytes,
                     icons::kAnimationTooLargeText, [](storage::OpenStore& store, std::string_view bytes) {
                       return appearance::import_icon_library_entry(store, bytes);
                     });
}

asio::awaitable<Response> icon_library_list_body(Call& call) {
  auto stepping = storage_step(call, [](storage::OpenStore& store) { return appearance::list_icon_library(store); });
  const auto entries = co_await std::move(stepping);
  co_return answer(entries);
}

asio::awaitable<Response> icon_library_get_body(Call& call, std::string id) {
  auto stepping = storage_step(call, [id = std::move(id)](storage::OpenStore& store) {
    return appearance::load_icon_library_entry(store, id);
  });
  const auto entry = co_await std::move(stepping);
  co_return answer(entry);
}

asio::awaitable<Response> icon_library_save_body(Call& call, LibraryEntry entry, std::uint64_t revision) {
  return change_library(call, [entry = std::move(entry), revision](storage::OpenStore& store) {
    return appearance::save_icon_library_entry(store, entry, revision);
  });
}

asio::awaitable<Response> icon_library_delete_body(Call& call, std::string id, std::uint64_t revision) {
  return change_library(call, [id = std::move(id), revision](storage::OpenStore& store) {
    return appearance::delete_icon_library_entry(store, id, revision);
  });
}

const auto kAppearance = std::to_array<Registration>({
    command<"appearance_get", &appearance_get_body>(),
    command<"appearance_material_status", &appearance_material_status_body>(),
    command<"appearance_set", &appearance_set_body>(),
    command<"appearance_system_theme", &appearance_system_theme_body>(),
    command<"icon_asset", &icon_asset_body>(),
    command<"icon_import", &icon_import_body>(),
    command<"icon_library_delete", &icon_library_delete_body>(),
    command<"icon_library_get", &icon_library_get_body>(),
    command<"icon_library_import", &icon_library_import_body>(),
    command<"icon_library_list", &icon_library_list_body>(),
    command<"icon_library_save", &icon_library_save_body>(),
});

}  // namespace

std::span<const Registration> appearance_registrations() { return kAppearance; }

}  // namespace quillet::router
