// Window models: plain state records (label, page URL, title, geometry and the visible,
// focused, minimized and maximized flags) kept in a registry by label. Operations change the
// record and queue the window events a desktop system would send; at most one window has the
// focus. A real window backend later drives these same records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

namespace framework {

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One message a page posted to the native side through chrome.webview (postMessage, or
// postMessageWithAdditionalObjects for files). Parts the web view could not produce are absent.
struct WebMessage {
  std::optional<std::string> json;    // the message as JSON text
  std::optional<std::string> source;  // the origin of the document that sent it
  // The additional objects in order: a file's local path, or none for an object that is no
  // file with a path. Absent for a message posted without objects.
  std::optional<std::vector<std::optional<std::string>>> objects;
};
using WebMessageHandler = std::function<void(const WebMessage&)>;

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the application's pages, e.g. "index.html?window=main&section=appearance"
  std::string title;
  Size inner_size{800, 600};  // logical pixels
  std::optional<Size> min_inner_size;
  std::optional<Position> position;  // physical pixels; absent: the system places it
  bool center = false;
  bool visible = true;
  bool focused = true;  // takes the focus when first shown
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool shadow = true;
  bool skip_taskbar = false;
  std::optional<Rgba> background_color;
  std::optional<std::string> parent;  // label of the owner window, which must exist
  std::vector<std::string> initialization_scripts;
  bool drag_drop_enabled = true;
  // The page gets chrome.webview's message calls; its messages go to the window's receiver
  // (Window::on_web_message).
  bool web_messages = false;
  std::string data_directory;
  // Called for every navigation of the page; false cancels it. Absent: every navigation goes.
  std::function<bool(std::string_view url)> on_navigation;
  double scale_factor = 1.0;  // of the monitor the window opens on
};

struct WindowState {
  std::string label;
  std::string url;
  std::string title;
  Position outer_position;  // physical pixels
  Size inner_size;          // physical pixels
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
};

namespace window_event {

struct Resized {
  Size size;
};
struct Moved {
  Position position;
};
// Delivered to the window-event hook, which may keep the window open.
class CloseRequested {
 public:
  CloseRequested() : prevented_(std::make_shared<bool>(false)) {}
  void prevent_close() const { *prevented_ = true; }
  bool prevented() const { return *prevented_; }

 private:
  std::shared_ptr<bool> prevented_;
};
struct Destroyed {};
struct Focused {
  bool focused = false;
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  Size inner_size;
};
struct DragDrop {
  enum class Phase { enter, over, drop, leave };
  Phase phase = Phase::enter;
  std::vector<std::string> paths;
  Position position;
};
struct ThemeChanged {
  enum class Theme { light, dark };
  Theme theme = Theme::light;
};

}  // namespace window_event

using WindowEvent = std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested,
                                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged,
                                 window_event::DragDrop, window_event::ThemeChanged>;

namespace detail {
struct WindowCore;
struct RegistryShared;
struct WindowAccess;
}  // namespace detail

// A handle to one window; copies refer to the same window. After the window is destroyed
// every operation fails with "window not found".
class Window {
 public:
  const std::string& label() const;
  const WindowConfig& config() const;
  bool is_open() const;

  tl::expected<WindowState, std::string> state() const;
  tl::expected<bool, std::string> is_visible() const;
  tl::expected<bool, std::string> is_focused() const;
  tl::expected<bool, std::string> is_minimized() const;
  tl::expected<bool, std::string> is_maximized() const;
  tl::expected<Position, std::string> outer_position() const;
  tl::expected<Size, std::string> inner_size() const;
  tl::expected<double, std::string> scale_factor() const;

  tl::expected<void, std::string> show() const;
  tl::expected<void, std::string> hide() const;
  // Takes the focus from whichever window has it.
  tl::expected<void, std::string> set_focus() const;
  tl::expected<void, std::string> minimize() const;
  tl::expected<void, std::string> unminimize() const;
  tl::expected<void, std::string> maximize() const;
  tl::expected<void, std::string> unmaximize() const;
  tl::expected<void, std::string> toggle_maximize() const;
  tl::expected<void, std::string> set_position(Position position) const;
  tl::expected<void, std::string> set_size(Size physical) const;
  tl::expected<void, std::string> set_title(std::string title) const;
  // Refused by the window's navigation filter: "navigation refused: URL".
  tl::expected<void, std::string> navigate(std::string url) const;
  tl::expected<void, std::string> start_dragging() const;
  // Model of a monitor or DPI change.
  tl::expected<void, std::string> set_scale_factor(double scale) const;
  // Model of the focus moving to another program: the window loses it.
  tl::expected<void, std::string> lose_focus() const;
  // Asks to close: the hook sees CloseRequested and may prevent it; otherwise the window is
  // destroyed. The answer comes before the hook ran.
  tl::expected<void, std::string> close() const;
  // Destroys at once, without CloseRequested.
  tl::expected<void, std::string> destroy() const;
  // The receiver of the page's web messages, run on the UI thread; a later one replaces it.
  tl::expected<void, std::string> on_web_message(WebMessageHandler handler) const;
  // Hands a message to the receiver on the calling thread; false when there is none.
  bool deliver_web_message(const WebMessage& message) const;
  // Queues an event as the desktop system would send it (drag-and-drop, theme change, ...),
  // without changing the record.
  tl::expected<void, std::string> inject(WindowEvent event) const;

  friend bool operator==(const Window& a, const Window& b) { return a.core_ == b.core_; }

 private:
  friend class WindowRegistry;
  friend struct detail::WindowAccess;
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::WindowCore> core_;
};

// The open windows by label, in creation order.
class WindowRegistry {
 public:
  // Receives every event, after the registry's lock is released, in the order they happened.
  using EventHandler = std::function<void(const Window&, WindowEvent)>;
  // Carries out a close request (hook, then destroy). Absent: close destroys at once.
  using CloseHandler = std::function<tl::expected<void, std::string>(const Window&)>;
  // Hears that a window was shown or hidden (no window event says so), after the lock is
  // released, on the thread that made the change.
  using VisibilityHandler = std::function<void(const Window&)>;

  WindowRegistry();
  ~WindowRegistry();
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Set before the first window exists.
  void set_event_handler(EventHandler handler);
  void set_close_handler(CloseHandler handler);
  void set_visibility_handler(VisibilityHandler handler);

  // Fails for an invalid label, a label in use ("a window with label `L` already exists") and
  // a parent that does not exist.
  tl::expected<Window, std::string> create(WindowConfig config);
  std::optional<Window> get(std::string_view label) const;
  std::vector<Window> windows() const;
  std::vector<std::string> labels() const;

 private:
  std::shared_ptr<detail::RegistryShared> shared_;
};

inline constexpr std::string_view kWindowNotFound = "window not found";

// Labels: non-empty, of ASCII letters, digits and "-", "/", ":", "_".
bool is_valid_window_label(std::string_view label);

}  // namespace framework
