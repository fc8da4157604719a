// The update record: loading and writing the preferences, the state setters with their event,
// the two update commands' bodies and the update guard.
#include "updates/updates.hpp"

#include <utility>

#include "base/try.hpp"
#include "commands/command_table.hpp"
#include "json/codec.hpp"
#include "platform/files.hpp"

namespace quillet::updates {

namespace fs = std::filesystem;

Updates::Updates(fs::path preferences_path, Preferences preferences)
    : preferences_path_(std::move(preferences_path)), preferences_(preferences) {
  // Set directly, without lock or event: no one else can hold the record while it is being built.
  state_.automatic = preferences.automatic;
  // Reads the member, because the parameter was moved from in the initialiser list. The folder
  // sits beside the preferences file.
  services_.installer_root = preferences_path_.parent_path() / "updates";
  // Success means that the program was started; its end is not waited for and its exit code is not
  // seen.
  services_.start_installer = [](const fs::path& program,
                                 const std::vector<std::string>& arguments) -> tl::expected<void, std::string> {
    platform::SpawnOptions options;
    options.new_session = true;
    options.null_stdio = true;
    QUILLET_TRY(platform::spawn_process(program, arguments, options));
    return {};
  };
  services_.end_process = [](const framework::AppHandle& app, int code) { app.exit(code); };
}

// Returns a copy taken under the lock, so the caller has a consistent snapshot that later changes
// do not touch.
UpdateState Updates::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

// The automatic flag lives here and in UpdateState, under separate mutexes, so a change has to
// write both. change_automatic_preference does so.
Preferences Updates::preferences() const {
  std::lock_guard lock(preferences_mutex_);
  return preferences_;
}

// Does not wait: an empty result means another operation is running. Keep the permit for the whole
// operation, since destroying it lets the next one begin.
std::optional<Updates::OperationPermit> Updates::try_begin_operation() { return operation_.try_acquire(); }

// The setters below all go through here. emit_mutex_ is held over both the change and the emit, so
// events leave in the order of the changes. state_mutex_ is released before the emit, so state()
// can be read meanwhile. The change function runs under both locks and must not call state() or
// another setter.
UpdateState Updates::change_state(const framework::AppHandle& app, const std::function<void(UpdateState&)>& change) {
  std::lock_guard order(emit_mutex_);
  UpdateState after;
  {
    std::lock_guard lock(state_mutex_);
    change(state_);
    after = state_;
  }
  (void)app.emit_json(kStateEvent, json::to_json(after));
  return after;
}

// Changes memory only; call it after the file has been written.
void Updates::remember_preferences(const Preferences& preferences) {
  std::lock_guard lock(preferences_mutex_);
  preferences_ = preferences;
}

std::shared_ptr<Updates> load_update_state(const fs::path& data_root) {
  const fs::path path = data_root / kPreferencesFileName;
  Preferences preferences;  // automatic true, no check yet
  if (auto text = platform::read_file(path)) {
    // The file counts as a whole or not at all: if it cannot be read as preferences, both values
    // keep their defaults, and the file is left as it is.
    if (auto read = read_preferences_json(*text)) preferences = *read;
  }
  return std::make_shared<Updates>(path, preferences);
}

// The file comes first and memory second, so a failed write leaves both with the old values.
// UpdateState is not touched and no event is sent; that is left to the caller.
tl::expected<void, std::string> save_update_preferences(Updates& updates, std::uint64_t last_check, bool automatic) {
  const Preferences preferences{automatic, last_check};
  std::string text;
  write_preferences(text, preferences);
  if (!platform::write_file_atomic(updates.preferences_path(), text)) {
    return base::fail(kSavePreferencesFailedText);
  }
  updates.remember_preferences(preferences);
  return {};
}

// Clears the last error but keeps the version, notes and sizes of an earlier offer.
UpdateState set_update_checking(Updates& updates, const framework::AppHandle& app) {
  return updates.change_state(app, [](UpdateState& s) {
    s.phase = "checking";
    s.error.clear();
  });
}

// Sets downloaded back to 0, since it counts towards the package now offered. The error is kept,
// and absent notes become empty text.
UpdateState set_update_available(Updates& updates, const framework::AppHandle& app, std::string version,
                                 std::optional<std::string> notes, std::uint64_t size) {
  return updates.change_state(app, [&](UpdateState& s) {
    s.phase = "available";
    s.version = std::move(version);
    s.notes = notes.value_or(std::string());
    s.bytes = size;
    s.downloaded = 0;
  });
}

// Drops the offer's version, notes and size, but leaves error and downloaded as they were.
UpdateState set_update_current(Updates& updates, const framework::AppHandle& app) {
  return updates.change_state(app, [](UpdateState& s) {
    s.phase = "current";
    s.version.reset();
    s.notes.clear();
    s.bytes = 0;
  });
}

UpdateState set_update_preparing(Updates& updates, const framework::AppHandle& app) {
  return updates.change_state(app, [](UpdateState& s) {
    s.phase = "preparing";
    s.error.clear();
  });
}

// Changes only the phase that is shown. The flag guard_update_in_progress looks at is a separate
// one.
UpdateState set_update_installing(Updates& updates, const framework::AppHandle& app) {
  return updates.change_state(app, [](UpdateState& s) { s.phase = "installing"; });
}

UpdateState set_update_ready(Updates& updates, const framework::AppHandle& app, std::string message) {
  return updates.change_state(app, [&](UpdateState& s) {
    s.phase = "ready";
    s.error = std::move(message);
  });
}

UpdateState set_update_error(Updates& updates, const framework::AppHandle& app, std::string message) {
  return updates.change_state(app, [&](UpdateState& s) {
    s.phase = "error";
    s.error = std::move(message);
  });
}

UpdateState set_update_automatic(Updates& updates, const framework::AppHandle& app, bool enabled) {
  return updates.change_state(app, [enabled](UpdateState& s) { s.automatic = enabled; });
}

tl::expected<UpdateState, std::string> read_update_status(std::string_view window, const Updates& updates) {
  if (!commands::kUpdateStatusWindows.admits(window)) {
    return base::fail(commands::kUpdateStatusWindows.refusal);
  }
  return updates.state();
}

// The permit covers the read of last_check and its write back; without it, another operation could
// save a newer time in between and have it overwritten. A failed save returns before the state
// changes, so no event is sent.
tl::expected<UpdateState, std::string> change_automatic_preference(Updates& updates, const framework::AppHandle& app,
                                                                   bool enabled) {
  auto operation = updates.try_begin_operation();
  if (!operation) return base::fail(kOperationBusyText);
  const std::uint64_t last_check = updates.preferences().last_check;
  QUILLET_TRY(save_update_preferences(updates, last_check, enabled));
  return set_update_automatic(updates, app, enabled);
}

// The permit is taken before the flag is read. An install needs the write side, so while the
// caller holds this permit no install can begin and the answer stays true.
asio::awaitable<tl::expected<GuardPermit, std::string>> guard_update_in_progress(std::shared_ptr<Updates> updates) {
  GuardPermit permit = co_await updates->gate().read();
  if (updates->installing()) {
    // A refused command must not count as a reader while its caller handles the error.
    permit.release();
    co_return base::fail(kInstallingText);
  }
  co_return std::move(permit);
}

// The handle is taken by value, so it lives in the coroutine and not with a caller that may be
// gone when it resumes.
asio::awaitable<tl::expected<GuardPermit, std::string>> guard_update_in_progress(framework::AppHandle app) {
  std::shared_ptr<Updates> updates = app.state<Updates>();
  co_return co_await guard_update_in_progress(std::move(updates));
}

bool automatic_check_due(const Preferences& preferences, std::int64_t now_ms) {
  if (!preferences.automatic) return false;
  if (preferences.last_check == 0) return true;
  // A clock at or before the epoch counts as 0, so the cast cannot turn a negative time into a
  // huge one.
  const std::uint64_t now_s = now_ms <= 0 ? 0 : static_cast<std::uint64_t>(now_ms) / 1000;
  constexpr std::uint64_t kDay = 24 * 60 * 60;
  const std::uint64_t last = preferences.last_check;
  // A last check in the future, as after the clock was set back, is due at once; testing that
  // first keeps the subtraction from wrapping. With a last check at 1000 s the next is due from
  // 87,400 s: 87,399,999 ms gives 87,399 s, a difference of 86,399, which is not yet a day.
  return last > now_s || now_s - last >= kDay;
}

}  // namespace quillet::updates
