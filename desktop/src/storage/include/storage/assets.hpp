// The asset store over the open notes store: image import (check, thumbnail, id, files, row),
// the verified read, thumbnails and display copies served from their cache files, and the
// bodies of the commands the pages use for them. The image work and the files are the image
// module's; this file adds the asset rows and the command rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "image/intake_gate.hpp"
#include "image/still_image.hpp"
#include "commands/command_table.hpp"
#include "records/appearance.hpp"
#include "storage/storage_call.hpp"
#include "base/try.hpp"

namespace quillet::storage {

inline constexpr std::string_view kAssetMissingText = "图片资产不存在";
inline constexpr std::string_view kBinaryImageRequiredText = "需要二进制图片";

// Import: the still-image check, the thumbnail, the id (SHA-256 of `bytes`), the asset file
// (a damaged one is replaced), the thumbnail file if missing, and the row if missing (an
// existing row keeps its orphan mark). Run with the storage locked.
tl::expected<StoredImage, std::string> store_image_asset(OpenStore& store, std::string_view bytes);

// The asset's bytes after checking the id, the row, the recorded and actual sizes and the hash.
tl::expected<std::string, std::string> read_asset_bytes(OpenStore& store, std::string_view asset_id);

// The verified asset's thumbnail, from its cache file or made anew.
tl::expected<std::string, std::string> read_asset_thumbnail(OpenStore& store, std::string_view asset_id);

// The verified asset's display copy for the bucket of `pixel_width`, from its cache file or
// made anew.
tl::expected<std::string, std::string> read_display_image(OpenStore& store, std::string_view asset_id,
                                                          std::uint32_t pixel_width);

// The storage part of `storage_thumbnail` for the calling window: the search window sees only
// images of daily or archived pages, the settings window only those of archived or deleted
// pages; then the display copy (with a width) or the thumbnail.
tl::expected<std::string, std::string> read_image_for_window(OpenStore& store, std::string_view window,
                                                             std::string_view asset_id,
                                                             std::optional<std::uint32_t> pixel_width);

// ---- command bodies ----
//
// `await_update_guard` is the update guard of the caller: a callable answering an awaitable of
// tl::expected<Held, std::string>; what it holds is kept until the command's answer is ready.

// The checks of `storage_import` and `image_import` that come before any wait: the "main"
// window, a binary body, at most 8 MiB.
tl::expected<void, std::string> check_image_import_request(std::string_view window, bool binary_body,
                                                           std::size_t body_size);

// `image_import`: the checks, the intake permit (never waited for), the update guard, then the
// import on the blocking pool through the storage call. The permit and the guard are released
// on every path.
template <class Executor, class AwaitGuard>
asio::awaitable<tl::expected<StoredImage, std::string>> image_import(Storage& storage, Executor pool,
                                                                    std::string window, bool binary_body,
                                                                    std::string body, AwaitGuard await_update_guard);

// `storage_import`: as `image_import`, answering only the asset id.
template <class Executor, class AwaitGuard>
asio::awaitable<tl::expected<std::string, std::string>> storage_import(Storage& storage, Executor pool,
                                                                      std::string window, bool binary_body,
                                                                      std::string body, AwaitGuard await_update_guard);

// `storage_asset`: the "main" window, the update guard, the verified read. No intake permit.
template <class Executor, class AwaitGuard>
asio::awaitable<tl::expected<std::string, std::string>> storage_asset(Storage& storage, Executor pool,
                                                                     std::string window, std::string asset_id,
                                                                     AwaitGuard await_update_guard);

// `storage_thumbnail`: the "main", "search" or "settings" window, the update guard, then
// read_image_for_window on the blocking pool.
template <class Executor, class AwaitGuard>
asio::awaitable<tl::expected<std::string, std::string>> storage_thumbnail(Storage& storage, Executor pool,
                                                                         std::string window, std::string asset_id,
                                                                         std::optional<std::uint32_t> pixel_width,
                                                                         AwaitGuard await_update_guard);

// ---- template bodies ----
// Each co_await stands in a statement of its own with its inputs named first, and the
// operations handed to the storage call capture only views of this frame's strings: g++ 12
// frees a temporary with a destructor that shares a full-expression with a co_await too early,
// and the storage call spawns its closure in such an expression.

template <class Executor, class AwaitGuard>
asio::awaitable<tl::expected<StoredImage, std::string>> image_import(Storage& storage, Executor pool,
                                                                    std::string window, bool binary_body,
                                                                    std::string body, AwaitGuard await_update_guard) {
  using Result = tl::expected<StoredImage, std::string>;
  const auto checked = check_image_import_request(window, binary_body, body.size());
  if (!checked) co_return base::fail(checked.error());
  auto permit = image::try_enter_image_intake();
  if (!permit) co_return base::fail(permit.error());
  auto waiting = await_update_guard();
  auto guard = co_await std::move(waiting);
  if (!guard) co_return base::fail(guard.error());
  auto operation = [bytes = std::string_view(body)](OpenStore& store) { return store_image_asset(store, bytes); };
  auto call = storage_call(storage, pool, std::move(operation));
  Result stored = co_await std::move(call);
  co_return stored;
}

template <class Executor, class AwaitGuard>
asio::awaitable<tl::expected<std::string, std::string>> storage_import(Storage& storage, Executor pool,
                                                                      std::string window, bool binary_body,
                                                                      std::string body, AwaitGuard await_update_guard) {
  auto import = image_import(storage, pool, std::move(window), binary_body, std::move(body),
                             std::move(await_update_guard));
  tl::expected<StoredImage, std::string> stored = co_await std::move(import);
  if (!stored) co_return tl::expected<std::string, std::string>(tl::unexpect, std::move(stored.error()));
  co_return std::move(stored->asset_id);
}

template <class Executor, class AwaitGuard>
asio::awaitable<tl::expected<std::string, std::string>> storage_asset(Storage& storage, Executor pool,
                                                                     std::string window, std::string asset_id,
                                                                     AwaitGuard await_update_guard) {
  using Result = tl::expected<std::string, std::string>;
  if (!commands::kMainOnly.admits(window)) co_return base::fail(commands::kMainOnly.refusal);
  auto waiting = await_update_guard();
  auto guard = co_await std::move(waiting);
  if (!guard) co_return base::fail(guard.error());
  auto operation = [id = std::string_view(asset_id)](OpenStore& store) { return read_asset_bytes(store, id); };
  auto call = storage_call(storage, pool, std::move(operation));
  Result bytes = co_await std::move(call);
  co_return bytes;
}

template <class Executor, class AwaitGuard>
asio::awaitable<tl::expected<std::string, std::string>> storage_thumbnail(Storage& storage, Executor pool,
                                                                         std::string window, std::string asset_id,
                                                                         std::optional<std::uint32_t> pixel_width,
                                                                         AwaitGuard await_update_guard) {
  using Result = tl::expected<std::string, std::string>;
  if (!commands::kPageWindows.admits(window)) {
    co_return base::fail(commands::kPageWindows.refusal);
  }
  auto waiting = await_update_guard();
  auto guard = co_await std::move(waiting);
  if (!guard) co_return base::fail(guard.error());
  auto operation = [window = std::string_view(window), id = std::string_view(asset_id), pixel_width](OpenStore& store) {
    return read_image_for_window(store, window, id, pixel_width);
  };
  auto call = storage_call(storage, pool, std::move(operation));
  Result png = co_await std::move(call);
  co_return png;
}

}  // namespace quillet::storage
