// The preview's current image: opening an image asset, its size probe, its bytes, and the reset
// of the material state.
#include "preview/preview.hpp"

#include <cstdio>

#include "base/try.hpp"
#include "image/decode.hpp"
#include "image/image.hpp"
#include "preview/material.hpp"
#include "storage/assets.hpp"
#include "storage/reads.hpp"
#include "storage/storage.hpp"
#include "storage/storage_call.hpp"

namespace quillet::preview {
namespace {

// The probe takes any size the store admitted; only the codec's own memory is bounded.
constexpr image::Limits kProbeLimits{65'535, 65'535, 100'663'296};

}  // namespace

// The copy is made inside `with`, so callers can keep the result without holding the lock.
tl::expected<std::optional<CurrentImage>, base::Poisoned> Preview::current() {
  return image_.with([](const std::optional<CurrentImage>& image) { return image; });
}

// The caller is checked first, so another window learns nothing about whether an image is open.
// Missing state and a poisoned lock share one text.
tl::expected<CurrentImage, std::string> current_preview_image(const framework::AppHandle& app, std::string_view caller) {
  if (caller != kWindowLabel) return base::fail(kPreviewWindowOnlyText);
  const auto state = app.try_state<Preview>();
  if (!state) return base::fail(kUnavailableText);
  const auto image = state->current();
  if (!image) return base::fail(kUnavailableText);
  if (!*image) return base::fail(kNoImageText);
  return **image;
}

// The token is compared only when there is an image, so the other refusals keep their own text.
tl::expected<CurrentImage, std::string> current_preview_image(const framework::AppHandle& app, std::string_view caller,
                                                              std::uint64_t token) {
  auto image = current_preview_image(app, caller);
  if (image && image->token != token) return base::fail(kImageChangedText);
  return image;
}

// An orientation that cannot be read fails the probe rather than counting as upright.
tl::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_image_size(std::string_view bytes) {
  const auto format = image::sniff_format(bytes);
  if (!format) return base::fail("unknown image format");
  auto decoder = image::Decoder::open(*format, bytes, kProbeLimits);
  if (!decoder) return tl::unexpected(decoder.error());
  const auto orientation = decoder->orientation();
  if (!orientation) return tl::unexpected(orientation.error());
  // A 40 by 30 picture stored with a quarter turn is reported as 30 by 40; a half turn keeps 40 by
  // 30.
  if (image::swaps_sides(*orientation)) return std::pair{decoder->height(), decoder->width()};
  return std::pair{decoder->width(), decoder->height()};
}

// The order is token, probe, current image, window, event. A failure in the probe leaves the
// previous image current, while a later failure leaves the new one in place.
asio::awaitable<tl::expected<void, std::string>> preview_open(framework::AppHandle app, std::string caller,
                                                              std::string id, asio::any_io_executor pool) {
  using Result = tl::expected<void, std::string>;
  const auto state = app.try_state<Preview>();
  const auto storage = app.try_state<storage::Storage>();
  if (!state || !storage) co_return base::fail(storage::kStorageUnavailableText);
  const bool from_search = caller == "search";
  const bool from_settings = caller == "settings";
  // Taken before the read so that overlapping openings are ordered by their start. If A takes 1
  // and B takes 2, A finds the counter at 2 after its probe and ends successfully without changing
  // anything, even if B fails.
  const std::uint64_t token = state->next_token();

  // `id` is a view into the coroutine's parameter. It stays valid because the frame lives on while
  // the read is awaited.
  auto probe = [id = std::string_view(id), from_search, from_settings](storage::OpenStore& store)
      -> tl::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> {
    // Only the search and settings windows are held to their own pages here; other callers go
    // straight to the read.
    if (from_search) {
      if (auto found = storage::require_asset_in_searchable_page(store, id); !found) return tl::unexpected(found.error());
    }
    if (from_settings) {
      if (auto found = storage::require_asset_in_archive_or_trash(store, id); !found) return tl::unexpected(found.error());
    }
    auto bytes = storage::read_asset_bytes(store, id);
    if (!bytes) return tl::unexpected(bytes.error());
    return probe_image_size(*bytes);
  };
  auto reading = storage::storage_call(*storage, pool, std::move(probe));
  const auto size = co_await std::move(reading);
  if (!size) co_return base::fail(size.error());
  // A later opening started meanwhile: its image wins.
  if (state->counter() != token) co_return Result{};
  {
    // The block releases the lock before the window is created and the event is sent, so code that
    // reads the current image from there does not meet a held lock.
    auto guard = state->image().lock_or(kUnavailableText);
    if (!guard) co_return base::fail(guard.error());
    **guard = CurrentImage{id, token, size->first, size->second, from_settings};
  }
  // The image is already set at this point, so a newly created page that asks for it at once finds
  // this opening.
  auto window = app.get_window(kWindowLabel);
  if (!window) {
    if (!state->seams().open_window) co_return base::fail(kUnavailableText);
    auto opened = state->seams().open_window(app);
    if (!opened) co_return base::fail(opened.error());
    window = std::move(*opened);
  }
  // The payload is the bare token as a JSON number, for example 5; the asset id stays out of it.
  if (auto sent = app.emit_json("preview-changed", std::to_string(token)); !sent) co_return sent;
  if (auto shown = window->unminimize(); !shown) co_return shown;
  // The image is already shown by now, so a failed focus is logged and the opening still succeeds.
  if (auto focused = window->set_focus(); !focused) {
    std::fprintf(stderr, "%s%s\n", kFocusFailedLine.data(), focused.error().c_str());
  }
  co_return Result{};
}

asio::awaitable<tl::expected<std::string, std::string>> preview_asset(framework::AppHandle app, std::string caller,
                                                                      std::uint64_t token, asio::any_io_executor pool) {
  using Result = tl::expected<std::string, std::string>;
  // `before` must outlive the await, since the read holds a view into its asset id.
  const auto before = current_preview_image(app, caller, token);
  if (!before) co_return base::fail(before.error());
  const auto storage = app.try_state<storage::Storage>();
  if (!storage) co_return base::fail(storage::kStorageUnavailableText);
  // The asset id is fixed here, so a switch during the read can't mix two images; the check after
  // the read then discards the old bytes.
  auto read = [id = std::string_view(before->asset_id)](storage::OpenStore& store) {
    return storage::read_asset_bytes(store, id);
  };
  auto reading = storage::storage_call(*storage, pool, std::move(read));
  Result bytes = co_await std::move(reading);
  if (!bytes) co_return bytes;
  // The image changed during the read: its bytes are not the page's any more.
  if (const auto after = current_preview_image(app, caller, token); !after) co_return base::fail(after.error());
  co_return bytes;
}

// Must run on the UI thread, because the strip it drops is thread-local.
void reset_preview_material_state(Preview* preview) {
  drop_preview_strip();
  if (preview) preview->note_material_reset();
}

// Zero also stands for an application without preview state.
std::uint64_t preview_material_resets(const framework::AppHandle& app) {
  const auto state = app.try_state<Preview>();
  return state ? state->material_resets() : 0;
}

}  // namespace quillet::preview
