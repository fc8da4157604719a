// Readers of the island's command arguments and writers of its reports.
#include "records/island.hpp"

#include "json/write.hpp"

namespace quillet {

// Reads a bare value, so a failure is only the reader's own text, such as "invalid type: integer
// `5`, expected internally tagged enum Action", with no command or key named.
tl::expected<MotionAction, std::string> read_motion_action_value(const json::Value& value) {
  return json::read_value<MotionAction>(value);
}

tl::expected<WindowChange, std::string> read_window_change_value(const json::Value& value) {
  return json::read_value<WindowChange>(value);
}

// Goes through the call's arguments instead, so a failure also names the key and the command, and
// an absent `action` fails too.
tl::expected<MotionAction, std::string> read_motion_action_argument(const json::Arguments& args) {
  return args.get<MotionAction>("action");
}

tl::expected<WindowChange, std::string> read_window_change_argument(const json::Arguments& args) {
  return args.get<WindowChange>("change");
}

// Points are written as bare `[x,y]` pairs, not objects. A comma goes before every element except
// the first, so an empty list or an empty contour gives `[]`.
void ContoursCodec::write(std::string& out, const std::vector<std::vector<GeometryPoint>>& contours) {
  out.push_back('[');
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    const auto& contour = contours[i];
    for (std::size_t j = 0; j < contour.size(); ++j) {
      if (j) out.push_back(',');
      out.push_back('[');
      // A NaN or infinite coordinate comes out as `null`, so the pair keeps its two places.
      json::write_double(out, contour[j].x);
      out.push_back(',');
      json::write_double(out, contour[j].y);
      out.push_back(']');
    }
    out.push_back(']');
  }
  out.push_back(']');
}

void write_lifecycle_status(std::string& out, const LifecycleStatus& status) { json::write(out, status); }

void write_island_layout(std::string& out, const IslandLayout& layout) { json::write(out, layout); }

void write_window_controls(std::string& out, const WindowControls& controls) { json::write(out, controls); }

}  // namespace quillet
