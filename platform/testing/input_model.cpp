// The session's keyboard input model.
#include "platform/testing/input_model.hpp"
#include "base/try.hpp"

#include <algorithm>

namespace platform {

// Keeps the session's keyboard side in memory under one mutex: keys held down, input focus per
// thread, process integrity levels and a log of sent keys. Sending input only appends to that log;
// it does not change which keys count as held, which set_key() alone decides. Focus and foreground
// window depend on the desktop model, which is asked before the mutex is taken.
bool InputModel::key_down(std::uint16_t key) const {
  std::lock_guard lock(mutex_);
  return down_.contains(key);
}

std::size_t InputModel::send_input(const std::vector<KeyInput>& inputs) {
  const DesktopWindowId foreground = desktop_.foreground();
  std::lock_guard lock(mutex_);
  // The limit serves one send: with a limit of 1, four inputs log the first and return 1, and the
  // next send takes all of its inputs.
  const std::size_t count = std::min(inputs.size(), limit_.value_or(inputs.size()));
  limit_.reset();
  for (std::size_t i = 0; i < count; ++i) sent_.push_back({inputs[i], foreground});
  return count;
}

std::optional<GuiThreadInfo> InputModel::thread_info(std::uint32_t thread) const {
  std::lock_guard lock(mutex_);
  const auto found = threads_.find(thread);
  if (found == threads_.end()) return std::nullopt;
  return found->second;
}

bool InputModel::set_focus(DesktopWindowId window) {
  const auto target = desktop_.window(window);
  if (!target) return false;
  std::lock_guard lock(mutex_);
  // Makes the thread's entry if it has none, so a focused window's thread becomes known to
  // thread_info() and attach_thread_input().
  threads_[target->thread].focus = window;
  return true;
}

bool InputModel::attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) {
  std::lock_guard lock(mutex_);
  if (from == to || !threads_.contains(to)) return false;
  // Detaching succeeds under the same conditions but leaves the count alone, so attachments() is a
  // running total.
  if (attach) ++attached_;
  return true;
}

tl::expected<std::uint32_t, std::string> InputModel::integrity_level(std::uint32_t process) const {
  std::lock_guard lock(mutex_);
  const auto found = integrity_.find(process);
  // A process without an entry is at medium level; an entry holding no level stands for an
  // unreadable token and gives the error.
  if (found == integrity_.end()) return kMediumIntegrity;
  if (!found->second) return base::fail("the process token cannot be read");
  return *found->second;
}

void InputModel::set_key(std::uint16_t key, bool down) {
  std::lock_guard lock(mutex_);
  if (down) {
    down_.insert(key);
  } else {
    down_.erase(key);
  }
}

void InputModel::set_thread_info(std::uint32_t thread, GuiThreadInfo info) {
  std::lock_guard lock(mutex_);
  threads_[thread] = info;
}

void InputModel::forget_thread(std::uint32_t thread) {
  std::lock_guard lock(mutex_);
  threads_.erase(thread);
}

void InputModel::set_integrity_level(std::uint32_t process, std::optional<std::uint32_t> level) {
  std::lock_guard lock(mutex_);
  integrity_[process] = level;
}

void InputModel::limit_next_send(std::size_t count) {
  std::lock_guard lock(mutex_);
  limit_ = count;
}

std::vector<SentKey> InputModel::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t InputModel::attachments() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

InputModel& input_model() {
  static InputModel input{desktop_model()};
  return input;
}

}  // namespace platform
