// What the shell uses of the preview window, in its least form until it lands: the managed
// state and the reset of the UI thread's preview material state.
#pragma once

#include <cstdint>
#include <mutex>

namespace quillet::preview {

// Managed state: registered at start-up with no image.
class Preview {
 public:
  bool has_image() const;

 private:
  mutable std::mutex mutex_;
  bool image_ = false;
};

// Replaces the UI thread's preview material state by its empty value.
void reset_preview_material_state();
std::uint64_t preview_material_resets();

}  // namespace quillet::preview
