// The preview's current image and the reset of its material state.
#include "preview/preview.hpp"

namespace quillet::preview {
namespace {
std::atomic<std::uint64_t> g_material_resets{0};
}  // namespace

tl::expected<std::optional<CurrentImage>, base::Poisoned> Preview::current() {
  return image_.with([](const std::optional<CurrentImage>& image) { return image; });
}

void reset_preview_material_state() { g_material_resets.fetch_add(1); }

std::uint64_t preview_material_resets() { return g_material_resets.load(); }

}  // namespace quillet::preview
