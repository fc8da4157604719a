// What the storage commands need from outside the storage: the island's current window
// placement, which `storage_settings` stores in place of the one the page sent.
#pragma once

#include <functional>
#include <optional>

#include "records/settings.hpp"

namespace quillet {

// Managed state registered by the island. Answers nothing when the island has no motion state
// (or its lock is broken); the page's own placement is then kept.
struct WindowPlacementSource {
  std::function<std::optional<WindowMemory>()> snapshot;
};

}  // namespace quillet
