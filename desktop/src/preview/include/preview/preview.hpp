// The preview window's managed state: which image asset is current and the token that names
// its opening. The page never learns the asset id, only the token; every command that carries
// one is refused once another image took its place. Also the opening of an image, its size
// probe and its bytes, and the reset of the UI thread's preview material state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "base/poisonable.hpp"
#include "framework/app.hpp"
#include "json/record.hpp"

namespace quillet::preview {

inline constexpr std::string_view kPreviewWindowOnlyText = "仅预览窗口可读取当前图片";
inline constexpr std::string_view kUnavailableText = "预览不可用";
inline constexpr std::string_view kNoImageText = "没有打开的图片";
inline constexpr std::string_view kImageChangedText = "图片已切换";
inline constexpr std::string_view kNotSearchableText = "此图片不在可搜索便笺中";
inline constexpr std::string_view kNotArchivedText = "此图片不在归档或最近删除中";
inline constexpr std::string_view kFocusFailedLine = "Image preview focus failed: ";
inline constexpr std::string_view kWindowLabel = "preview";

struct CurrentImage {
  std::string asset_id;
  std::uint64_t token = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool opened_from_settings = false;
};

// The answer of `preview_current`.
struct PreviewImage {
  std::uint64_t token = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline auto json_form(json::Tag<PreviewImage>) {
  return json::record<PreviewImage>("PreviewImage", json::member("token", &PreviewImage::token),
                                    json::member("width", &PreviewImage::width),
                                    json::member("height", &PreviewImage::height));
}

// What the preview needs of the shell: creating its window and its web view's scale settings.
// Set at start-up.
struct Seams {
  std::function<tl::expected<framework::Window, std::string>(const framework::AppHandle&)> open_window;
  std::function<tl::expected<void, std::string>(const framework::AppHandle&, const framework::Window&, double scale)>
      configure_webview;
};

// Managed state: registered at start-up with the counter at 0 and no image.
class Preview {
 public:
  // Raises the open counter; the new value is that opening's token (the first is 1).
  std::uint64_t next_token() { return counter_.fetch_add(1) + 1; }
  std::uint64_t counter() const { return counter_.load(); }

  // A copy of the current image; Poisoned once a holder failed abnormally.
  tl::expected<std::optional<CurrentImage>, base::Poisoned> current();
  base::Poisonable<std::optional<CurrentImage>>& image() { return image_; }
  Seams& seams() { return seams_; }
  void note_material_reset() { material_resets_.fetch_add(1); }
  std::uint64_t material_resets() const { return material_resets_.load(); }

 private:
  std::atomic<std::uint64_t> counter_{0};
  std::atomic<std::uint64_t> material_resets_{0};
  base::Poisonable<std::optional<CurrentImage>> image_;
  Seams seams_;
};

// The current image for a command of the window `caller`: refused for every window but
// "preview", for a broken lock and before any image was opened.
tl::expected<CurrentImage, std::string> current_preview_image(const framework::AppHandle& app, std::string_view caller);
// The same, and "图片已切换" when `token` no longer names it.
tl::expected<CurrentImage, std::string> current_preview_image(const framework::AppHandle& app, std::string_view caller,
                                                              std::uint64_t token);

// Asynchronous; the caller passed the page-window gate and holds the update permit. Probes the
// image on `pool` and, unless a later opening started meanwhile, makes it current, opens or
// unminimizes the window, tells it "preview-changed" and gives it the focus.
asio::awaitable<tl::expected<void, std::string>> preview_open(framework::AppHandle app, std::string caller,
                                                              std::string id, asio::any_io_executor pool);

// The shown size of an image: its decoder's size, sides swapped for a quarter-turn orientation.
tl::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_image_size(std::string_view bytes);

// Asynchronous: the current image's bytes, read on `pool`, refused when the image changed
// before or after the read.
asio::awaitable<tl::expected<std::string, std::string>> preview_asset(framework::AppHandle app, std::string caller,
                                                                      std::uint64_t token, asio::any_io_executor pool);

// Replaces the UI thread's preview material state by its empty value; counted on `preview`
// when there is one.
void reset_preview_material_state(Preview* preview);
std::uint64_t preview_material_resets(const framework::AppHandle& app);

}  // namespace quillet::preview
