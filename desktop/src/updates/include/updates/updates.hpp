// The update side's managed state: the preferences of `updates.json`, the update state the
// settings page shows (and its "update-state" event), the try-only update operation lock, the
// download slot, the pre-install save request and its counter, the install flags, and the update gate that every command on stored data passes through
// `guard_update_in_progress`. Checking, downloading and installing work on this record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "base/clock.hpp"
#include "base/rw_gate.hpp"
#include "base/semaphore.hpp"
#include "framework/app.hpp"
#include "platform/process.hpp"
#include "records/system.hpp"
#include "updates/minisign.hpp"

namespace quillet::updates {

inline constexpr std::string_view kPreferencesFileName = "updates.json";
inline constexpr std::string_view kStateEvent = "update-state";

inline constexpr std::string_view kInstallingText = "正在安装更新，请稍候。";
inline constexpr std::string_view kOperationBusyText = "更新操作正在进行，请稍候。";
inline constexpr std::string_view kSavePreferencesFailedText = "无法保存更新设置";

// What the last check that found an update knows of it; the download fetches its package and
// verifies it with the key the check was configured with.
struct UpdateHandle {
  std::string version;
  std::optional<std::string> notes;
  std::uint64_t size = 0;
  std::string url;        // https, on the update host, under "/releases/"
  std::string signature;  // the text of the package's .minisig file
  minisign::PublicKey public_key;
  std::chrono::milliseconds download_timeout{0};
  friend bool operator==(const UpdateHandle&, const UpdateHandle&) = default;
};

// Empty at start; found after a check offered an update; downloaded once its package arrived
// and its signature was verified (the bytes stay in memory until the install).
struct DownloadSlot {
  enum class Kind { empty, found, downloaded };
  Kind kind = Kind::empty;
  std::optional<UpdateHandle> handle;
  // Shared, so that the install reads it without copying half a gigabyte.
  std::shared_ptr<const std::string> package;
};

// The install's request that every open window save first: the windows that still owe a
// receipt, the request's number and whether a window answered that it could not save.
struct SaveRequest {
  enum class Status { waiting, unsaved };
  std::set<std::string> windows;
  std::uint64_t id = 0;
  Status status = Status::waiting;
  friend bool operator==(const SaveRequest&, const SaveRequest&) = default;
};

// What the update operations use of the rest of the program and of the machine. The defaults
// serve tests and the shells without an island; start-up fills in the program's own.
struct UpdateServices {
  base::Clock* clock = &base::system_clock();
  // Trusted roots for the update server instead of the system's (test servers only).
  std::optional<std::filesystem::path> ca_file;
  // Each install writes its package into a fresh private folder made here.
  std::filesystem::path installer_root;
  // Stops clipboard capture before the windows save, and lets it resume after a failed install.
  std::function<asio::awaitable<void>(framework::AppHandle)> stop_clipboard;
  std::function<void(const framework::AppHandle&)> release_clipboard;
  // Resumes the main window's web view if the island had suspended it (UI thread).
  std::function<tl::expected<void, std::string>()> wake_main_webview;
  // Starts the installer detached; the OS error text when it cannot be started.
  std::function<tl::expected<void, std::string>(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments)>
      start_installer;
  // Ends the program with this exit status once the installer runs (the application's exit).
  std::function<void(const framework::AppHandle& app, int code)> end_process;
};

class Updates {
 public:
  using OperationPermit = base::Semaphore::Permit;

  Updates(std::filesystem::path preferences_path, Preferences preferences);
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  const std::filesystem::path& preferences_path() const { return preferences_path_; }

  // Shared by commands on stored data (read side) and the install (write side).
  base::FairRwGate& gate() { return gate_; }

  // Copies taken under their locks.
  UpdateState state() const;
  Preferences preferences() const;

  // The update operation lock is only ever tried: empty while another operation holds it.
  std::optional<OperationPermit> try_begin_operation();

  bool install_pending() const { return install_pending_.load(); }
  bool installing() const { return installing_.load(); }
  void set_install_pending(bool value) { install_pending_.store(value); }
  void set_installing(bool value) { installing_.store(value); }

  // The download slot and the save request, each behind its own short lock that is never held
  // across a wait: `use` runs with the lock held.
  template <class F>
  auto with_download_slot(F use) {
    std::lock_guard lock(download_mutex_);
    return use(download_);
  }
  template <class F>
  auto with_save_request(F use) {
    std::lock_guard lock(save_request_mutex_);
    return use(save_request_);
  }

  // The number of the next pre-install save request: 1 for the first.
  std::uint64_t next_save_request() { return save_requests_.fetch_add(1) + 1; }

  // Applies `change` to the state under its lock and emits the result as "update-state";
  // events leave in the order of the changes. An emit failure is dropped. Answers the state
  // after the change.
  UpdateState change_state(const framework::AppHandle& app, const std::function<void(UpdateState&)>& change);

  // After `updates.json` holds these values.
  void remember_preferences(const Preferences& preferences);

  // Set before any update operation runs.
  UpdateServices& services() { return services_; }

 private:
  const std::filesystem::path preferences_path_;
  base::FairRwGate gate_;
  base::Semaphore operation_{1};

  // Held around change and emit, so that a later change cannot overtake an earlier event,
  // while readers of the state only wait for the short state lock.
  std::mutex emit_mutex_;
  mutable std::mutex state_mutex_;
  UpdateState state_;

  mutable std::mutex preferences_mutex_;
  Preferences preferences_;

  std::mutex download_mutex_;
  DownloadSlot download_;

  std::mutex save_request_mutex_;
  std::optional<SaveRequest> save_request_;

  std::atomic<std::uint64_t> save_requests_{0};
  std::atomic<bool> install_pending_{false};
  std::atomic<bool> installing_{false};
  UpdateServices services_;
};

// Reads `updates.json` of the data root once; a missing, unreadable or invalid file gives
// automatic true and lastCheck 0, silently, and is neither created nor repaired.
std::shared_ptr<Updates> load_update_state(const std::filesystem::path& data_root);

// Writes {"automatic":A,"lastCheck":N} over `updates.json` (temporary file, flush, rename) and
// only then into memory; any failure answers "无法保存更新设置" and leaves file and memory as
// they were. Callers hold the update operation lock.
tl::expected<void, std::string> save_update_preferences(Updates& updates, std::uint64_t last_check, bool automatic);

// The setters of the update state; each emits "update-state" and answers the new state.
UpdateState set_update_checking(Updates& updates, const framework::AppHandle& app);
UpdateState set_update_available(Updates& updates, const framework::AppHandle& app, std::string version,
                                 std::optional<std::string> notes, std::uint64_t size);
UpdateState set_update_current(Updates& updates, const framework::AppHandle& app);
UpdateState set_update_preparing(Updates& updates, const framework::AppHandle& app);
UpdateState set_update_installing(Updates& updates, const framework::AppHandle& app);
UpdateState set_update_ready(Updates& updates, const framework::AppHandle& app, std::string message);
UpdateState set_update_error(Updates& updates, const framework::AppHandle& app, std::string message);
UpdateState set_update_automatic(Updates& updates, const framework::AppHandle& app, bool enabled);

// Body of `update_status`: "main" and "settings" only.
tl::expected<UpdateState, std::string> read_update_status(std::string_view window, const Updates& updates);

// Body of `update_automatic` after its window gate: tries the operation lock, writes the
// preference (blocking file work) and sets the state.
tl::expected<UpdateState, std::string> change_automatic_preference(Updates& updates, const framework::AppHandle& app,
                                                                   bool enabled);

using GuardPermit = base::FairRwGate::ReadPermit;

// Waits for a read permit of the update gate (behind an install that holds or awaits the
// write side) and answers it, or "正在安装更新，请稍候。" (holding nothing) when the installing
// flag is set once the permit is in hand. The caller keeps the permit until its work ends.
asio::awaitable<tl::expected<GuardPermit, std::string>> guard_update_in_progress(std::shared_ptr<Updates> updates);
asio::awaitable<tl::expected<GuardPermit, std::string>> guard_update_in_progress(framework::AppHandle app);

// Whether the background check of the setup step is due at `now_ms` (Unix ms): automatic
// checks are on and the last check is absent, in the future or at least one day old.
bool automatic_check_due(const Preferences& preferences, std::int64_t now_ms);

}  // namespace quillet::updates
