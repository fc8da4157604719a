// The preview service in its least form.
#include "preview/preview.hpp"

#include <atomic>

namespace quillet::preview {
namespace {
std::atomic<std::uint64_t> g_material_resets{0};
}  // namespace

bool Preview::has_image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

void reset_preview_material_state() { g_material_resets.fetch_add(1); }

std::uint64_t preview_material_resets() { return g_material_resets.load(); }

}  // namespace quillet::preview
