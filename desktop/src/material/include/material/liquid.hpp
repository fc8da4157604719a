// The seam of the liquid-glass renderer: the backdrop creates one per window through the material
// host's factory, sets its surface brush on the liquid sprite and asks it for frames. Until a
// factory is installed, liquid is drawn as light glass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <tl/expected.hpp>

#include "material/session.hpp"
#include "platform/composition.hpp"
#include "records/island.hpp"

namespace quillet::material {

class LiquidRenderer {
 public:
  virtual ~LiquidRenderer() = default;
  // The brush that shows the renderer's surface.
  virtual const platform::CompositionRef& surface_brush() const = 0;
  // True when the surface holds a valid frame.
  virtual tl::expected<bool, MaterialError> render(const IslandGeometry& geometry, double scale, std::int32_t screen_x,
                                                   std::int32_t screen_y, float close_scale, std::uint32_t mode) = 0;
  // Presents again without new geometry.
  virtual tl::expected<bool, MaterialError> draw() = 0;
};

}  // namespace quillet::material
