// File reference status, usable paths, exported image copies and the shell work of actions.
#include "files/references.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "base/try.hpp"
#include "storage/agent_assets.hpp"
#include "storage/assets.hpp"

namespace quillet::files {
namespace {

tl::expected<storage::FileRefInfo, std::string> map_file_ref_check_row(storage::OpenStore& store, const std::string& id,
                                                                      bool main_window) {
  if (!main_window && !QUILLET_TRY(storage::is_file_ref_used(store, id))) return base::fail(kRefNotInPageText);
  return storage::read_file_ref(store, id);
}

// Toward zero, clamped to 32 bits, NaN 0.
std::int32_t trunc32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(std::max(lo, std::min(value, hi))));
}

}  // namespace

bool is_file_action(std::string_view action) {
  return action == "open" || action == "reveal" || action == "copy" || action == "drag";
}

tl::expected<std::vector<storage::FileRefInfo>, std::string> load_file_ref_infos(storage::OpenStore& store,
                                                                               std::span<const std::string> ids,
                                                                               bool main_window) {
  std::vector<storage::FileRefInfo> infos;
  infos.reserve(ids.size());
  for (const auto& id : ids) infos.push_back(QUILLET_TRY(map_file_ref_check_row(store, id, main_window)));
  return infos;
}

tl::expected<UsablePaths, std::string> collect_usable_file_paths(storage::OpenStore& store,
                                                                 std::span<const std::string> ids, bool main_window) {
  UsablePaths usable;
  for (const auto& id : ids) {
    storage::FileRefInfo info = QUILLET_TRY(map_file_ref_check_row(store, id, main_window));
    if (info.available) {
      usable.paths.push_back(std::move(info.path));
    } else {
      ++usable.skipped;
    }
  }
  return usable;
}

tl::expected<std::string, std::string> export_image_asset_copy(storage::OpenStore& store, std::string_view asset_id) {
  const std::string bytes = QUILLET_TRY(storage::read_asset_bytes(store, asset_id));
  return storage::write_agent_image_copy(store, asset_id, bytes);
}

std::string skipped_note(std::uint32_t skipped) {
  if (skipped == 0) return {};
  return std::to_string(skipped) + std::string(kSkippedSuffix);
}

platform::DragImage drag_image_for(std::uint32_t dpi, std::size_t files) {
  const double scale = static_cast<double>(dpi < 97 ? 96 : dpi) / 96.0;
  return {trunc32(148 * scale), trunc32(42 * scale), trunc32(12 * scale), trunc32(-13 * scale),
          std::to_string(files) + " 个文件"};
}

tl::expected<void, std::string> run_file_payload_action(platform::Shell& shell, std::string_view owner,
                                                        std::uint32_t dpi, std::span<const std::string> paths,
                                                        std::string_view action) {
  if (paths.empty()) return base::fail(kItemMissingText);
  for (const auto& path : paths) {
    if (!shell.has_item(path)) return base::fail(kItemMissingText);
  }
  if (action == "reveal") {
    if (!shell.reveal(paths.front())) return base::fail(kRevealFailedText);
    return {};
  }
  if (action == "open") {
    if (!shell.open_file(std::string(owner), paths.front())) return base::fail(kOpenFailedText);
    return {};
  }
  const std::vector<std::string> all(paths.begin(), paths.end());
  if (action == "copy") {
    switch (shell.copy_files(all)) {
      case platform::CopyStatus::copied: return {};
      case platform::CopyStatus::payload_failed: return base::fail(kPayloadFailedText);
      case platform::CopyStatus::memory_failed: return base::fail(kCopyPrepareFailedText);
      case platform::CopyStatus::clipboard_held: return base::fail(kCopyHeldText);
      case platform::CopyStatus::flush_failed: return base::fail(kCopyFlushFailedText);
    }
  }
  switch (shell.drag_files(std::string(owner), all, drag_image_for(dpi, all.size()))) {
    case platform::DragStatus::ended: return {};
    case platform::DragStatus::payload_failed: return base::fail(kPayloadFailedText);
    case platform::DragStatus::failed: break;
  }
  return base::fail(kDragFailedText);
}

}  // namespace quillet::files
