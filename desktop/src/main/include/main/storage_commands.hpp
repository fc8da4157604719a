// What the storage commands need from outside the storage: the island's current window
// placement, which `storage_settings` stores in place of the one the page sent. Also the answer
// of a command that finds no storage.
#pragma once

#include <functional>
#include <optional>

#include "framework/invoke.hpp"
#include "records/settings.hpp"
#include "storage/storage.hpp"

namespace quillet {

// Managed state that stands in for the island's own placement (tests register one). Without
// it the island's motion record is asked. Answers nothing when there is no motion state (or
// its lock is broken); the page's own placement is then kept.
struct WindowPlacementSource {
  std::function<std::optional<WindowMemory>()> snapshot;
};

inline framework::Response storage_unavailable() {
  return framework::Response::error(std::string(storage::kStorageUnavailableText));
}

}  // namespace quillet
