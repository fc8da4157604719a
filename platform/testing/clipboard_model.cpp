// The clipboard model's content, sequence number, opener, registered names and test hooks.
#include "platform/testing/clipboard_model.hpp"

#include <algorithm>
#include <array>

namespace platform {

namespace {

// Keeps clipboard items in memory and changes them by two routes. set_contents() swaps everything
// in one step without an opener, while empty(), set_data() and get_data() work only between open()
// and close() by the same owner. Both routes share the items and raise the sequence number on a
// change. Hooks set beforehand make opening, registering or storing fail, or run code after a
// close.
struct StandardFormat {
  std::string_view name;
  std::uint32_t id;
};

constexpr std::array<StandardFormat, 5> kStandardFormats{{
    {"CF_TEXT", 1},
    {"CF_DIB", 8},
    {"CF_UNICODETEXT", 13},
    {"CF_HDROP", 15},
    {"CF_LOCALE", 16},
}};

constexpr std::uint32_t kFirstRegisteredFormat = 0xC000;

}  // namespace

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

// Duplicate formats merge before the lock is taken: the first keeps its place, the last gives the
// bytes, so A=1, B=2, A=3 becomes A=3, B=2. The sequence rises once, however many items come in.
void ClipboardModel::set_contents(std::vector<ClipboardItem> items, ClipboardOwner owner) {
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
  owner_ = owner;
  ++sequence_;
}

// Counts as a change: the sequence rises even if nothing was held.
void ClipboardModel::clear() { set_contents({}); }

// Standard names and names already registered get their id even while registrations are refused; 0
// means failure.
std::uint32_t ClipboardModel::register_format(std::string_view name) {
  for (const auto& standard : kStandardFormats) {
    if (standard.name == name) return standard.id;
  }
  std::lock_guard lock(mutex_);
  for (const auto& [known, id] : registered_) {
    if (known == name) return id;
  }
  if (refuse_registrations_ || name.empty()) return 0;
  // The count serves as the next offset: the first new name gets 0xC000, the second 0xC001.
  // Removing entries would hand out an id twice.
  const auto id = kFirstRegisteredFormat + static_cast<std::uint32_t>(registered_.size());
  registered_.emplace_back(std::string(name), id);
  return id;
}

// The caller holds the mutex, and the clock runs under it. The hold ends once the clock reaches
// hold_until_; without a clock there is none.
bool ClipboardModel::held_by_other_locked() const { return hold_now_ && hold_now_() < hold_until_; }

// A second open fails even for the owner that already has it open.
bool ClipboardModel::open(ClipboardOwner owner) {
  std::lock_guard lock(mutex_);
  if (opener_ || held_by_other_locked()) return false;
  opener_ = owner;
  return true;
}

void ClipboardModel::close(ClipboardOwner owner) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (opener_ != owner) return;
    opener_.reset();
    // Taken out under the lock so it runs once, then called after release so it can use the model
    // itself. A close by a non-opener returns earlier and leaves it waiting.
    hook = std::exchange(after_close_, nullptr);
  }
  if (hook) hook();
}

bool ClipboardModel::empty(ClipboardOwner owner) {
  std::lock_guard lock(mutex_);
  if (opener_ != owner) return false;
  items_.clear();
  // Ownership of the content passes here, not in open() or set_data().
  owner_ = owner;
  ++sequence_;
  return true;
}

bool ClipboardModel::set_data(ClipboardOwner owner, std::string_view format, std::string bytes) {
  std::lock_guard lock(mutex_);
  if (opener_ != owner) return false;
  // Only the opener's calls count down: with 2, the first is stored, the second is refused with
  // items and sequence untouched, and later ones pass.
  if (refuse_set_data_in_ > 0 && --refuse_set_data_in_ == 0) return false;
  auto same = std::find_if(items_.begin(), items_.end(), [&](const ClipboardItem& item) { return item.format == format; });
  if (same != items_.end()) {
    same->bytes = std::move(bytes);
  } else {
    items_.push_back({std::string(format), std::move(bytes)});
  }
  ++sequence_;
  return true;
}

// Unlike data(), this needs the clipboard open; a wrong owner and a missing format both give
// nullopt.
std::optional<std::string> ClipboardModel::get_data(ClipboardOwner owner, std::string_view format) const {
  std::lock_guard lock(mutex_);
  if (opener_ != owner) return std::nullopt;
  for (const auto& item : items_) {
    if (item.format == format) return item.bytes;
  }
  return std::nullopt;
}

ClipboardOwner ClipboardModel::owner() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

void ClipboardModel::hold_by_other(SteadyNow now, SteadyTime until) {
  std::lock_guard lock(mutex_);
  hold_now_ = std::move(now);
  hold_until_ = until;
}

void ClipboardModel::refuse_registrations(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_registrations_ = refuse;
}

void ClipboardModel::refuse_set_data_at(int n) {
  std::lock_guard lock(mutex_);
  refuse_set_data_in_ = n;
}

// There is one slot, so a new hook replaces one still waiting.
void ClipboardModel::after_next_close(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_close_ = std::move(hook);
}

}  // namespace platform
