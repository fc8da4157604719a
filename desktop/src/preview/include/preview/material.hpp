// The material behind the preview's caption: the page asks for the picture of a strip of its
// card (24 units high, corners rounded at 6) and paints the answer's pixels, drawn by an
// offscreen liquid-glass renderer as frosted glass or liquid; an empty body is the solid form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "framework/app.hpp"

namespace quillet::preview {

inline constexpr std::string_view kMaterialRegionText = "材质区域超出限制";
inline constexpr std::string_view kMaterialLostText = "材质更新已中断";
inline constexpr std::string_view kAppearanceUnavailableText = "外观暂不可用";

// The strip's limits: dpi 0.5 to 8, coordinates within ±100000, 1 to 8192 pixels wide and at
// most 1,048,576 pixels of 24 logical units' height.
tl::expected<void, std::string> check_material_request(const std::vector<double>& rect, double dpi);

// UI thread: the material body for the window `caller`.
tl::expected<std::string, std::string> present_preview_material(const framework::AppHandle& app,
                                                                std::string_view caller, std::uint64_t token,
                                                                const std::vector<double>& rect, double dpi,
                                                                bool cached);
// UI thread: drops the strip's shape and renderer.
void drop_preview_strip();

// Asynchronous: the checks, then the presenter on the UI thread.
asio::awaitable<tl::expected<std::string, std::string>> preview_material(framework::AppHandle app, std::string caller,
                                                                         std::uint64_t token, std::vector<double> rect,
                                                                         double dpi, bool cached);

// UI thread: drops the strip's state and the preview's refresh deadline.
void stop_preview_material(const framework::AppHandle& app);

}  // namespace quillet::preview
