// The clipboard model's content and sequence number.
#include "platform/clipboard.hpp"

#include <algorithm>

namespace platform {

std::uint32_t ClipboardModel::sequence_number() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

bool ClipboardModel::is_format_available(std::string_view format) const {
  std::lock_guard lock(mutex_);
  return std::any_of(items_.begin(), items_.end(), [&](const ClipboardItem& item) { return item.format == format; });
}

std::vector<std::string> ClipboardModel::formats() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& item : items_) out.push_back(item.format);
  return out;
}

std::optional<std::string> ClipboardModel::data(std::string_view format) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_) {
    if (item.format == format) return item.bytes;
  }
  return std::nullopt;
}

void ClipboardModel::set_contents(std::vector<ClipboardItem> items) {
  std::vector<ClipboardItem> unique;
  unique.reserve(items.size());
  for (auto& item : items) {
    auto same = std::find_if(unique.begin(), unique.end(),
                             [&](const ClipboardItem& kept) { return kept.format == item.format; });
    if (same != unique.end()) {
      same->bytes = std::move(item.bytes);
    } else {
      unique.push_back(std::move(item));
    }
  }
  std::lock_guard lock(mutex_);
  items_ = std::move(unique);
  ++sequence_;
}

void ClipboardModel::clear() { set_contents({}); }

ClipboardModel& system_clipboard() {
  static ClipboardModel clipboard;
  return clipboard;
}

}  // namespace platform
