// The preview window's commands and the seams through which it opens its window and sets its
// web view's scale.
#pragma once

#include "framework/app.hpp"

namespace quillet {

// Gives the preview the shell's window opener and web-view settings.
void install_preview_seams(const framework::AppHandle& app);

}  // namespace quillet
