// The preview window's managed state: which image asset is current and the token that names
// its opening. The page never learns the asset id, only the token; every command that carries
// one is refused once another image took its place. Also the reset of the UI thread's preview
// material state.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/poisonable.hpp"

namespace quillet::preview {

inline constexpr std::string_view kPreviewWindowOnlyText = "仅预览窗口可读取当前图片";
inline constexpr std::string_view kUnavailableText = "预览不可用";
inline constexpr std::string_view kNoImageText = "没有打开的图片";
inline constexpr std::string_view kImageChangedText = "图片已切换";

struct CurrentImage {
  std::string asset_id;
  std::uint64_t token = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool opened_from_settings = false;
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

 private:
  std::atomic<std::uint64_t> counter_{0};
  base::Poisonable<std::optional<CurrentImage>> image_;
};

// Replaces the UI thread's preview material state by its empty value.
void reset_preview_material_state();
std::uint64_t preview_material_resets();

}  // namespace quillet::preview
