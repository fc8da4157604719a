// The settings window's placement of the island: a size or dock change applied at once on the
// UI thread and undone when it cannot be stored, the store of the resulting window memory in
// the notes settings, and the controls the settings window shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/semaphore.hpp"
#include "framework/app.hpp"
#include "island/motion_state.hpp"
#include "records/island.hpp"
#include "records/settings.hpp"

namespace quillet::storage {
class Storage;
}

namespace quillet::island {

inline constexpr std::string_view kMainWindowUnavailableText = "主窗口暂不可用";
inline constexpr std::string_view kWindowStateUnavailableText = "窗口状态暂不可用";
inline constexpr std::string_view kMainWindowNotReadyText = "主窗口尚未就绪";
inline constexpr std::string_view kWindowNotReadyText = "窗口尚未就绪";
inline constexpr std::string_view kWindowApplyInterruptedText = "窗口应用已中断";

// The record before the change, and the transition the changed record was presented with.
struct WindowConfigureOutcome {
  MotionState snapshot;
  std::uint64_t transition_id = 0;
};

// Configurations run one after another, rollback included.
base::FifoLock& window_configure_lock();

// UI thread: applies the change to the record of "main" and presents it; a failed
// presentation puts the record back.
tl::expected<WindowConfigureOutcome, std::string> run_window_configure(const framework::AppHandle& app,
                                                                       const WindowChange& change);
// UI thread: puts the placement back unless another transition happened since.
void rollback_window_configure(const framework::AppHandle& app, const WindowConfigureOutcome& outcome);
// Blocking pool: stores the island's window memory in the settings, under one hold of the
// storage (which notes a failure in its error log).
tl::expected<void, std::string> save_window_memory(const framework::AppHandle& app, storage::Storage& storage);

// The island's current window memory; none without a usable record.
std::optional<WindowMemory> snapshot_motion_state(const framework::AppHandle& app);
// The placement the settings window shows (the caller checks the window).
tl::expected<WindowControls, std::string> read_window_controls(const framework::AppHandle& app);
WindowControls build_window_controls(const MotionState& state);

}  // namespace quillet::island
