// File reference status, usable paths, exported image copies and the shell work of actions.
#include "files/references.hpp"

#include <utility>

#include "base/try.hpp"
#include "files/drag_image.hpp"
#include "storage/agent_assets.hpp"
#include "storage/assets.hpp"

namespace quillet::files {
namespace {

// The main window may read any reference and skips the usage query. Other windows get
// kRefNotInPageText for a reference that is not in use, before its row is read for them.
tl::expected<storage::FileRefInfo, std::string> map_file_ref_check_row(storage::OpenStore& store, const std::string& id,
                                                                      bool main_window) {
  if (!main_window && !QUILLET_TRY(storage::is_file_ref_used(store, id))) return base::fail(kRefNotInPageText);
  return storage::read_file_ref(store, id);
}

}  // namespace

// These names must match the branches of run_file_payload_action. That function takes whatever is
// not "reveal", "open" or "copy" as a drag, so a name has to pass here first.
bool is_file_action(std::string_view action) {
  return action == "open" || action == "reveal" || action == "copy" || action == "drag";
}

// Gives one info per id in the same order, repeats included. A missing file is no failure, its
// info just says it is unavailable; an id that cannot be read or is not allowed ends the whole
// call.
tl::expected<std::vector<storage::FileRefInfo>, std::string> load_file_ref_infos(storage::OpenStore& store,
                                                                               std::span<const std::string> ids,
                                                                               bool main_window) {
  std::vector<storage::FileRefInfo> infos;
  infos.reserve(ids.size());
  for (const auto& id : ids) infos.push_back(QUILLET_TRY(map_file_ref_check_row(store, id, main_window)));
  return infos;
}

// Leaves out unavailable files and counts them: for the ids a, b, a with b deleted it gives two
// paths and a `skipped` of 1. A refused id still fails the call and is not counted as skipped.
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

// Reads the asset from the store and writes it out as a file, whose path is the result. Exporting
// the same asset again gives the same path.
tl::expected<std::string, std::string> export_image_asset_copy(storage::OpenStore& store, std::string_view asset_id) {
  const std::string bytes = QUILLET_TRY(storage::read_asset_bytes(store, asset_id));
  return storage::write_agent_image_copy(store, asset_id, bytes);
}

// Empty when nothing was skipped. Otherwise the number runs straight into the suffix, with no
// space added here.
std::string skipped_note(std::uint32_t skipped) {
  if (skipped == 0) return {};
  return std::to_string(skipped) + std::string(kSkippedSuffix);
}

tl::expected<void, std::string> run_file_payload_action(platform::Shell& shell, std::string_view owner,
                                                        std::uint32_t dpi, std::span<const std::string> paths,
                                                        std::string_view action) {
  if (paths.empty()) return base::fail(kItemMissingText);
  // All paths must exist, even for "open" and "reveal", which then use only the first. With /b
  // gone, opening /a and /b together is refused before the shell is asked to do anything.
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
    // Every case returns, so a copy does not run on into the drag below. A new status needs its
    // own case here.
    switch (shell.copy_files(all)) {
      case platform::CopyStatus::copied: return {};
      case platform::CopyStatus::payload_failed: return base::fail(kPayloadFailedText);
      case platform::CopyStatus::memory_failed: return base::fail(kCopyPrepareFailedText);
      case platform::CopyStatus::clipboard_held: return base::fail(kCopyHeldText);
      case platform::CopyStatus::flush_failed: return base::fail(kCopyFlushFailedText);
    }
  }
  // The picture is an extra: without the helper, or when drawing fails, `image` stays empty and
  // the drag goes on. The helper is asked first so that no bitmap is made that nothing would take.
  std::optional<platform::DragImage> image;
  if (shell.has_drag_image_helper()) image = build_drag_image(platform::system_gdi(), dpi, all.size());
  switch (shell.drag_files(std::string(owner), all, image)) {
    case platform::DragStatus::ended: return {};
    case platform::DragStatus::payload_failed: return base::fail(kPayloadFailedText);
    case platform::DragStatus::failed: break;
  }
  return base::fail(kDragFailedText);
}

}  // namespace quillet::files
