// The island's JSON forms: the two commands the pages send it (`MotionAction` of
// `motion_action`, `WindowChange` of `window_configure`), read from command arguments only, and
// the three records it reports back (`LifecycleStatus`, `IslandLayout`, `WindowControls`),
// written only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "json/arguments.hpp"
#include "json/record.hpp"
#include "json/shared_enums.hpp"
#include "json/value.hpp"
#include "records/settings.hpp"

namespace quillet {

// --- commands -----------------------------------------------------------------------------------

namespace motion_action {
// The main page has loaded.
struct Ready {};
// Expand when collapsed, collapse when expanded; the dock edge stays.
struct Toggle {};
struct Target {
  bool expanded = false;
  std::optional<json::Edge> edge;  // none: keep the current edge
};
// A click outside the island while the page showed this transition.
struct Outside {
  std::uint64_t transition = 0;
};
struct Material {
  json::MaterialKind material = json::MaterialKind::black;
};
struct ReducedMotion {
  bool enabled = false;
};
// "move" or a resize handle; any other text reads and is refused by the island later.
struct Gesture {
  std::string kind;
};
struct CancelGesture {};
struct CloseFeedback {
  bool hovered = false;
  bool pressed = false;
  bool focused = false;
};
}  // namespace motion_action

// The argument `action` of `motion_action`. Lenient: the pages may send keys a variant does not
// use. Its texts call it "Action".
struct MotionAction
    : std::variant<motion_action::Ready, motion_action::Toggle, motion_action::Target, motion_action::Outside,
                   motion_action::Material, motion_action::ReducedMotion, motion_action::Gesture,
                   motion_action::CancelGesture, motion_action::CloseFeedback> {
  using variant::variant;
};

inline auto json_form(json::Tag<MotionAction>) {
  using namespace motion_action;
  return json::tagged<MotionAction>(
             "Action", "type", json::variant<Ready>("ready", "Ready"), json::variant<Toggle>("toggle", "Toggle"),
             json::variant<Target>("target", "Target", json::member("expanded", &Target::expanded),
                                   json::member("edge", &Target::edge)),
             json::variant<Outside>("outside", "Outside", json::member("transition", &Outside::transition)),
             json::variant<Material>("material", "Material", json::member("material", &Material::material)),
             json::variant<ReducedMotion>("reducedMotion", "ReducedMotion",
                                          json::member("enabled", &ReducedMotion::enabled)),
             json::variant<Gesture>("gesture", "Gesture", json::member("kind", &Gesture::kind)),
             json::variant<CancelGesture>("cancelGesture", "CancelGesture"),
             json::variant<CloseFeedback>("closeFeedback", "CloseFeedback",
                                          json::member("hovered", &CloseFeedback::hovered),
                                          json::member("pressed", &CloseFeedback::pressed),
                                          json::member("focused", &CloseFeedback::focused).or_default(false)))
      .lenient();
}

namespace window_change {
// Expanded size in device-independent pixels.
struct Size {
  double width = 0.0;
  double height = 0.0;
};
// Dock at an edge of the monitor with this identifier; side position in percent.
struct Dock {
  std::string monitor;
  json::Edge edge = json::Edge::top;
  double side_position = 0.0;
};
}  // namespace window_change

// The argument `change` of `window_configure`. Strict: a key it does not know is refused.
struct WindowChange : std::variant<window_change::Size, window_change::Dock> {
  using variant::variant;
};

inline auto json_form(json::Tag<WindowChange>) {
  using namespace window_change;
  return json::tagged<WindowChange>(
      "WindowChange", "type",
      json::variant<Size>("size", "Size", json::member("width", &Size::width), json::member("height", &Size::height)),
      json::variant<Dock>("dock", "Dock", json::member("monitor", &Dock::monitor), json::member("edge", &Dock::edge),
                          json::member("sidePosition", &Dock::side_position)));
}

// Parsed values (no position in the texts).
tl::expected<MotionAction, std::string> read_motion_action_value(const json::Value& value);
tl::expected<WindowChange, std::string> read_window_change_value(const json::Value& value);
// The arguments `action` of `motion_action` and `change` of `window_configure`; failures are
// the command's argument error.
tl::expected<MotionAction, std::string> read_motion_action_argument(const json::Arguments& args);
tl::expected<WindowChange, std::string> read_window_change_argument(const json::Arguments& args);

// --- reports ------------------------------------------------------------------------------------

// Result of `lifecycle_status` and payload of "lifecycle-state".
struct LifecycleStatus {
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> session;  // the open hide session, numbered from 1
  std::string phase = "normal";          // "normal", "hidden" or "temporary"
  std::string hotkey = "Ctrl+Alt+F9";
  std::string retention = "active";  // "active", "waiting-save", "suspending", "suspended", "unavailable"
  std::uint64_t hide_token = 0;
};

inline auto json_form(json::Tag<LifecycleStatus>) {
  return json::record<LifecycleStatus>(
      "LifecycleStatus", json::member("revision", &LifecycleStatus::revision),
      json::member("session", &LifecycleStatus::session), json::member("phase", &LifecycleStatus::phase),
      json::member("hotkey", &LifecycleStatus::hotkey), json::member("retention", &LifecycleStatus::retention),
      json::member("hideToken", &LifecycleStatus::hide_token));
}

// Lengths in device-independent pixels.
struct GeometryRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

inline auto json_form(json::Tag<GeometryRect>) {
  return json::record<GeometryRect>("GeometryRect", json::member("x", &GeometryRect::x),
                                    json::member("y", &GeometryRect::y), json::member("width", &GeometryRect::width),
                                    json::member("height", &GeometryRect::height));
}

// One corner of an outline, written as the pair [x, y].
struct GeometryPoint {
  double x = 0.0;
  double y = 0.0;
};

// Outlines are arrays of points, each point a two-number array. Written only.
struct ContoursCodec {
  static void write(std::string& out, const std::vector<std::vector<GeometryPoint>>& contours);
};

// The island's shape.
struct IslandGeometry {
  json::Edge edge = json::Edge::top;
  bool expanded = false;
  double width = 0.0;
  double height = 0.0;
  GeometryRect body;
  std::optional<GeometryRect> pager;
  std::optional<GeometryRect> close;
  double control_opacity = 1.0;
  std::vector<std::vector<GeometryPoint>> contours;
};

inline auto json_form(json::Tag<IslandGeometry>) {
  return json::record<IslandGeometry>(
      "IslandGeometry", json::member("edge", &IslandGeometry::edge),
      json::member("expanded", &IslandGeometry::expanded), json::member("width", &IslandGeometry::width),
      json::member("height", &IslandGeometry::height), json::member("body", &IslandGeometry::body),
      json::member("pager", &IslandGeometry::pager), json::member("close", &IslandGeometry::close),
      json::member("controlOpacity", &IslandGeometry::control_opacity),
      json::member("contours", &IslandGeometry::contours).as<ContoursCodec>());
}

// The motion state that produced a layout.
struct MotionFrame {
  std::uint64_t transition_id = 0;
  std::uint64_t frame = 0;
  bool active = false;
  bool floating = false;
  bool gesture = false;
  std::optional<json::Edge> snap_edge;
  double openness = 0.0;
  double velocity = 0.0;
  double content_width = 0.0;
  double content_height = 0.0;
  json::MaterialKind material = json::MaterialKind::black;
  json::MaterialKind requested_material = json::MaterialKind::black;
  std::optional<std::string> fallback;  // why `material` differs from `requested_material`
  json::Theme theme = json::Theme::light;
  double opacity = 1.0;
  double native_ms = 0.0;
  double bounds_ms = 0.0;
  double region_shadow_ms = 0.0;
  bool resized = false;
  WindowMemory memory;
};

inline auto json_form(json::Tag<MotionFrame>) {
  return json::record<MotionFrame>(
      "MotionFrame", json::member("transitionId", &MotionFrame::transition_id),
      json::member("frame", &MotionFrame::frame), json::member("active", &MotionFrame::active),
      json::member("floating", &MotionFrame::floating), json::member("gesture", &MotionFrame::gesture),
      json::member("snapEdge", &MotionFrame::snap_edge), json::member("openness", &MotionFrame::openness),
      json::member("velocity", &MotionFrame::velocity), json::member("contentWidth", &MotionFrame::content_width),
      json::member("contentHeight", &MotionFrame::content_height), json::member("material", &MotionFrame::material),
      json::member("requestedMaterial", &MotionFrame::requested_material),
      json::member("fallback", &MotionFrame::fallback), json::member("theme", &MotionFrame::theme),
      json::member("opacity", &MotionFrame::opacity), json::member("nativeMs", &MotionFrame::native_ms),
      json::member("boundsMs", &MotionFrame::bounds_ms),
      json::member("regionShadowMs", &MotionFrame::region_shadow_ms),
      json::member("resized", &MotionFrame::resized), json::member("memory", &MotionFrame::memory));
}

// Result of `island_layout` and `configure_island`; payload of "island-layout".
struct IslandLayout {
  std::int64_t hwnd = 0;  // the native handle's bits as a signed number
  IslandGeometry geometry;
  double scale = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint64_t monitor = 0;  // index into `monitors`
  std::vector<std::string> monitors;
  std::uint64_t generation = 0;
  std::optional<MotionFrame> motion;  // the key is left out when none
};

inline auto json_form(json::Tag<IslandLayout>) {
  return json::record<IslandLayout>(
      "IslandLayout", json::member("hwnd", &IslandLayout::hwnd), json::member("geometry", &IslandLayout::geometry),
      json::member("scale", &IslandLayout::scale), json::member("x", &IslandLayout::x),
      json::member("y", &IslandLayout::y), json::member("monitor", &IslandLayout::monitor),
      json::member("monitors", &IslandLayout::monitors), json::member("generation", &IslandLayout::generation),
      json::member("motion", &IslandLayout::motion).omit_when_absent());
}

// Result of `window_controls` and `window_configure`.
struct WindowControls {
  WindowMemory memory;
  std::vector<std::string> monitors;  // identifiers, one of which a dock change names
  double side_position = 0.0;
  double max_width = 0.0;
  double max_height = 0.0;
};

inline auto json_form(json::Tag<WindowControls>) {
  return json::record<WindowControls>(
      "WindowControls", json::member("memory", &WindowControls::memory),
      json::member("monitors", &WindowControls::monitors),
      json::member("sidePosition", &WindowControls::side_position),
      json::member("maxWidth", &WindowControls::max_width), json::member("maxHeight", &WindowControls::max_height));
}

// Appending writers; the same text serves as a command result and as an event payload.
void write_lifecycle_status(std::string& out, const LifecycleStatus& status);
void write_island_layout(std::string& out, const IslandLayout& layout);
void write_window_controls(std::string& out, const WindowControls& controls);

}  // namespace quillet
