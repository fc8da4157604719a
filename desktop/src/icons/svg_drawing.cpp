// The own SVG renderer: the sanitized tree walked with its presentation attributes inherited,
// each shape flattened in user space, filled and stroked through the rasteriser, and painted
// into premultiplied layers (group opacity and nested viewports composite through a layer).
#include "icons/svg_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <optional>

#include "base/try.hpp"
#include "icons/still_icon.hpp"
#include "svg_document.hpp"
#include "svg_paint.hpp"
#include "svg_path.hpp"
#include "svg_raster.hpp"
#include "svg_stroke.hpp"

namespace quillet::icons::svg {
namespace {

// Curves are flattened within this distance on the canvas, as cairo's default tolerance.
constexpr double kTolerance = 0.1;
// Bounds on the work of one drawing, far above any real icon: points after flattening, stroke
// pieces, and edge rows through the rasteriser.
constexpr std::size_t kMaxPoints = 4'000'000;
constexpr std::size_t kMaxPieces = 1'000'000;
constexpr std::size_t kMaxEdgeRows = 8'000'000;
// em and ex in px, for librsvg's default font size.
constexpr double kFontSize = 12;

// The size that percentages are resolved against while the content of one svg element is drawn:
// the element's own width and height, or the size of its view box when it has a usable one.
struct Viewport {
  double width = 100;
  double height = 100;
};

// Chooses the reference of a percentage: the viewport's width, its height, or, for lengths with no
// direction such as a radius or a stroke width, its normalised diagonal.
enum class Axis : unsigned char { x, y, other };

// Absolute units go through 96 px to the inch, so 72pt and 2.54cm both give 96. The viewport and
// axis matter for percentages alone. In a 30 × 40 viewport, 10% is 3 along x, 4 along y, and
// sqrt((900 + 1600) / 2) / 10, about 3.54, for other lengths.
double to_user(const Length& length, const Viewport& viewport, Axis axis) {
  switch (length.unit) {
    case Unit::none:
    case Unit::px: return length.value;
    case Unit::in: return length.value * 96;
    case Unit::cm: return length.value * 96 / 2.54;
    case Unit::mm: return length.value * 96 / 25.4;
    case Unit::pt: return length.value * 96 / 72;
    case Unit::pc: return length.value * 16;
    case Unit::em: return length.value * kFontSize;
    case Unit::ex: return length.value * kFontSize / 2;
    case Unit::percent: {
      const double reference = axis == Axis::x   ? viewport.width
                               : axis == Axis::y ? viewport.height
                                                 : std::sqrt((viewport.width * viewport.width +
                                                              viewport.height * viewport.height) / 2);
      return length.value / 100 * reference;
    }
  }
  // Reached when the unit holds no listed enumerator; the switch has no default, so a compiler can
  // warn when a new unit is not handled.
  return 0;
}

// A missing attribute and one that does not parse both give nullopt, so callers supply a single
// default for the two cases.
std::optional<double> length_of(const Node& node, std::string_view name, const Viewport& viewport, Axis axis) {
  const std::string* value = node.attribute(name);
  if (value == nullptr) return std::nullopt;
  const auto length = parse_length(*value);
  if (!length) return std::nullopt;
  return to_user(*length, viewport, axis);
}

// A number or a percentage, clamped to 0..1.
std::optional<double> unit_interval(std::string_view text) {
  const auto length = parse_length(text);
  // A length unit has no meaning here, so "2px" is refused, while "50%" gives 0.5 and "1.5" is
  // clamped to 1.
  if (!length || (length->unit != Unit::none && length->unit != Unit::percent)) return std::nullopt;
  return std::clamp(length->unit == Unit::percent ? length->value / 100 : length->value, 0.0, 1.0);
}

// What a node passes down to its children. It is copied at every level, so changes made by one
// element do not reach its siblings. Opacity and display are absent because they do not inherit:
// they act once, on the element that carries them and its whole subtree.
struct Style {
  Paint fill{Paint::Kind::color, Color{0, 0, 0, 1}, {}};
  Paint stroke;
  double fill_opacity = 1;
  double stroke_opacity = 1;
  FillRule fill_rule = FillRule::nonzero;
  // Widths, dashes and the dash offset stay as lengths with units, since a percentage depends on
  // the viewport of the shape that finally uses them, which a nested svg may change on the way
  // down.
  Length stroke_width{1, Unit::none};
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  double miter_limit = 4;
  std::vector<Length> dashes;
  Length dash_offset;
  Color color;
  bool visible = true;
  bool antialias = true;
};

// The inherited presentation attributes of `node` over those of its parent; a value that does
// not parse (or "inherit") leaves the inherited one.
void inherit(const Node& node, Style& style) {
  for (const auto& [name, raw] : node.attributes) {
    const std::string_view value = trim(raw);
    if (value == "inherit") continue;
    if (name == "fill" || name == "stroke") {
      // The paint is stored as parsed, with currentColor kept as its own kind and resolved in
      // fill_mask. The order of the color and fill attributes on an element therefore makes no
      // difference, and an inherited currentColor takes the color of the shape being painted.
      if (auto paint = parse_paint(value)) (name == "fill" ? style.fill : style.stroke) = std::move(*paint);
    } else if (name == "fill-opacity" || name == "stroke-opacity") {
      if (auto v = unit_interval(value)) (name == "fill-opacity" ? style.fill_opacity : style.stroke_opacity) = *v;
    } else if (name == "fill-rule") {
      if (value == "nonzero") style.fill_rule = FillRule::nonzero;
      else if (value == "evenodd") style.fill_rule = FillRule::evenodd;
    } else if (name == "stroke-width") {
      // A negative width is treated like one that does not parse. Zero is accepted and turns the
      // stroke off, because draw_shape requires a width above zero.
      if (auto length = parse_length(value); length && length->value >= 0) style.stroke_width = *length;
    } else if (name == "stroke-linecap") {
      if (value == "butt") style.cap = LineCap::butt;
      else if (value == "round") style.cap = LineCap::round;
      else if (value == "square") style.cap = LineCap::square;
    } else if (name == "stroke-linejoin") {
      // The miter-clip and arcs joins are drawn as plain miters.
      if (value == "miter" || value == "miter-clip" || value == "arcs") style.join = LineJoin::miter;
      else if (value == "round") style.join = LineJoin::round;
      else if (value == "bevel") style.join = LineJoin::bevel;
    } else if (name == "stroke-miterlimit") {
      if (auto v = parse_number(value); v && *v >= 1) style.miter_limit = *v;
    } else if (name == "stroke-dasharray") {
      if (value == "none") {
        style.dashes.clear();
        continue;
      }
      Lexer lexer(value);
      // The list is built aside and moved into the style after the whole value has been read, so
      // "4 2 x" leaves the inherited dashes untouched instead of a half-read list. An empty value
      // gives an empty list, which is a solid line.
      std::vector<Length> dashes;
      bool ok = true;
      while (!lexer.at_end()) {
        const auto length = lexer.length();
        if (!length || length->value < 0) {
          ok = false;
          break;
        }
        dashes.push_back(*length);
        lexer.skip_separator();
      }
      if (ok) style.dashes = std::move(dashes);
    } else if (name == "stroke-dashoffset") {
      if (auto length = parse_length(value)) style.dash_offset = *length;
    } else if (name == "color") {
      // The inherited color is passed along as the current one, so it must still be in the style
      // when the new value is parsed.
      if (auto color = parse_color(value, style.color)) style.color = *color;
    } else if (name == "visibility") {
      if (value == "visible") style.visible = true;
      else if (value == "hidden" || value == "collapse") style.visible = false;
    } else if (name == "shape-rendering") {
      if (value == "crispEdges" || value == "optimizeSpeed") style.antialias = false;
      else if (value == "auto" || value == "geometricPrecision") style.antialias = true;
    }
  }
}

// Opacity is read apart from the inherited style: if children inherited it, a group at 0.5 holding
// a shape would fade that shape twice, to 0.25.
double opacity_of(const Node& node) {
  const std::string* value = node.attribute("opacity");
  if (value == nullptr) return 1;
  return unit_interval(*value).value_or(1);
}

// Unlike visibility, display="none" removes the whole subtree. A hidden group is still walked,
// since a child may set visibility back to visible.
bool displayed(const Node& node) {
  const std::string* value = node.attribute("display");
  return value == nullptr || trim(*value) != "none";
}

// The map of a view box onto the viewport of `width` × `height` at the origin.
Matrix view_box_transform(const std::vector<double>& box, std::string_view aspect, double width, double height) {
  Lexer lexer(aspect);
  lexer.skip_spaces();
  // The align word comes first, after an optional "defer", then "meet" or "slice". Anything other
  // than "slice" counts as meet, and an empty text ends up as a centred meet.
  std::string_view align = lexer.word();
  if (align == "defer") {
    lexer.skip_spaces();
    align = lexer.word();
  }
  lexer.skip_spaces();
  const bool slice = lexer.word() == "slice";
  // The box must have a positive width and height, as view_box_of makes sure; otherwise these
  // divisions yield infinities or NaN.
  double sx = width / box[2];
  double sy = height / box[3];
  if (align == "none") return Matrix::scale(sx, sy) * Matrix::translate(-box[0], -box[1]);
  // A usable value has the shape xMidYMid: "x" at 0, "Y" at 4, with three letters after each.
  // Others fall back to centring on both axes.
  if (align.size() != 8 || align.substr(0, 1) != "x" || align.substr(4, 1) != "Y") align = "xMidYMid";
  // Meet takes the smaller scale so the whole box fits, slice the larger so the viewport is
  // covered. For a 24 × 12 box in 48 × 48 the scales are 2 and 4: meet uses 2 and shifts down by
  // (48 - 24) / 2 = 12, slice uses 4 and shifts left by 24.
  const double s = slice ? std::max(sx, sy) : std::min(sx, sy);
  auto place = [](std::string_view where, double room, double used) {
    return where == "Min" ? 0.0 : where == "Max" ? room - used : (room - used) / 2;
  };
  const double tx = place(align.substr(1, 3), width, box[2] * s);
  const double ty = place(align.substr(5, 3), height, box[3] * s);
  // Read from right to left: the box's corner moves to the origin, is scaled, then is placed in
  // the viewport.
  return Matrix::translate(tx, ty) * Matrix::scale(s, s) * Matrix::translate(-box[0], -box[1]);
}

std::optional<std::vector<double>> view_box_of(const Node& node) {
  const std::string* value = node.attribute("viewBox");
  if (value == nullptr) return std::nullopt;
  auto box = parse_number_list(*value);
  // Written as !(x > 0) so that NaN is refused along with zero and negative sizes. A refused box
  // counts as absent, and the element is drawn without one.
  if (!box || box->size() != 4 || !((*box)[2] > 0) || !((*box)[3] > 0)) return std::nullopt;
  return box;
}

// `ctm` followed by the node's transform attribute `name`; one that does not parse is ignored.
Matrix with_transform(const Node& node, std::string_view name, Matrix ctm) {
  if (const std::string* transform = node.attribute(name)) {
    if (auto matrix = parse_transform(*transform)) ctm = ctm * *matrix;
  }
  return ctm;
}

// Points into the parsed tree, so the root must outlive the renderer and its nodes must not be
// moved or changed meanwhile.
struct GradientEntry {
  const Node* node;
  Color color;  // the inherited `color` where the gradient stands, for currentColor in its stops
};

// Walks the whole tree, defs included, before anything is drawn, so a shape can refer to a
// gradient that stands later in the document. The color is passed by value and so follows the
// nesting.
void index_gradients(const Node& node, Color color, std::map<std::string, GradientEntry, std::less<>>& out) {
  if (const std::string* value = node.attribute("color")) {
    if (auto parsed = parse_color(*value, color)) color = *parsed;
  }
  if (node.name == "linearGradient" || node.name == "radialGradient") {
    // emplace keeps the entry already there, so with duplicate ids the first gradient in document
    // order wins.
    if (const std::string* id = node.attribute("id")) out.emplace(*id, GradientEntry{&node, color});
  }
  for (const Node& child : node.children) index_gradients(child, color, out);
}

// The box of a shape's flattened outline in user space, without its stroke. Gradients in bounding
// box units are stretched over it, for the stroke as well as the fill.
struct Bounds {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class Renderer {
 public:
  Renderer(int width, int height, const Node& root)
      : width_(width), height_(height), raster_(width, height),
        mask_(static_cast<std::size_t>(width) * height, 0.0f) {
    // This bottom layer is the canvas. It stays in layers_ for the renderer's lifetime because
    // every later push is matched by a pop.
    push_layer();
    index_gradients(root, Color{}, gradients_);
  }

  // True once any work budget ran out. What has been painted by then is incomplete, so the caller
  // has to check this before using the canvas.
  bool exhausted() const { return exhausted_; }
  const std::vector<float>& canvas() const { return layers_.front().pixels; }

  // A viewport element: the root, or a nested svg at x, y of width × height.
  void draw_viewport(const Node& node, const Matrix& parent_ctm, const Style& parent, double x, double y,
                     double width, double height, bool clip) {
    // A zero, negative or NaN size draws nothing, which also keeps the view box scale from
    // collapsing to zero.
    if (!displayed(node) || !(width > 0) || !(height > 0)) return;
    // A transform on an svg element applies in its parent's space, before the viewport.
    const Matrix ctm = with_transform(node, "transform", parent_ctm);
    Style style = parent;
    inherit(node, style);
    const double opacity = opacity_of(node);
    Viewport inner{width, height};
    Matrix matrix = ctm * Matrix::translate(x, y);
    if (const auto box = view_box_of(node)) {
      const std::string* aspect = node.attribute("preserveAspectRatio");
      matrix = matrix * view_box_transform(*box, aspect == nullptr ? "" : *aspect, width, height);
      // Percentages inside the element now refer to the view box, because its units are the user
      // units that the children are drawn in.
      inner = {(*box)[2], (*box)[3]};
    }
    // Without a clip or opacity the children paint straight into the current layer, which saves a
    // composite over the canvas.
    const bool layered = clip || opacity < 1;
    if (layered) push_layer();
    for (const Node& child : node.children) draw_node(child, matrix, style, inner);
    if (!layered) return;
    if (clip) {
      // The clip is rendered after the children because they use the same rasteriser and mask. The
      // rectangle goes through ctm, not matrix: x, y, width and height are in the parent's units,
      // before the view box scale.
      raster_.clear();
      add_path(make_rect(x, y, width, height), ctm, kTolerance);
      Rasterizer::Extent extent;
      if (!raster_.render(FillRule::nonzero, style.antialias, mask_, extent, work_)) exhausted_ = true;
      pop_layer(opacity, &mask_, extent);
      // The mask must stay filled until pop_layer has read it, and must be zeroed before the next
      // shape uses it.
      clear_mask(extent);
    } else {
      pop_layer(opacity, nullptr, whole());
    }
  }

 private:
  static Path make_rect(double x, double y, double w, double h) {
    Path path;
    add_rect(path, x, y, w, h, 0, 0);
    return path;
  }

  // Used where there is no clip to narrow the area; pop_layer still cuts it down to what was
  // painted.
  Rasterizer::Extent whole() const { return {0, height_, 0, width_}; }

  // An empty extent is skipped rather than merged, since its coordinates would otherwise stretch
  // the result towards them.
  static Rasterizer::Extent joined(const Rasterizer::Extent& a, const Rasterizer::Extent& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.top, b.top), std::max(a.bottom, b.bottom), std::min(a.left, b.left), std::max(a.right, b.right)};
  }

  // Layers that were composited keep their memory, cleared, for the next group.
  void push_layer() {
    // A spare layer is already zeroed and has an empty painted extent, as pop_layer leaves it, so
    // it can be used without another allocation or fill.
    if (!spare_.empty()) {
      layers_.push_back(std::move(spare_.back()));
      spare_.pop_back();
      return;
    }
    layers_.push_back(Layer{std::vector<float>(static_cast<std::size_t>(width_) * height_ * 4, 0.0f), {}});
  }

  // The top layer composited onto the one below it, scaled by opacity and a mask over `extent`.
  void pop_layer(double opacity, const std::vector<float>* mask, const Rasterizer::Extent& extent) {
    // The layer is taken off first so that layers_.back() is the one below. At least two layers
    // must be present, which holds as long as pops match pushes above the canvas.
    Layer layer = std::move(layers_.back());
    layers_.pop_back();
    const Rasterizer::Extent& painted = layer.painted;
    // Pixels outside the painted extent are clear and would not change the layer below, so the
    // work is limited to where both extents overlap.
    const Rasterizer::Extent area{std::max(extent.top, painted.top), std::min(extent.bottom, painted.bottom),
                                  std::max(extent.left, painted.left), std::min(extent.right, painted.right)};
    if (!area.empty()) {
      composite(layer.pixels, layers_.back().pixels, opacity, mask, area);
      layers_.back().painted = joined(layers_.back().painted, area);
    }
    // Clears the full painted extent, not just the composited area, because paint outside the clip
    // would otherwise show up in the next group that gets this buffer. It has to run before
    // painted is reset, as the loop reads it by reference.
    for (int y = painted.top; y < painted.bottom; ++y) {
      float* row = layer.pixels.data() + static_cast<std::size_t>(y) * width_ * 4;
      std::fill(row + std::size_t{4} * painted.left, row + std::size_t{4} * painted.right, 0.0f);
    }
    layer.painted = {};
    spare_.push_back(std::move(layer));
  }

  void composite(const std::vector<float>& layer, std::vector<float>& below, double opacity,
                 const std::vector<float>* mask, const Rasterizer::Extent& extent) {
    const auto k = static_cast<float>(opacity);
    for (int y = extent.top; y < extent.bottom; ++y) {
      for (int x = extent.left; x < extent.right; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * width_ + x;
        const float m = mask == nullptr ? k : k * (*mask)[at];
        if (m <= 0) continue;
        const float* s = &layer[at * 4];
        float* d = &below[at * 4];
        const float keep = 1 - s[3] * m;
        // Source-over on premultiplied values, where colour and alpha share one formula. Opaque
        // red at opacity 0.5 over opaque blue has keep = 0.5 and gives (0.5, 0, 0.5, 1).
        for (int c = 0; c < 4; ++c) d[c] = s[c] * m + d[c] * keep;
      }
    }
  }

  void clear_mask(const Rasterizer::Extent& extent) {
    if (extent.empty()) return;
    for (int y = extent.top; y < extent.bottom; ++y) {
      float* row = mask_.data() + static_cast<std::size_t>(y) * width_;
      std::fill(row + extent.left, row + extent.right, 0.0f);
    }
  }

  // The path flattened and added to the rasteriser in canvas pixels.
  void add_path(const Path& path, const Matrix& ctm, double tolerance) {
    std::vector<Polyline> lines;
    if (!flatten(path, ctm, tolerance, lines, points_)) {
      exhausted_ = true;
      return;
    }
    for (const Polyline& line : lines) raster_.add_polygon(line.points);
  }

  void draw_node(const Node& node, const Matrix& parent_ctm, const Style& parent, const Viewport& viewport) {
    // Once a budget is spent the result is refused anyway, so the remaining nodes are skipped.
    if (exhausted_) return;
    const std::string_view name = node.name;
    if (name == "defs" || name == "linearGradient" || name == "radialGradient" || name == "stop" ||
        name == "title" || name == "desc" || !displayed(node)) {
      return;
    }
    // Handled before the transform and style are worked out below, because draw_viewport applies
    // both itself; doing it here too would apply the transform twice.
    if (name == "svg") {
      const double x = length_of(node, "x", viewport, Axis::x).value_or(0);
      const double y = length_of(node, "y", viewport, Axis::y).value_or(0);
      // A nested svg with no usable width or height fills the surrounding viewport on that axis.
      const Length full{100, Unit::percent};
      const double width = length_of(node, "width", viewport, Axis::x).value_or(to_user(full, viewport, Axis::x));
      const double height =
          length_of(node, "height", viewport, Axis::y).value_or(to_user(full, viewport, Axis::y));
      draw_viewport(node, parent_ctm, parent, x, y, width, height, true);
      return;
    }
    const Matrix ctm = with_transform(node, "transform", parent_ctm);
    Style style = parent;
    inherit(node, style);
    const double opacity = opacity_of(node);
    if (name == "g") {
      // The children are painted at full strength into a layer that is faded once, so where they
      // overlap the lower one does not show through the upper.
      if (opacity < 1) push_layer();
      for (const Node& child : node.children) draw_node(child, ctm, style, viewport);
      if (opacity < 1) pop_layer(opacity, nullptr, whole());
      return;
    }
    // Element names that shape_path does not know also come here; they yield an empty path and
    // draw nothing.
    draw_shape(node, ctm, style, opacity, viewport);
  }

  Path shape_path(const Node& node, const Viewport& viewport) {
    Path path;
    const std::string_view name = node.name;
    auto len = [&](std::string_view attribute, Axis axis) { return length_of(node, attribute, viewport, axis); };
    if (name == "path") {
      if (const std::string* d = node.attribute("d")) path = parse_path_data(*d);
    } else if (name == "rect") {
      const double w = len("width", Axis::x).value_or(0);
      const double h = len("height", Axis::y).value_or(0);
      if (!(w > 0) || !(h > 0)) return path;
      auto rx = len("rx", Axis::x);
      auto ry = len("ry", Axis::y);
      // A negative radius counts as missing, and a missing one takes the value of the other. Each
      // is then limited to half its side: in a 10 × 4 rectangle, rx="3" alone gives rx 3 and ry 2.
      if (rx && *rx < 0) rx.reset();
      if (ry && *ry < 0) ry.reset();
      if (!rx) rx = ry;
      if (!ry) ry = rx;
      add_rect(path, len("x", Axis::x).value_or(0), len("y", Axis::y).value_or(0), w, h,
               std::min(rx.value_or(0), w / 2), std::min(ry.value_or(0), h / 2));
    } else if (name == "circle") {
      const double r = len("r", Axis::other).value_or(0);
      if (r > 0) add_ellipse(path, len("cx", Axis::x).value_or(0), len("cy", Axis::y).value_or(0), r, r);
    } else if (name == "ellipse") {
      auto rx = len("rx", Axis::x);
      auto ry = len("ry", Axis::y);
      // One radius alone makes a circle. With neither, or with a value that is not above zero,
      // nothing is drawn.
      if (!rx) rx = ry;
      if (!ry) ry = rx;
      if (rx && ry && *rx > 0 && *ry > 0) {
        add_ellipse(path, len("cx", Axis::x).value_or(0), len("cy", Axis::y).value_or(0), *rx, *ry);
      }
    } else if (name == "line") {
      path.push_back({Segment::Kind::move, {}, {}, {len("x1", Axis::x).value_or(0), len("y1", Axis::y).value_or(0)}});
      path.push_back({Segment::Kind::line, {}, {}, {len("x2", Axis::x).value_or(0), len("y2", Axis::y).value_or(0)}});
    } else if (name == "polyline" || name == "polygon") {
      const std::string* points = node.attribute("points");
      if (points == nullptr) return path;
      // A list that does not parse whole, or an odd count, draws nothing (as librsvg).
      const auto numbers = parse_number_list(*points);
      // Four numbers are two points, the least that makes a segment.
      if (!numbers || numbers->size() % 2 != 0 || numbers->size() < 4) return path;
      for (std::size_t i = 0; i < numbers->size(); i += 2) {
        path.push_back({path.empty() ? Segment::Kind::move : Segment::Kind::line, {}, {}, {(*numbers)[i], (*numbers)[i + 1]}});
      }
      if (name == "polygon" && !path.empty()) path.push_back({Segment::Kind::close, {}, {}, path.front().to});
    }
    return path;
  }

  void draw_shape(const Node& node, const Matrix& ctm, const Style& style, double opacity, const Viewport& viewport) {
    if (!style.visible) return;
    const Path path = shape_path(node, viewport);
    if (path.empty()) return;
    const double scale = ctm.max_scale();
    // A matrix that collapses everything to a point or is not finite has no usable tolerance, as
    // the next line divides by this scale.
    if (!(scale > 0) || !std::isfinite(scale)) return;
    const double tolerance = kTolerance / scale;
    std::vector<Polyline> lines;
    // Flattening is done in user space, with the canvas tolerance divided by the scale, because
    // the gradient box and the stroke are defined there. The stroke outline is transformed
    // afterwards, so an uneven scale distorts it as SVG requires. At scale 10 the tolerance is
    // 0.01 user units.
    if (!flatten(path, Matrix{}, tolerance, lines, points_)) {
      exhausted_ = true;
      return;
    }
    Bounds bounds;
    bool first = true;
    for (const Polyline& line : lines) {
      for (const Point& p : line.points) {
        // One bad coordinate drops the whole shape, before it can reach the bounds, the stroker or
        // the rasteriser.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        // The first point starts the box; growing it from the default zeros would wrongly take in
        // the origin.
        if (first) bounds = {p.x, p.y, p.x, p.y};
        bounds = {std::min(bounds.x0, p.x), std::min(bounds.y0, p.y), std::max(bounds.x1, p.x),
                  std::max(bounds.y1, p.y)};
        first = false;
      }
    }
    // A layer is needed only when fill and stroke both paint, since they overlap and must fade as
    // one. With a single paint the opacity is multiplied into it: fill-opacity 0.5 under opacity
    // 0.5 paints at 0.25.
    const bool layered = opacity < 1 && style.fill.kind != Paint::Kind::none && style.stroke.kind != Paint::Kind::none;
    if (layered) push_layer();
    const double alone = layered ? 1 : opacity;
    if (style.fill.kind != Paint::Kind::none) {
      raster_.clear();
      std::vector<Point> device;
      for (const Polyline& line : lines) {
        device.clear();
        for (const Point& p : line.points) device.push_back(ctm.apply(p));
        raster_.add_polygon(device);
      }
      fill_mask(style.fill_rule, style, style.fill, style.fill_opacity * alone, bounds, ctm, viewport);
    }
    const double width = to_user(style.stroke_width, viewport, Axis::other);
    if (style.stroke.kind != Paint::Kind::none && width > 0) {
      StrokeStyle stroke;
      stroke.width = width;
      stroke.cap = style.cap;
      stroke.join = style.join;
      stroke.miter_limit = style.miter_limit;
      double period = 0;
      for (const Length& dash : style.dashes) {
        stroke.dashes.push_back(to_user(dash, viewport, Axis::other));
        period += stroke.dashes.back();
      }
      // An odd list is repeated so that dashes and gaps alternate properly: 5 3 2 becomes 5 3 2 5
      // 3 2.
      if (stroke.dashes.size() % 2 == 1) {
        stroke.dashes.insert(stroke.dashes.end(), stroke.dashes.begin(), stroke.dashes.end());
      }
      // A list that sums to zero or is not finite gives a solid stroke, as a pattern that makes no
      // progress cannot be laid along a line. The period is the sum before any doubling, which
      // does not affect this test.
      if (!(period > 0) || !std::isfinite(period)) stroke.dashes.clear();
      stroke.dash_offset = to_user(style.dash_offset, viewport, Axis::other);
      std::vector<std::vector<Point>> pieces;
      if (!stroke_polylines(lines, stroke, tolerance, pieces, pieces_)) {
        exhausted_ = true;
      } else {
        raster_.clear();
        for (std::vector<Point>& piece : pieces) {
          for (Point& p : piece) p = ctm.apply(p);
          raster_.add_polygon(piece);
        }
        // Nonzero whatever the shape's fill-rule, which applies to the fill alone; under even-odd,
        // overlapping pieces could cancel out and leave holes.
        fill_mask(FillRule::nonzero, style, style.stroke, style.stroke_opacity * alone, bounds, ctm, viewport);
      }
    }
    if (layered) pop_layer(opacity, nullptr, whole());
  }

  // Turns the polygons already in the rasteriser into coverage in mask_, then paints through it.
  // Callers must clear the rasteriser and add their polygons first.
  void fill_mask(FillRule rule, const Style& style, const Paint& paint, double opacity, const Bounds& bounds,
                 const Matrix& ctm, const Viewport& viewport) {
    Rasterizer::Extent extent;
    if (!raster_.render(rule, style.antialias, mask_, extent, work_)) {
      exhausted_ = true;
      return;
    }
    if (extent.empty()) return;
    if (paint.kind == Paint::Kind::color || paint.kind == Paint::Kind::current_color) {
      const Color c = paint.kind == Paint::Kind::color ? paint.color : style.color;
      const auto a = static_cast<float>(c.a * opacity);
      const std::array<float, 4> premultiplied{c.r * a, c.g * a, c.b * a, a};
      // The source hands out a pointer to a local, which is fine because paint_rows finishes
      // before this scope ends.
      paint_rows(extent, [&](int, int) { return &premultiplied; });
    } else if (paint.kind == Paint::Kind::gradient) {
      paint_gradient(paint.gradient, opacity, bounds, ctm, viewport, extent);
    }
    // Also runs when the gradient was missing or could not be drawn, so this shape's coverage is
    // not left in the shared mask.
    clear_mask(extent);
  }

  // Source gives the premultiplied colour of a canvas pixel, or null to leave that pixel as it is.
  // Being a template parameter, it can be inlined into the pixel loop.
  template <class Source>
  void paint_rows(const Rasterizer::Extent& extent, Source source) {
    // Paint must be recorded here: pop_layer composites and clears only the painted extent, so
    // unrecorded pixels would be lost from this group and leak into a later one.
    layers_.back().painted = joined(layers_.back().painted, extent);
    std::vector<float>& layer = layers_.back().pixels;
    for (int y = extent.top; y < extent.bottom; ++y) {
      for (int x = extent.left; x < extent.right; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * width_ + x;
        const float m = mask_[at];
        if (m <= 0) continue;
        const std::array<float, 4>* s = source(x, y);
        if (s == nullptr) continue;
        float* d = &layer[at * 4];
        const float keep = 1 - (*s)[3] * m;
        for (int c = 0; c < 4; ++c) d[c] = (*s)[c] * m + d[c] * keep;
      }
    }
  }

  void paint_gradient(const std::string& id, double opacity, const Bounds& bounds, const Matrix& ctm,
                      const Viewport& viewport, const Rasterizer::Extent& extent) {
    const auto found = gradients_.find(id);
    // A reference to an id that is not in the index paints nothing.
    if (found == gradients_.end()) return;
    const Node& node = *found->second.node;
    std::vector<GradientStop> stops;
    for (const Node& child : node.children) {
      if (child.name != "stop") continue;
      GradientStop stop;
      if (const std::string* offset = child.attribute("offset")) stop.offset = unit_interval(*offset).value_or(0);
      // Offsets may not go backwards, so stops at 0.5 and then 0.2 both end up at 0.5, which makes
      // a hard edge.
      if (!stops.empty()) stop.offset = std::max(stop.offset, stops.back().offset);
      Color current = found->second.color;
      if (const std::string* color = child.attribute("color")) current = parse_color(*color, current).value_or(current);
      stop.color = Color{0, 0, 0, 1};
      if (const std::string* color = child.attribute("stop-color")) {
        stop.color = parse_color(*color, current).value_or(stop.color);
      }
      if (const std::string* alpha = child.attribute("stop-opacity")) {
        stop.color.a *= static_cast<float>(unit_interval(*alpha).value_or(1));
      }
      stops.push_back(stop);
    }
    if (stops.empty()) return;
    // The opacity is built into the table, so paint_rows needs no further factor.
    const GradientTable table(stops, static_cast<float>(opacity));
    if (stops.size() == 1) {
      const std::array<float, 4>& solid = table.at(0, Spread::pad);
      paint_rows(extent, [&](int, int) { return &solid; });
      return;
    }
    const std::string* units = node.attribute("gradientUnits");
    const bool user_space = units != nullptr && trim(*units) == "userSpaceOnUse";
    Spread spread = Spread::pad;
    if (const std::string* method = node.attribute("spreadMethod")) {
      if (trim(*method) == "reflect") spread = Spread::reflect;
      else if (trim(*method) == "repeat") spread = Spread::repeat;
    }
    Matrix space = ctm;
    if (!user_space) {
      const double w = bounds.x1 - bounds.x0;
      const double h = bounds.y1 - bounds.y0;
      // With no width or no height, as for a horizontal line, the box cannot carry a gradient and
      // nothing is painted.
      if (!(w > 0) || !(h > 0)) return;
      // Maps the unit square onto the shape's box, so that 0 and 1 are its edges.
      space = space * Matrix{w, 0, 0, h, bounds.x0, bounds.y0};
    }
    // Added last, so gradientTransform acts in the gradient's own coordinates, before the box and
    // the shape's matrix.
    space = with_transform(node, "gradientTransform", space);
    // Painting goes from canvas pixels back to gradient coordinates, so a matrix that cannot be
    // inverted leaves nothing to paint.
    const auto inverse = space.inverse();
    if (!inverse) return;
    // Coordinates: fractions of the box, or user units of the viewport.
    auto coordinate = [&](std::string_view name, Axis axis, double fallback) {
      const std::string* value = node.attribute(name);
      const auto length = value == nullptr ? std::nullopt : parse_length(*value);
      if (!length) return fallback;
      // In box units "50%" and "0.5" mean the same. Any other unit is dropped and its bare number
      // taken.
      if (!user_space) return length->unit == Unit::percent ? length->value / 100 : length->value;
      return to_user(*length, viewport, axis);
    };
    auto fraction = [&](Axis axis, double f) {
      // Defaults are given as fractions and become percentages of the viewport in user space: x2
      // defaults to 1 in box units, but to 24 in a viewport 24 wide.
      return user_space ? to_user(Length{f * 100, Unit::percent}, viewport, axis) : f;
    };
    const std::array<float, 4>& last = table.at(1, Spread::pad);
    if (node.name == "linearGradient") {
      const double x1 = coordinate("x1", Axis::x, fraction(Axis::x, 0));
      const double y1 = coordinate("y1", Axis::y, fraction(Axis::y, 0));
      const double x2 = coordinate("x2", Axis::x, fraction(Axis::x, 1));
      const double y2 = coordinate("y2", Axis::y, fraction(Axis::y, 0));
      const double dx = x2 - x1;
      const double dy = y2 - y1;
      const double length2 = dx * dx + dy * dy;
      // When both ends coincide there is no direction to project on, so the last stop's colour
      // fills the shape.
      if (!(length2 > 0)) {
        paint_rows(extent, [&](int, int) { return &last; });
        return;
      }
      paint_rows(extent, [&](int x, int y) {
        const Point p = inverse->apply({x + 0.5, y + 0.5});
        // The pixel centre is projected onto the line from start to end, giving 0 at the start and
        // 1 at the end. From x1 = 0 to x2 = 10, a point at 2.5 gives 25 / 100 = 0.25. The spread
        // decides what happens outside 0..1.
        return &table.at(((p.x - x1) * dx + (p.y - y1) * dy) / length2, spread);
      });
      return;
    }
    const double cx = coordinate("cx", Axis::x, fraction(Axis::x, 0.5));
    const double cy = coordinate("cy", Axis::y, fraction(Axis::y, 0.5));
    const double r = coordinate("r", Axis::other, fraction(Axis::other, 0.5));
    const double fx = coordinate("fx", Axis::x, cx);
    const double fy = coordinate("fy", Axis::y, cy);
    const double fr = std::max(0.0, coordinate("fr", Axis::other, 0));
    if (!(r > 0)) {
      paint_rows(extent, [&](int, int) { return &last; });
      return;
    }
    // The two-circle gradient from (f, fr) at 0 to (c, r) at 1: the largest t whose circle
    // passes through the point with a radius not below zero.
    const double cdx = cx - fx;
    const double cdy = cy - fy;
    const double dr = r - fr;
    // The condition |p - t·cd| = fr + t·dr, squared, becomes a·t² - 2b·t + c = 0. With a shared
    // centre, fr = 0 and r = 0.5, a is -0.25; a point 0.25 away has b = 0 and c = 0.0625, so root
    // = 0.125 and the valid t is 0.5.
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    paint_rows(extent, [&](int x, int y) -> const std::array<float, 4>* {
      const Point p = inverse->apply({x + 0.5, y + 0.5});
      const double px = p.x - fx;
      const double py = p.y - fy;
      const double b = px * cdx + py * cdy + fr * dr;
      const double c = px * px + py * py - fr * fr;
      double t = 0;
      // With a near zero the equation is linear and the general formula would divide by almost
      // nothing. This happens when the start circle touches the end circle from inside, for
      // example a focus on the edge.
      if (std::fabs(a) < 1e-12) {
        if (b == 0) return nullptr;
        t = c / (2 * b);
        if (fr + t * dr < 0) return nullptr;
      } else {
        const double discriminant = b * b - a * c;
        // No circle of the family passes through this point, so it stays unpainted.
        if (discriminant < 0) return nullptr;
        const double root = std::sqrt(discriminant);
        const double t1 = (b + root) / a;
        const double t2 = (b - root) / a;
        // The sign of a decides which root is larger, so they are sorted before the larger valid
        // one is picked.
        const double high = std::max(t1, t2);
        const double low = std::min(t1, t2);
        if (fr + high * dr >= 0) t = high;
        else if (fr + low * dr >= 0) t = low;
        else return nullptr;
      }
      return &table.at(t, spread);
    });
  }

  int width_;
  int height_;
  Rasterizer raster_;
  // Coverage per pixel, shared by shapes and clips. Whoever renders into it zeroes it again over
  // the extent it received.
  std::vector<float> mask_;
  struct Layer {
    std::vector<float> pixels;  // premultiplied RGBA
    Rasterizer::Extent painted;  // what paint reached; the rest is clear
  };
  // A stack with the canvas at the bottom; painting goes to the top.
  std::vector<Layer> layers_;
  std::vector<Layer> spare_;
  std::map<std::string, GradientEntry, std::less<>> gradients_;
  // These three budgets last for the whole drawing and are not reset per shape, so many small
  // shapes are bounded just like one huge one.
  std::size_t points_ = kMaxPoints;
  std::size_t pieces_ = kMaxPieces;
  std::size_t work_ = kMaxEdgeRows;
  bool exhausted_ = false;
};

// Converting an out-of-range float to an integer is undefined, so both ends are cut off first. The
// negated test also sends NaN to 1, which occurs for a 0 × 0 drawing, where zero is multiplied by
// an infinite scale.
std::uint32_t canvas_side(float value) {
  if (!(value >= 1.0f)) return 1;
  if (value >= 4294967295.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(value);
}

// The drawing's size in user units: width and height when both are absolute lengths, else
// the view box, else 100 × 100.
void drawing_size(const Node& root, double& width, double& height) {
  const Viewport none{};
  auto absolute = [&](std::string_view name) -> std::optional<double> {
    const std::string* value = root.attribute(name);
    const auto length = value == nullptr ? std::nullopt : parse_length(*value);
    // Percentages have nothing to refer to at the root, so they count as missing. One missing side
    // discards both: width="32" alone with a 24 × 24 view box gives 24 × 24.
    if (!length || length->unit == Unit::percent || length->value < 0) return std::nullopt;
    return to_user(*length, none, Axis::other);
  };
  const auto w = absolute("width");
  const auto h = absolute("height");
  if (w && h) {
    width = *w;
    height = *h;
    return;
  }
  const auto box = view_box_of(root);
  width = box ? (*box)[2] : 100.0;
  height = box ? (*box)[3] : 100.0;
}

tl::expected<image::Image, std::string> straight_rgba(const std::vector<float>& canvas, std::uint32_t width,
                                                      std::uint32_t height) {
  auto out = image::allocate_image(width, height, image::ColorType::rgba8);
  if (!out) return base::fail(kRenderMemoryText);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* to = out->row(y);
    const float* from = canvas.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, to += 4, from += 4) {
      // Premultiplied bytes first, as a cairo surface holds them, then straight alpha.
      auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
      const std::uint32_t a = byte(from[3]);
      auto straight = [a](std::uint32_t c) {
        // Rounded division back to straight alpha, with a zero alpha giving 0 instead of a
        // division by zero. A premultiplied 64 at alpha 128 becomes (16320 + 64) / 128 = 128.
        return a == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      // A premultiplied colour cannot exceed its alpha, but float rounding may push it over, so it
      // is capped first.
      to[0] = straight(std::min(byte(from[0]), a));
      to[1] = straight(std::min(byte(from[1]), a));
      to[2] = straight(std::min(byte(from[2]), a));
      to[3] = static_cast<std::uint8_t>(a);
    }
  }
  return std::move(*out);
}

}  // namespace
}  // namespace quillet::icons::svg

namespace quillet::icons {

// Parses the drawing, settles its size, scales that so the longer side is about 256 pixels, and
// renders it. Failures come back as messages; running out of memory is caught and reported the
// same way.
tl::expected<image::Image, std::string> draw_svg_icon(const SanitizedSvg& drawing) {
  const auto root = svg::parse_document(drawing.document);
  if (!root || root->name != "svg") return base::fail(kSvgNotRenderableText);

  double width = 0;
  double height = 0;
  svg::drawing_size(*root, width, height);
  // The negated comparisons refuse NaN as well as sizes that are too large.
  if (!(width <= kMaxIconSide) || !(height <= kMaxIconSide) || !drawing.has_shape) return base::fail(kSvgSizeText);

  const float across = 256.0f / static_cast<float>(width);
  const float down = 256.0f / static_cast<float>(height);
  // The smaller scale fits both sides: 24 × 12 gives about 10.67 and a canvas of 256 × 128. A side
  // of zero has an infinite scale, so the other side decides.
  const float scale = std::isnan(across) ? down : std::isnan(down) ? across : std::min(across, down);
  // Rounded up so that a partly covered last column or row is kept: 3 × 2 scales to 256 × 170.67
  // and gets 171 rows.
  const std::uint32_t canvas_width = svg::canvas_side(std::ceil(static_cast<float>(width) * scale));
  const std::uint32_t canvas_height = svg::canvas_side(std::ceil(static_cast<float>(height) * scale));
  // Checked before the sides are cast to int and the layers are allocated.
  if (canvas_width > 32767 || canvas_height > 32767) return base::fail(kRenderMemoryText);

  try {
    svg::Renderer renderer(static_cast<int>(canvas_width), static_cast<int>(canvas_height), *root);
    // The root is not clipped, as its viewport already spans the canvas. It starts from the
    // default style, and the scale turns user units into pixels.
    renderer.draw_viewport(*root, svg::Matrix::scale(scale, scale), svg::Style{}, 0, 0, width, height, false);
    // A drawing that ran out of budget is refused as a whole rather than shown with parts missing.
    if (renderer.exhausted()) return base::fail(kSvgNotRenderableText);
    return svg::straight_rgba(renderer.canvas(), canvas_width, canvas_height);
  } catch (const std::bad_alloc&) {
    return base::fail(kRenderMemoryText);
  }
}

}  // namespace quillet::icons
