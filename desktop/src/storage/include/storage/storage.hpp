// The notes storage service: the open store or the one text every storage operation answers
// when opening failed, and its locked run: under the storage mutex, with failed operations
// noted in logs/storage-error.txt. The storage call over the blocking pool is in
// storage/storage_call.hpp, so that code working on an open store needs no Asio.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "base/poisonable.hpp"
#include "records/settings.hpp"
#include "storage/open_store.hpp"
#include "base/try.hpp"

namespace quillet::storage {

inline constexpr std::string_view kStorageUnavailableText = "保存服务不可用";
inline constexpr std::string_view kDataRootInUseText = "此数据目录已在另一进程中打开，或不可写；未执行清理";
inline constexpr std::string_view kIntegrityCheckFailedText = "数据库完整性检查失败；原数据未被替换";
inline constexpr std::string_view kNewerVersionText = "数据由较新版本创建，请使用较新版本打开";
inline constexpr std::string_view kUnknownVersionText = "无法识别的数据版本；原数据未被替换";
inline constexpr std::string_view kLabStorageText = "请使用保存原型入口";

struct Ready {
  std::unique_ptr<OpenStore> store;
};

struct Unavailable {
  std::string text;
};

using StorageState = std::variant<Ready, Unavailable>;

// The storage call's answer type for an operation `tl::expected<T, std::string>(OpenStore&)`.
template <class F>
using StorageResult = std::invoke_result_t<F&, OpenStore&>;

class Storage {
 public:
  Storage(Settings startup_settings, StorageState state, base::Clock& clock = base::system_clock());

  // The lab substitute: default settings and "请使用保存原型入口" for every operation.
  static Storage lab_substitute(base::Clock& clock = base::system_clock());

  // The settings read at open (defaults when the open failed).
  const Settings& startup_settings() const { return startup_settings_; }

  // The locked part of the storage call, on the calling thread (a blocking-pool thread in the
  // program): poisoned mutex → "保存服务不可用"; unavailable → a copy of its text; else the
  // operation, a failure of which is noted in logs/storage-error.txt before it is answered.
  template <class F>
  StorageResult<F> run(F&& operation);

  // The open text when unavailable, for the shell's start-up report and tests.
  std::optional<std::string> unavailable_text();

  // Whether operations reach an open database, without waiting for a running one (the agent's
  // hello asks this while saves and reads hold the lock).
  bool is_ready() const { return opened_ && !state_->is_poisoned(); }

 private:
  void note_operation_failure(const OpenStore& store);

  Settings startup_settings_;
  bool opened_ = false;  // the state is set once, at construction
  // Behind a pointer so that Storage can be moved into the managed state.
  std::unique_ptr<base::Poisonable<StorageState>> state_;
  base::Clock* clock_;
};

// Start-up reads that later parts of the storage supply; an unset maintenance hook is skipped.
struct OpenHooks {
  // Start-up validation: reads every daily page summary and the settings row and answers the
  // settings; a failure refuses the store. Called again after maintenance for the settings.
  // Unset: `load_startup_settings` (storage/reads.hpp).
  std::function<tl::expected<Settings, std::string>(OpenStore&)> load_page_index;
  // Start-up maintenance with the current Unix milliseconds.
  std::function<tl::expected<void, std::string>(OpenStore&, std::int64_t)> run_maintenance;
};

// Opens the notes storage of `data_root`. Never fails as a whole: a failure leaves the
// storage unavailable with its text, the data as it was and a note in logs/storage-error.txt.
Storage open_notes_database(const std::filesystem::path& data_root, const OpenHooks& hooks = {},
                            base::Clock& clock = base::system_clock());

// "SystemTime { intervals: N }": N counts 100-ns intervals since 1601-01-01 UTC.
std::string system_time_debug_form(std::int64_t unix_millis);

// ---- template bodies ----

template <class F>
StorageResult<F> Storage::run(F&& operation) {
  using Result = StorageResult<F>;
  auto guard = state_->lock();
  if (!guard) return base::fail(kStorageUnavailableText);
  StorageState& state = **guard;
  if (auto* unavailable = std::get_if<Unavailable>(&state)) return base::fail(unavailable->text);
  OpenStore& store = *std::get<Ready>(state).store;
  Result result = std::invoke(operation, store);
  if (!result) note_operation_failure(store);
  return result;
}

}  // namespace quillet::storage
