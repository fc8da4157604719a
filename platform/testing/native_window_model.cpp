// The native window model: records, z-order, regions, layered pictures, subclass chains and
// deferred batches.
#include "platform/testing/native_window_model.hpp"

#include <algorithm>
#include <functional>

namespace platform {
namespace {

// Acts out window calls on records kept in memory, with a call log and failures that can be
// switched on per call. One mutex guards the shared state, and the helpers ending in _locked
// expect the caller to hold it. Messages go out after it is released, because a subclass procedure
// may call the model again. send copies the window's chain onto a per-thread stack, run_step calls
// the next procedure in it, and that procedure passes the message on through def_subclass_proc.
// Deferred moves wait in batches_ until end_defer applies them together.
struct SubclassStep {
  WindowHandle window;
  std::vector<std::tuple<SubclassProc, std::uintptr_t, std::uintptr_t>> chain;
  std::size_t next = 0;
};

// The chain a message is travelling along on this thread (nested sends stack up).
thread_local std::vector<SubclassStep> t_dispatch;

std::intptr_t run_step(WindowMessage message, std::uintptr_t wparam, std::intptr_t lparam) {
  SubclassStep& step = t_dispatch.back();
  // The end of the chain, or an empty one, answers 0 in place of a default window procedure.
  if (step.next >= step.chain.size()) return 0;
  // The entry is copied and next advanced before the call, because a nested send inside proc may
  // grow t_dispatch and move the element step refers to. With a chain of A and B, the first run
  // takes A and sets next to 1; when A passes the message on, B runs and next becomes 2.
  const auto [proc, id, reference] = step.chain[step.next++];
  return proc(step.window, message, wparam, lparam, id, reference);
}

}  // namespace

WindowModel::WindowModel(GdiModel& gdi) : gdi_(gdi) {}

// The caller holds mutex_. The public calls log before they check anything, so refused calls
// appear in the log too.
void WindowModel::log_locked(std::string_view call) {
  if (keep_calls_) calls_.emplace_back(call);
}

bool WindowModel::register_class(std::string_view name) {
  std::lock_guard lock(mutex_);
  log_locked("RegisterClass");
  // A name that is already registered gives false.
  return classes_.emplace(name).second;
}

WindowHandle WindowModel::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  log_locked("CreateWindowEx");
  // The class must have been registered first; otherwise the caller gets a default-constructed
  // handle and no record is made.
  if (failing_locked(WindowCall::create_window) || !classes_.contains(spec.class_name)) return {};
  const WindowHandle handle{next_};
  // Deferred batches draw their numbers from this same counter, so a window and a batch do not
  // share a value.
  next_ += 4;
  Window window;
  window.record.handle = handle;
  window.record.class_name = spec.class_name;
  window.record.title = spec.title;
  window.record.style = spec.style;
  window.record.ex_style = spec.ex_style;
  window.record.owner = spec.owner;
  // The record holds edges, not a size: x = 10 with width = 100 gives right = 110.
  window.record.rect = {spec.x, spec.y, spec.x + spec.width, spec.y + spec.height};
  windows_.emplace(handle.value, std::move(window));
  // The front of z_ is the top, so a new window starts at the bottom.
  z_.push_back(handle);
  return handle;
}

bool WindowModel::destroy_window(WindowHandle window) {
  {
    std::lock_guard lock(mutex_);
    log_locked("DestroyWindow");
    if (!windows_.contains(window.value)) return false;
  }
  // The message goes out while the record still exists, since send needs it to find the subclass
  // chain and the procedures may still query the window.
  send(window, WindowMessage::nc_destroy);
  std::lock_guard lock(mutex_);
  // Both erases do nothing if the window is already gone by now.
  windows_.erase(window.value);
  std::erase(z_, window);
  return true;
}

bool WindowModel::is_window(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(window.value);
}

std::uint32_t WindowModel::style(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  // An unknown window gives 0, the same answer as a window with no style bits.
  return found == windows_.end() ? 0 : found->second.record.style;
}

std::uint32_t WindowModel::ex_style(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  return found == windows_.end() ? 0 : found->second.record.ex_style;
}

void WindowModel::set_style(WindowHandle window, std::uint32_t style) {
  std::lock_guard lock(mutex_);
  log_locked("SetWindowLongPtr");
  if (const auto found = windows_.find(window.value); found != windows_.end()) found->second.record.style = style;
}

void WindowModel::set_ex_style(WindowHandle window, std::uint32_t ex_style) {
  std::lock_guard lock(mutex_);
  log_locked("SetWindowLongPtr");
  if (const auto found = windows_.find(window.value); found != windows_.end()) {
    found->second.record.ex_style = ex_style;
  }
}

// The caller holds mutex_ and has checked that the window exists, since at() throws otherwise.
// Kinds other than topmost and after leave the order alone.
void WindowModel::place_locked(WindowHandle window, ZPlace place) {
  auto& record = windows_.at(window.value).record;
  if (place.kind == ZPlace::Kind::topmost) {
    record.topmost = true;
    std::erase(z_, window);
    z_.insert(z_.begin(), window);
    return;
  }
  // A window placed after itself must stop here: once erased it could not be found again, and the
  // insert position would lie past the end.
  if (place.kind != ZPlace::Kind::after || place.window == window) return;
  const auto anchor = std::find(z_.begin(), z_.end(), place.window);
  // The anchor is checked before anything is erased, so an unknown one leaves the window where it
  // was.
  if (anchor == z_.end()) return;
  std::erase(z_, window);
  // The anchor is looked up again because the erase shifts the elements and invalidates iterators.
  // Moving A after C in A, B, C first leaves B, C and then gives B, C, A.
  z_.insert(std::find(z_.begin(), z_.end(), place.window) + 1, window);
}

// Applies one move under the caller's lock and tells whether window_pos_changed is due. The window
// must exist.
bool WindowModel::apply_locked(const Move& move) {
  auto& record = windows_.at(move.window.value).record;
  const RegionRect before = record.rect;
  if (!(move.flags & kNoMove)) {
    // The size is taken before the rectangle is overwritten, so a move alone keeps it. {10, 10,
    // 110, 60} moved to 30, 40 becomes {30, 40, 130, 90}.
    const std::int32_t width = record.rect.right - record.rect.left;
    const std::int32_t height = record.rect.bottom - record.rect.top;
    record.rect = {move.x, move.y, move.x + width, move.y + height};
  }
  if (!(move.flags & kNoSize)) {
    // Sizing comes after moving, so the new right and bottom are measured from the new left and
    // top.
    record.rect.right = record.rect.left + move.width;
    record.rect.bottom = record.rect.top + move.height;
  }
  if (!(move.flags & kNoZOrder)) place_locked(move.window, move.place);
  if (move.flags & kShowWindow) record.visible = true;
  // Hiding is applied last, so it wins when both flags are set.
  if (move.flags & kHideWindow) record.visible = false;
  // A z-order, show or hide request counts as a change even if it leaves the state as it was; a
  // rectangle counts when it differs.
  return !(before == record.rect) || !(move.flags & kNoZOrder) || (move.flags & (kShowWindow | kHideWindow));
}

bool WindowModel::set_window_pos(WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y,
                                 std::int32_t width, std::int32_t height, std::uint32_t flags) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    log_locked("SetWindowPos");
    if (failing_locked(WindowCall::set_window_pos) || !windows_.contains(window.value)) return false;
    changed = apply_locked({window, place, x, y, width, height, flags});
  }
  // The lock is released by now. A call that changed nothing sends no message but still succeeds.
  if (changed) send(window, WindowMessage::window_pos_changed);
  return true;
}

void WindowModel::show_window(WindowHandle window, bool show) {
  std::lock_guard lock(mutex_);
  log_locked(show ? "ShowWindow(show)" : "ShowWindow(hide)");
  // Just the flag changes here; no message is sent, unlike set_window_pos with kShowWindow.
  if (const auto found = windows_.find(window.value); found != windows_.end()) found->second.record.visible = show;
}

bool WindowModel::is_visible(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  return found != windows_.end() && found->second.record.visible;
}

bool WindowModel::is_iconic(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  return found != windows_.end() && found->second.record.iconic;
}

// Sets the state that is_iconic reports and leaves no entry in the call log.
void WindowModel::set_iconic(WindowHandle window, bool iconic) {
  std::lock_guard lock(mutex_);
  if (const auto found = windows_.find(window.value); found != windows_.end()) found->second.record.iconic = iconic;
}

bool WindowModel::set_window_region(WindowHandle window, RegionHandle region, bool) {
  std::lock_guard lock(mutex_);
  log_locked("SetWindowRgn");
  const auto found = windows_.find(window.value);
  if (found == windows_.end() || failing_locked(WindowCall::set_window_region)) return false;
  // The region is taken after the other checks, so a call refused by them does not touch it.
  auto rects = gdi_.take_region(region);
  if (!rects) return false;
  found->second.record.region = std::move(*rects);
  return true;
}

bool WindowModel::update_layered_window(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                                        std::int32_t height, DcHandle source, std::int32_t source_x,
                                        std::int32_t source_y) {
  std::lock_guard lock(mutex_);
  log_locked("UpdateLayeredWindow");
  const auto found = windows_.find(window.value);
  if (found == windows_.end() || failing_locked(WindowCall::update_layered_window)) return false;
  // The layered style must be set before the first picture, and an empty size is refused.
  if (!(found->second.record.ex_style & kExLayered) || width <= 0 || height <= 0) return false;
  auto& record = found->second.record;
  // The old picture's storage is reused; a failed copy leaves the old picture as it was.
  std::vector<std::uint32_t> pixels = record.picture ? std::move(record.picture->pixels) : std::vector<std::uint32_t>{};
  // The old picture has no pixels during the copy, but mutex_ is held throughout, so read_picture
  // cannot see it in that state.
  const bool copied = gdi_.copy_selected_pixels(source, source_x, source_y, width, height, pixels);
  if (!copied) {
    if (record.picture) record.picture->pixels = std::move(pixels);
    return false;
  }
  // A picture is first created after a successful copy, so a window whose first update failed
  // still has none.
  if (!record.picture) record.picture.emplace();
  record.picture->pixels = std::move(pixels);
  record.picture->x = x;
  record.picture->y = y;
  record.picture->width = width;
  record.picture->height = height;
  // The window takes the picture's place and size without a window_pos_changed message. A 200 by
  // 100 picture at 5, 5 gives {5, 5, 205, 105}.
  record.rect = {x, y, x + width, y + height};
  return true;
}

bool WindowModel::set_attribute(WindowHandle window, std::uint32_t attribute, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  log_locked("DwmSetWindowAttribute");
  const auto found = windows_.find(window.value);
  if (found == windows_.end() || failing_locked(WindowCall::set_attribute)) return false;
  found->second.record.attributes[attribute] = value;
  return true;
}

bool WindowModel::set_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t reference) {
  std::lock_guard lock(mutex_);
  log_locked("SetWindowSubclass");
  const auto found = windows_.find(window.value);
  if (found == windows_.end() || failing_locked(WindowCall::set_subclass)) return false;
  auto& chain = found->second.subclasses;
  for (auto& entry : chain) {
    if (entry.proc == proc && entry.id == id) {
      // The procedure and id together identify an entry. Setting the same pair again changes its
      // reference and keeps its place in the chain.
      entry.reference = reference;
      return true;
    }
  }
  // The newest subclass goes in front and so runs first: adding A and then B gives the chain B, A.
  chain.insert(chain.begin(), Subclass{proc, id, reference});
  return true;
}

bool WindowModel::remove_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id) {
  std::lock_guard lock(mutex_);
  log_locked("RemoveWindowSubclass");
  const auto found = windows_.find(window.value);
  if (found == windows_.end()) return false;
  // True means an entry was removed. A message already under way travels on its own copy of the
  // chain and can still reach that entry.
  return std::erase_if(found->second.subclasses,
                       [&](const Subclass& entry) { return entry.proc == proc && entry.id == id; }) > 0;
}

std::intptr_t WindowModel::def_subclass_proc(WindowHandle window, WindowMessage message, std::uintptr_t wparam,
                                             std::intptr_t lparam) {
  // Works from inside a procedure that is handling a message for this same window on this thread;
  // elsewhere there is no chain to continue and the answer is 0. The arguments are passed on as
  // given, so a procedure may alter them for the next one.
  if (t_dispatch.empty() || !(t_dispatch.back().window == window)) return 0;
  return run_step(message, wparam, lparam);
}

std::size_t WindowModel::subclass_count(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  return found == windows_.end() ? 0 : found->second.subclasses.size();
}

void WindowModel::send(WindowHandle window, WindowMessage message) {
  SubclassStep step{window, {}, 0};
  {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(window.value);
    if (found == windows_.end()) return;
    // The chain is copied so that procedures run without the lock and may add or remove subclasses
    // without disturbing this message.
    for (const auto& entry : found->second.subclasses) step.chain.emplace_back(entry.proc, entry.id, entry.reference);
  }
  // The step must be on the stack before run_step, which reads the top entry. Popping it
  // afterwards lets an outer message continue its own chain.
  t_dispatch.push_back(std::move(step));
  run_step(message, 0, 0);
  t_dispatch.pop_back();
}

// The expected number of windows is ignored, as the batch grows as needed.
DeferBatch WindowModel::begin_defer(int) {
  std::lock_guard lock(mutex_);
  log_locked("BeginDeferWindowPos");
  if (failing_locked(WindowCall::begin_defer)) return {};
  const DeferBatch batch{next_++};
  // Indexing creates the empty batch that defer looks up later.
  batches_[batch.value];
  return batch;
}

bool WindowModel::defer(DeferBatch batch, WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y,
                        std::int32_t width, std::int32_t height, std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  log_locked("DeferWindowPos");
  const auto found = batches_.find(batch.value);
  if (found == batches_.end()) return false;
  if (failing_locked(WindowCall::defer) || !windows_.contains(window.value)) {
    // The system frees a batch whose defer failed.
    batches_.erase(found);
    // The batch number is now unknown, so later defer and end_defer calls with it fail as well.
    return false;
  }
  found->second.push_back({window, place, x, y, width, height, flags});
  return true;
}

bool WindowModel::end_defer(DeferBatch batch) {
  std::vector<WindowHandle> changed;
  {
    std::lock_guard lock(mutex_);
    log_locked("EndDeferWindowPos");
    const auto found = batches_.find(batch.value);
    if (found == batches_.end()) return false;
    const auto moves = std::move(found->second);
    // The batch is used up before the failure check, so an injected failure drops its moves and
    // the number cannot be tried again.
    batches_.erase(found);
    if (failing_locked(WindowCall::end_defer)) return false;
    for (const auto& move : moves) {
      // A window may have been destroyed since it was deferred; it is skipped, because
      // apply_locked would throw for it.
      if (windows_.contains(move.window.value) && apply_locked(move)) changed.push_back(move.window);
    }
  }
  // Every move is in place before the first message, so procedures see the finished layout. A
  // window with two changing moves in the batch gets two messages.
  for (const auto window : changed) send(window, WindowMessage::window_pos_changed);
  return true;
}

std::optional<WindowRecord> WindowModel::record(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  if (found == windows_.end()) return std::nullopt;
  return found->second.record;
}

bool WindowModel::read_picture(WindowHandle window, const std::function<void(const LayeredPicture&)>& read) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  if (found == windows_.end() || !found->second.record.picture) return false;
  // The callback runs under the lock, which spares copying the pixels. It must not call back into
  // this model, and the reference must not be kept after it returns.
  read(*found->second.record.picture);
  return true;
}

std::vector<WindowHandle> WindowModel::z_order() const {
  std::lock_guard lock(mutex_);
  return z_;
}

std::vector<std::string> WindowModel::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void WindowModel::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void WindowModel::keep_calls(bool keep) {
  std::lock_guard lock(mutex_);
  keep_calls_ = keep;
  // Switching the log off also drops what it already holds.
  if (!keep) calls_.clear();
}

// A failure stays on for each later call of that kind until it is switched off or the model is
// reset.
void WindowModel::fail(WindowCall call, bool failing) {
  std::lock_guard lock(mutex_);
  if (failing) {
    failing_.insert(call);
  } else {
    failing_.erase(call);
  }
}

// Windows vanish without an nc_destroy message. The handle counter is not restarted, so handles
// from before the reset do not match new windows, and the keep_calls setting also stays.
void WindowModel::reset() {
  std::lock_guard lock(mutex_);
  classes_.clear();
  windows_.clear();
  z_.clear();
  batches_.clear();
  calls_.clear();
  failing_.clear();
}

WindowModel& window_model() {
  // Region and device context handles given to this model are looked up in the shared gdi_model(),
  // so they must come from there.
  static WindowModel model(gdi_model());
  return model;
}

}  // namespace platform
