// The UI-thread body of the preview window's material command: the checks that stop the
// material (another image, black, a solid-colour reason, a hidden or minimised window), the
// failure answer, and the hand-over of the strip's screen area to the preview's own drawing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "json/shared_enums.hpp"
#include "material/session.hpp"

namespace quillet::material {

// The strip in physical screen pixels: its top-left, its width in page units and the dpi.
struct PreviewArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double width = 0.0;
  double dpi = 1.0;
};

// The preview's own steps.
struct PreviewMaterialSteps {
  // The token of the current image, or the preview's error text.
  std::function<tl::expected<std::uint64_t, std::string>()> current_token;
  std::function<tl::expected<json::MaterialKind, std::string>()> requested_material;
  // True when the strip must be drawn; the error text otherwise.
  std::function<tl::expected<bool, std::string>(const PreviewArea&)> prepare_shape;
  std::function<tl::expected<std::string, MaterialError>(const PreviewArea&, json::MaterialKind, std::uint64_t token,
                                                         bool cached)>
      draw;
  // Takes the stored strip state out and drops it.
  std::function<void()> take_state;
};

inline constexpr std::string_view kImageChangedText = "图片已切换";

// Bytes for the page: empty when the material stops, [1] after a failure, else the drawing.
tl::expected<std::string, std::string> run_preview_material(MaterialHost& host, const framework::Window& window,
                                                            std::uint64_t token, const std::vector<double>& rect,
                                                            double dpi, bool cached,
                                                            const PreviewMaterialSteps& steps);

}  // namespace quillet::material
