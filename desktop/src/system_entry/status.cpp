// The system status, the shortcut settings (`system_configure`), start at log-on
// (`system_autostart`, `apply_autostart`) and the installed-copy check over the uninstall
// entries.
#include <algorithm>

#include "platform/files.hpp"
#include "system_entry/system_entry.hpp"
#include "base/try.hpp"

namespace quillet::system_entry {
namespace {

// Answers the system status and carries out the two settings changes, which finish by reading that
// status afresh. Both changes take turns on the configure lock. system_configure copies the state
// out under the mutex, registers and saves without holding it, and writes the result back at the
// end, so the order of its steps decides what a failure leaves behind. Start at log-on rests on
// is_installed_copy: a program that is not the installed one reads as switched off and cannot
// change the setting.
constexpr std::string_view kInstalledDisplayName = "Quillet";

bool admits(std::string_view window) { return window == "main" || window == "settings"; }

constexpr std::string_view kActions[] = {"toggle", "collect", "clipboard"};

// Takes back a half-made change. Its own failures are ignored because the caller already has an
// error to answer with.
void unregister_all(const Service& service, const std::vector<Shortcut>& shortcuts) {
  for (const auto& shortcut : shortcuts) (void)service.facilities().shortcuts->unregister(shortcut);
}

}  // namespace

tl::expected<SystemStatus, std::string> read_system_status(const framework::AppHandle& app, std::string_view window,
                                                           const ProcessFacts& facts) {
  if (!admits(window)) return base::fail(kEntryWindowsText);
  const auto service = app.try_state<Service>();
  if (!service) return base::fail(kUnavailableText);
  // Held to the end of the function, so bindings, active shortcuts, errors and the collection
  // count all belong to the same moment.
  auto state = service->state().lock_or(kUnavailableText);
  if (!state) return tl::unexpected(state.error());
  const EntryState& s = **state;
  SystemStatus status;
  status.bindings = s.bindings;
  status.active = collect_status_entries(s.registered);
  status.errors = s.errors;
  auto autostart = read_autostart_state(*service, facts.profile);
  if (!autostart) return tl::unexpected(autostart.error());
  status.autostart = *autostart;
  status.autostart_allowed = is_installed_copy(*service, facts.profile);
  status.collections = s.collections;
  status.startup = facts.started_at_log_on ? "autostart" : "manual";
  return status;
}

asio::awaitable<tl::expected<SystemStatus, std::string>> system_configure(framework::AppHandle app, std::string window,
                                                                          ProcessFacts facts, std::string reveal,
                                                                          std::string collect,
                                                                          std::optional<std::string> clipboard,
                                                                          BindingsSaver save) {
  if (!admits(window)) co_return base::fail(kEntryWindowsText);
  const auto service = app.try_state<Service>();
  if (!service) co_return base::fail(kUnavailableText);
  // The permit lives until the coroutine ends, across the save too. Without it a second change
  // could start from bindings that the first is about to replace.
  auto acquiring = service->configure_lock().acquire();
  const auto permit = co_await std::move(acquiring);

  Bindings current;
  std::vector<Shortcut> registered;
  {
    auto state = service->state().lock_or(kUnavailableText);
    if (!state) co_return base::fail(state.error());
    current = (*state)->bindings;
    registered = (*state)->registered;
  }
  // A missing clipboard argument keeps the current text, while an empty one clears the shortcut.
  const Bindings wanted{std::move(reveal), std::move(collect), clipboard ? std::move(*clipboard) : current.clipboard};

  ShortcutTriple next;
  const std::string* texts[] = {&wanted.reveal, &wanted.collect, &wanted.clipboard};
  // All three texts are parsed and compared before the first registration, so an invalid or
  // repeated shortcut leaves everything as it was.
  for (std::size_t i = 0; i < 3; ++i) {
    auto parsed = parse_shortcut(*texts[i]);
    if (!parsed) co_return base::fail(parsed.error());
    next[i] = std::move(*parsed);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = i + 1; j < 3; ++j) {
      // Two empty slots do not clash; several actions may go without a shortcut.
      if (next[i] && next[j] && *next[i] == *next[j]) {
        co_return base::fail(kShortcutsMustDifferText);
      }
    }
  }
  ShortcutTriple old;
  const std::string* current_texts[] = {&current.reveal, &current.collect, &current.clipboard};
  for (std::size_t i = 0; i < 3; ++i) {
    auto parsed = parse_shortcut(*current_texts[i]);
    // A current text that does not parse just leaves its slot empty, so a broken binding can still
    // be replaced here.
    if (parsed) old[i] = std::move(*parsed);
  }
  // A current binding that was refused earlier is not in the registered list. It becomes none
  // here, so asking for it again tries a new registration instead of taking it as working.
  old = keep_registered_shortcuts(std::move(old), registered);

  // The new ones first: the old stay working until the new ones are registered and saved.
  std::vector<Shortcut> added;
  const auto& facility = service->facilities().shortcuts;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!next[i]) continue;
    // An unchanged slot is skipped only while the platform still holds its shortcut; otherwise it
    // is registered afresh.
    if (old[i] && *old[i] == *next[i] && facility->is_registered(*next[i])) continue;
    if (auto made = register_shortcut(app, *service, *next[i], std::string(kActions[i])); !made) {
      unregister_all(*service, added);
      co_return base::fail(made.error());
    }
    added.push_back(*next[i]);
  }
  auto saving = save(write_bindings_json(wanted));
  const auto saved = co_await std::move(saving);
  if (!saved) {
    unregister_all(*service, added);
    co_return base::fail(saved.error());
  }
  for (const auto& shortcut : old) {
    // A shortcut still wanted in some slot is kept. From {A, B, none} to {A, C, none}, C was added
    // above and only B is dropped here.
    if (!shortcut || std::find(next.begin(), next.end(), shortcut) != next.end()) continue;
    if (auto dropped = facility->unregister(*shortcut); !dropped) co_return base::fail(dropped.error());
  }
  {
    auto state = service->state().lock_or(kUnavailableText);
    if (!state) co_return base::fail(state.error());
    EntryState& s = **state;
    s.bindings = wanted;
    s.registered.clear();
    for (const auto& shortcut : next) {
      if (shortcut) s.registered.push_back(*shortcut);
    }
    drop_shortcut_errors(s.errors);
  }
  // The block above has released the mutex by now, which read_system_status needs to lock for
  // itself.
  co_return read_system_status(app, window, facts);
}

asio::awaitable<tl::expected<SystemStatus, std::string>> system_autostart(framework::AppHandle app, std::string window,
                                                                          ProcessFacts facts, bool enabled) {
  if (!admits(window)) co_return base::fail(kEntryWindowsText);
  const auto service = app.try_state<Service>();
  if (!service) co_return base::fail(kUnavailableText);
  if (!is_installed_copy(*service, facts.profile)) co_return base::fail(kInstalledCopyOnlyText);
  auto acquiring = service->configure_lock().acquire();
  const auto permit = co_await std::move(acquiring);
  if (auto applied = apply_autostart(*service, facts.profile, enabled); !applied) {
    co_return base::fail(applied.error());
  }
  co_return read_system_status(app, window, facts);
}

tl::expected<void, std::string> apply_autostart(const Service& service, platform::RuntimeProfile profile,
                                                bool enabled) {
  const auto& facilities = service.facilities();
  if (auto switched = enabled ? facilities.autostart->enable() : facilities.autostart->disable(); !switched) {
    return switched;
  }
  if (enabled) {
    // The value is written again with our own command line because read_autostart_state compares
    // the entry with exactly that text.
    const auto line = autostart_command_line(service);
    if (auto made = facilities.registry->create_key(platform::kRunKey); !made) return made;
    if (auto written = facilities.registry->write_value(platform::kRunKey, kProductName, line ? *line : std::string());
        !written) {
      return written;
    }
  }
  // Success of the calls above is not enough. The state is read back, and if enabling still reads
  // as false the caller gets kAutostartNotAppliedText.
  auto state = read_autostart_state(service, profile);
  if (!state) return tl::unexpected(state.error());
  if (*state != enabled) return base::fail(kAutostartNotAppliedText);
  return {};
}

tl::expected<std::string, std::string> autostart_command_line(const Service& service) {
  auto path = service.facilities().executable();
  if (!path) return tl::unexpected(path.error());
  // The quotes keep a path with spaces in one piece: C:\Program Files\Quillet\quillet.exe becomes
  // "C:\Program Files\Quillet\quillet.exe" --autostart.
  return "\"" + path->string() + "\" " + std::string(kAutostartArgument);
}

tl::expected<bool, std::string> read_autostart_state(const Service& service, platform::RuntimeProfile profile) {
  if (!is_installed_copy(service, profile)) return false;
  const auto entry = service.facilities().registry->read_text(platform::kRunKey, kProductName);
  auto line = autostart_command_line(service);
  if (!line) return tl::unexpected(line.error());
  // An entry that starts another path or has other arguments counts as off, even if the autostart
  // facility would call it enabled.
  if (!entry || *entry != *line) return false;
  return service.facilities().autostart->is_enabled();
}

// Every doubt answers false: another profile, an unknown program path or an unreadable uninstall
// list.
bool is_installed_copy(const Service& service, platform::RuntimeProfile profile) {
  if (profile != platform::RuntimeProfile::production) return false;
  const auto& facilities = service.facilities();
  auto executable = facilities.executable();
  if (!executable) return false;
  const auto running = platform::canonical_path(*executable);
  if (!running) return false;
  const auto entries = facilities.registry->subkeys(platform::kUninstallKey);
  if (!entries) return false;
  for (const auto& name : *entries) {
    const std::string key = std::string(platform::kUninstallKey) + "\\" + name;
    if (facilities.registry->read_text(key, "DisplayName") != kInstalledDisplayName) continue;
    auto location = facilities.registry->read_text(key, "InstallLocation");
    if (!location || location->empty()) continue;
    // The size check keeps a lone quote from matching as both ends, which would make size() - 2
    // wrap around. "C:\Quillet" with its quotes has 12 characters, and the 10 between them are
    // kept.
    if (location->size() > 1 && location->front() == '"' && location->back() == '"') {
      *location = location->substr(1, location->size() - 2);
      // An empty location would leave the bare file name, to be looked up relative to the current
      // directory.
      if (location->empty()) continue;
    }
    const auto installed = platform::canonical_path(std::filesystem::path(*location) / kInstalledExecutableName);
    if (installed && *installed == *running) return true;
  }
  return false;
}

}  // namespace quillet::system_entry
