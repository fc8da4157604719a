// The shell's managed state: the data root of the runtime profile, the start instant, the lab
// sample page's store, whether this is a fresh start, the profile and the run mode. Built last
// at start-up; every part of the shell reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/clock.hpp"
#include "base/poisonable.hpp"
#include "main/run_mode.hpp"
#include "platform/runtime_profile.hpp"
#include "records/sample.hpp"

namespace framework {
class AppHandle;
}

namespace quillet {

using platform::RuntimeProfile;

// A collapse of the sample page waiting for the save substitute's acknowledgement.
struct PendingSampleSave {
  std::string request_id;
  Snapshot snapshot;
  std::uint64_t intent = 0;
  std::uint64_t deadline_ms = 0;  // since Host::started_at
};

// The lab sample page's store; empty at start.
struct SampleStore {
  std::optional<std::uint64_t> saved_revision;
  std::uint64_t intent = 0;
  SampleMode mode = SampleMode::expanded;
  std::optional<PendingSampleSave> pending;
  std::optional<Snapshot> saved;
  std::uint64_t acknowledgement_delay_ms = 120;
};

struct Host {
  Host(std::filesystem::path root, base::Clock::SteadyTime started, bool fresh, RuntimeProfile runtime_profile,
       RunMode run_mode = {})
      : data_root(std::move(root)), started_at(started), fresh_start(fresh), profile(runtime_profile), mode(run_mode) {}

  std::filesystem::path data_root;
  base::Clock::SteadyTime started_at;
  base::Poisonable<SampleStore> sample;
  bool fresh_start = false;
  RuntimeProfile profile = RuntimeProfile::production;
  RunMode mode;
};

// The run mode of the application's Host; the product shell's without one.
RunMode run_mode(const framework::AppHandle& app);

inline constexpr std::string_view kNotesDatabaseFileName = "quillet.db";

// True when one of the arguments is exactly `wanted` (byte for byte).
bool has_argument(std::span<const std::string> arguments, std::string_view wanted);

// True when one of the arguments is exactly "--agent-start".
bool has_agent_start_argument(std::span<const std::string> arguments);

// A fresh start: `quillet.db` of the data root cannot be looked at (as a rule: it does not
// exist yet), and the program was started neither by the agent client nor at log-on.
bool decide_fresh_start(const std::filesystem::path& data_root, const RunMode& mode);

}  // namespace quillet
