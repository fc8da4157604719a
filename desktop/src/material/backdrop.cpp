// The backdrop slots and their compositions: creation in order, per-frame updates that touch the
// compositor only for what changed, hiding, fading, the liquid surface, and the exit after the
// dispatcher queue is shut down.
#include "material/backdrop.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "island/island.hpp"
#include "material/effects.hpp"
#include "material/liquid.hpp"
#include "platform/composition.hpp"

namespace quillet::material {
namespace {

using platform::Color;
using platform::CompositionRef;
using platform::Float2;
using platform::Float3;
using platform::VisualKind;
using Step = tl::expected<void, MaterialError>;
// The result of a step that yields a value. Sharing MaterialError with Step lets QUILLET_TRY pass
// a failure straight up through helpers that return different value types.
template <class T>
using Made = tl::expected<T, MaterialError>;

// The DWM window attribute that allows a host backdrop brush on the window.
// create_backdrop_composition sets it to 1 before it creates any object and gives up if the call
// is refused.
inline constexpr std::uint32_t kDwmUseHostBackdropBrush = 17;

// Asks the host's ports on each call and falls back to the system compositor when none is set. The
// returned reference does not keep the composition alive, so whoever installs one in the ports
// must let it outlive the backdrops that use it.
platform::Composition& composition(const MaterialHost& host) {
  const auto ports = host.ports();
  return ports->composition ? *ports->composition : platform::system_composition();
}

MaterialError to_error(const platform::CompositionError& e) { return MaterialError{e.code, e.text}; }

// The call name travels along with the request: it is what the composition model logs and what a
// test names to make one step fail, so renaming it changes the observable call sequence.
Made<CompositionRef> create(platform::Composition& m, std::string_view call, VisualKind kind) {
  return m.create(call, kind).map_error(to_error);
}

// Links between objects are passed as the target's id, plain values as they are. The helper writes
// unconditionally; skipping an unchanged value is the job of the callers, which compare with
// LayerCache first.
Step set(platform::Composition& m, std::string_view call, const CompositionRef& object, std::string_view property,
         platform::PropertyValue value) {
  return m.set(call, object, property, std::move(value)).map_error(to_error);
}

Step append(platform::Composition& m, std::string_view call, const CompositionRef& parent,
            const CompositionRef& child) {
  return m.append(call, parent, child).map_error(to_error);
}

// The stops are kept beside the brush, in the order of their offsets, so that a theme change can
// recolour them in place without building a new brush.
struct Gradient {
  CompositionRef brush;
  std::vector<CompositionRef> stops;
};

// What the compositor was last told about one layer. An empty optional means the value has not
// been written yet, so the first update writes it. The plain defaults (scale 1, opacity 1,
// visible) are those of a new visual and need no first write. A field may change only after its
// calls succeeded, or later updates would skip a write that did not happen.
struct LayerCache {
  // Stored before scaling, so it has to be compared together with outline_scale: the same contour
  // at another scale needs a new path.
  std::optional<Contour> outline;
  double outline_scale = 0.0;
  std::optional<float> stroke;
  std::optional<Float3> centre;
  float scale_factor = 1.0F;
  std::optional<Float2> size;
  float opacity = 1.0F;
  std::optional<std::array<Color, 6>> colours;
  bool visible = true;
};

// One pane of glass: fill, sheen and rim stacked from bottom to top in a container. The
// container's clip and the rim's stroke use the same path_geometry, so a single Path write
// reshapes both and they cannot drift apart.
struct BackdropLayer {
  CompositionRef container;
  CompositionRef path_geometry;
  CompositionRef path;  // the outline the path geometry shows now
  CompositionRef clip;
  CompositionRef fill;
  CompositionRef sheen;
  Gradient sheen_brush;
  CompositionRef shape_visual;
  CompositionRef rim_shape;
  Gradient rim_brush;
  LayerCache cache;
};

struct ShapeCache {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 0.0;
  std::optional<IslandGeometry> geometry;
};

}  // namespace

// Dropping it clears the window's deadline first, then releases every object. It keeps its
// host, so the deadline is cleared even when the slot outlives the application.
struct BackdropComposition {
  // The owner must not be null. The destructor dereferences it even when creation stopped halfway.
  explicit BackdropComposition(std::shared_ptr<MaterialHost> owner) : host(std::move(owner)) {}
  ~BackdropComposition() { clear_window_backdrop_state(*host, kind); }

  // Declared first and therefore destroyed last: members go in reverse order, so the renderer and
  // the composition objects are released while the host reference is still held.
  std::shared_ptr<MaterialHost> host;

  ShapeCache shape;
  CompositionRef effect_brush;
  std::array<BackdropLayer, 3> layers;
  std::unique_ptr<LiquidRenderer> liquid;
  // The blur that was asked for, before clamping. update_glass compares against this value, so it
  // has to stay unclamped.
  float blur = 0.0F;
  // Empty until the first effect brush is built, which makes the first glass update build one
  // whatever its blur and theme.
  std::optional<bool> light;
  CompositionRef liquid_sprite;
  CompositionRef target;
  CompositionRef root;
  CompositionRef backdrop_brush;
  std::shared_ptr<platform::GeometryFactory> geometry_factory;
  CompositionRef compositor;
  // The look on screen now, which can lag behind the requested one: while a new liquid renderer
  // has no frame, this still says glass or hidden.
  BackdropVisibility visibility = BackdropVisibility::hidden;
  Kind kind = Kind::main;
};

namespace {

// One cell per thread and kind. Code on another thread sees its own empty cells, so a backdrop has
// to be created, updated and dropped on the same thread.
thread_local std::array<BackdropHandle, 3> t_slots;
// Filled by the first composition on a thread without a dispatcher queue. It outlives the slots,
// so a composition rebuilt after a failure finds the queue still there; the exit takes it out to
// shut it down.
thread_local std::optional<CompositionRef> t_dispatcher_controller;
thread_local bool t_exit_started = false;

// The kind's value is the index and is not checked here. hide_window_backdrop,
// set_backdrop_opacity and backdrop_visibility turn Kind::preview away before they reach this.
BackdropHandle& slot(Kind kind) { return t_slots[static_cast<std::size_t>(kind)]; }

// The light and dark colours: rim stops 0..3, then sheen stops 0..1.
std::array<Color, 6> layer_colours(bool light) {
  // Alpha comes first in Color. The light theme uses stronger alphas than the dark one: 107 of 255
  // is about 42 percent, 41 about 16 percent.
  const Color white_a = {light ? std::uint8_t{107} : std::uint8_t{41}, 255, 255, 255};
  const Color white_b = {light ? std::uint8_t{26} : std::uint8_t{9}, 255, 255, 255};
  const Color shade = {light ? std::uint8_t{31} : std::uint8_t{20}, 8, 12, 16};
  const Color white_c = {light ? std::uint8_t{41} : std::uint8_t{15}, 255, 255, 255};
  // The order is a contract with update_backdrop_layer, which passes the start of the array to the
  // four rim stops and the address of entry 4 to the two sheen stops. The sheen is the same in
  // both themes, alpha 6 fading to 0.
  return {white_a, white_b, shade, white_c, Color{6, 255, 255, 255}, Color{0, 255, 255, 255}};
}

// Stops start as fully transparent white, so a brush shows nothing until set_gradient_colors gives
// it real colours. Each stop is appended in the order of the offsets, which is also the order of
// the colours later.
Made<Gradient> create_gradient_brush(platform::Composition& m, std::initializer_list<float> offsets) {
  Gradient gradient;
  gradient.brush = QUILLET_TRY(create(m, "CreateLinearGradientBrush", VisualKind::linear_gradient_brush));
  // With absolute mapping the start and end points are coordinates in the visual's own pixels. The
  // default mapping would read them as fractions of the size, while update_backdrop_layer writes
  // the bounds of the scaled outline.
  QUILLET_TRY(set(m, "LinearGradientBrush.MappingMode", gradient.brush, "MappingMode", std::string("Absolute")));
  for (const float offset : offsets) {
    auto stop = QUILLET_TRY(create(m, "CreateColorGradientStop", VisualKind::gradient_stop));
    QUILLET_TRY(set(m, "GradientStop.Offset", stop, "Offset", offset));
    QUILLET_TRY(set(m, "GradientStop.Color", stop, "Color", Color{0, 255, 255, 255}));
    QUILLET_TRY(append(m, "ColorStops.Append", gradient.brush, stop));
    gradient.stops.push_back(std::move(stop));
  }
  return gradient;
}

// Reads one colour per stop from a bare pointer without a length, so the caller must supply at
// least as many as the brush has stops: four for the rim, two for the sheen.
Step set_gradient_colors(platform::Composition& m, const Gradient& gradient, const Color* colours) {
  for (std::size_t i = 0; i < gradient.stops.size(); ++i) {
    QUILLET_TRY(set(m, "GradientStop.Color", gradient.stops[i], "Color", colours[i]));
  }
  return {};
}

// Builds the objects and their links but no shape: the path geometry has no path, the visuals no
// size and the stroke no thickness until the first update_backdrop_layer. The fill starts on the
// plain backdrop brush and is moved to the blurred one by rebuild_effect_brush.
Made<BackdropLayer> build_backdrop_layer(platform::Composition& m, const CompositionRef& backdrop_brush) {
  BackdropLayer layer;
  layer.path_geometry = QUILLET_TRY(create(m, "CreatePathGeometry", VisualKind::path_geometry));
  layer.container = QUILLET_TRY(create(m, "CreateContainerVisual", VisualKind::container_visual));
  layer.clip = QUILLET_TRY(create(m, "CreateGeometricClipWithGeometry", VisualKind::geometric_clip));
  QUILLET_TRY(set(m, "GeometricClip.Geometry", layer.clip, "Geometry", layer.path_geometry.id()));
  QUILLET_TRY(set(m, "Visual.Clip", layer.container, "Clip", layer.clip.id()));
  layer.fill = QUILLET_TRY(create(m, "CreateSpriteVisual", VisualKind::sprite_visual));
  QUILLET_TRY(set(m, "SpriteVisual.Brush", layer.fill, "Brush", backdrop_brush.id()));
  layer.sheen_brush = QUILLET_TRY(create_gradient_brush(m, {0.0F, 1.0F}));
  layer.sheen = QUILLET_TRY(create(m, "CreateSpriteVisual", VisualKind::sprite_visual));
  QUILLET_TRY(set(m, "SpriteVisual.Brush", layer.sheen, "Brush", layer.sheen_brush.brush.id()));
  layer.rim_brush = QUILLET_TRY(create_gradient_brush(m, {0.0F, 0.3F, 0.68F, 1.0F}));
  layer.rim_shape = QUILLET_TRY(create(m, "CreateSpriteShapeWithGeometry", VisualKind::sprite_shape));
  QUILLET_TRY(set(m, "SpriteShape.Geometry", layer.rim_shape, "Geometry", layer.path_geometry.id()));
  QUILLET_TRY(set(m, "SpriteShape.StrokeBrush", layer.rim_shape, "StrokeBrush", layer.rim_brush.brush.id()));
  layer.shape_visual = QUILLET_TRY(create(m, "CreateShapeVisual", VisualKind::shape_visual));
  QUILLET_TRY(append(m, "Shapes.Append", layer.shape_visual, layer.rim_shape));
  // Each insert goes on top of the previous one, so this order is the drawing order. Inserting the
  // fill last would cover the sheen and the rim.
  QUILLET_TRY(append(m, "Children.InsertAtTop", layer.container, layer.fill));
  QUILLET_TRY(append(m, "Children.InsertAtTop", layer.container, layer.sheen));
  QUILLET_TRY(append(m, "Children.InsertAtTop", layer.container, layer.shape_visual));
  return layer;
}

// Compares point by point in unscaled units with a tolerance of 1e-9, so rounding noise in a
// recomputed contour does not cause a new path. The scale must match exactly.
bool same_outline(const LayerCache& cache, const Contour& outline, double scale) {
  if (!cache.outline || cache.outline_scale != scale || cache.outline->size() != outline.size()) return false;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    // Written as "not smaller than" so that a NaN coordinate counts as a difference; a plain
    // "greater than" test would call it equal.
    if (!(std::fabs((*cache.outline)[i].x - outline[i].x) < 1e-9) ||
        !(std::fabs((*cache.outline)[i].y - outline[i].y) < 1e-9)) {
      return false;
    }
  }
  return true;
}

struct LayerStyle {
  double opacity = 1.0;
  std::array<Color, 6> colours;
};

// Works through independent groups (colours, outline, size, stroke, opacity) and issues calls just
// for those that differ from the cache. An error leaves the later groups unwritten, which is why
// apply_island_backdrop drops the whole composition on failure.
Step update_backdrop_layer(platform::Composition& m, BackdropLayer& layer, platform::GeometryFactory& factory,
                           const Contour& outline, const Inset& inset, float width, float height, double scale,
                           const LayerStyle& style) {
  auto& cache = layer.cache;
  if (!cache.colours || *cache.colours != style.colours) {
    QUILLET_TRY(set_gradient_colors(m, layer.sheen_brush, style.colours.data() + 4));
    QUILLET_TRY(set_gradient_colors(m, layer.rim_brush, style.colours.data()));
    cache.colours = style.colours;
  }
  if (!same_outline(cache, outline, scale)) {
    const auto points = shrink_points_about_center(outline, inset, scale);
    // An empty outline fails the layer instead of reading a first point that is not there.
    if (points.empty()) return tl::unexpected(MaterialError{platform::kInvalidArg, "empty outline"});
    auto path = QUILLET_TRY(factory.create_path_geometry().map_error(to_error));
    QUILLET_TRY(path->open().map_error(to_error));
    // The first point opens the figure and the others become lines; end_figure(true) adds the edge
    // back to the start. A square of four points therefore needs three lines here.
    path->begin_figure(points[0], true);
    path->add_lines(std::vector<Float2>(points.begin() + 1, points.end()));
    path->end_figure(true);
    QUILLET_TRY(path->close().map_error(to_error));
    platform::GeometrySource* source = create_outline_geometry_source(std::move(path));
    // The result is kept unopened until the source has been released. Using QUILLET_TRY on this
    // line would return early on failure and leak the reference.
    auto made = m.create_path(source).map_error(to_error);
    source->release();
    auto composition_path = QUILLET_TRY(std::move(made));
    QUILLET_TRY(set(m, "PathGeometry.Path", layer.path_geometry, "Path", composition_path.id()));
    // The old path is let go only after the geometry points at the new one.
    layer.path = std::move(composition_path);
    // The gradients follow the bounds of the scaled points. A contour from (10, 10) to (90, 50) at
    // scale 2 gives a sheen running straight down from (20, 20) to (20, 100) and a rim running
    // diagonally from (20, 20) to (180, 100).
    float min_x = points[0].x, min_y = points[0].y, max_x = points[0].x, max_y = points[0].y;
    for (const auto& p : points) {
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
      max_x = std::max(max_x, p.x);
      max_y = std::max(max_y, p.y);
    }
    QUILLET_TRY(set(m, "Brush.StartPoint", layer.sheen_brush.brush, "StartPoint", Float2{min_x, min_y}));
    QUILLET_TRY(set(m, "Brush.EndPoint", layer.sheen_brush.brush, "EndPoint", Float2{min_x, max_y}));
    QUILLET_TRY(set(m, "Brush.StartPoint", layer.rim_brush.brush, "StartPoint", Float2{min_x, min_y}));
    QUILLET_TRY(set(m, "Brush.EndPoint", layer.rim_brush.brush, "EndPoint", Float2{max_x, max_y}));
    cache.outline = outline;
    cache.outline_scale = scale;
  }
  const Float2 size{width, height};
  if (cache.size != size) {
    QUILLET_TRY(set(m, "Visual.Size", layer.fill, "Size", size));
    QUILLET_TRY(set(m, "Visual.Size", layer.sheen, "Size", size));
    // A shape visual does not draw outside its own size, so the rim needs this as much as the two
    // sprites do.
    QUILLET_TRY(set(m, "Visual.Size", layer.shape_visual, "Size", size));
    cache.size = size;
  }
  // One logical pixel. The stroke is centred on the outline and the container is clipped to that
  // same outline, so at scale 2 the stroke is 2 pixels wide and the inner one shows.
  const float stroke = static_cast<float>(scale);
  if (cache.stroke != stroke) {
    QUILLET_TRY(set(m, "Shape.StrokeThickness", layer.rim_shape, "StrokeThickness", stroke));
    cache.stroke = stroke;
  }
  const float opacity = static_cast<float>(style.opacity);
  if (opacity != cache.opacity) {
    QUILLET_TRY(set(m, "Visual.Opacity", layer.container, "Opacity", opacity));
    cache.opacity = opacity;
  }
  return {};
}

Step set_layer_scale(platform::Composition& m, BackdropLayer& layer, float s) {
  if (layer.cache.scale_factor == s) return {};
  QUILLET_TRY(set(m, "Visual.Scale", layer.container, "Scale", Float3{s, s, 1.0F}));
  layer.cache.scale_factor = s;
  return {};
}

// The point around which Visual.Scale shrinks or grows the container. Unlike the scale it has no
// assumed default, so the first call writes it.
Step set_layer_center_point(platform::Composition& m, BackdropLayer& layer, Float3 centre) {
  if (layer.cache.centre == centre) return {};
  QUILLET_TRY(set(m, "Visual.CenterPoint", layer.container, "CenterPoint", centre));
  layer.cache.centre = centre;
  return {};
}

// Takes a layer without a contour out of sight through its opacity. IsVisible is left alone
// because it belongs to the switch between glass and liquid. The scale goes back to 1 so the layer
// does not return shrunk, and the cached 0 makes the next update restore the opacity.
Step retire_layer(platform::Composition& m, BackdropLayer& layer) {
  if (layer.cache.opacity == 0.0F) return {};
  QUILLET_TRY(set_layer_scale(m, layer, 1.0F));
  QUILLET_TRY(set(m, "Visual.Opacity", layer.container, "Opacity", 0.0F));
  layer.cache.opacity = 0.0F;
  return {};
}

// Leaves c.visibility untouched, so the caller has to settle it: update_glass turns the layers on
// again and hide_composition turns the root off.
Step release_liquid_surface(BackdropComposition& c) {
  if (!c.liquid) return {};
  c.liquid.reset();
  // Only the deadline: clearing the whole backdrop state would drop the target too.
  set_refresh_deadline(*c.host, c.kind, std::nullopt);
  auto& m = composition(*c.host);
  QUILLET_TRY(set(m, "Visual.IsVisible", c.liquid_sprite, "IsVisible", false));
  // Id 0 detaches the brush, so the sprite no longer refers to the surface of the renderer
  // destroyed above.
  QUILLET_TRY(set(m, "SpriteVisual.Brush", c.liquid_sprite, "Brush", platform::ObjectId{0}));
  return {};
}

// Swaps the glass layers for the liquid sprite once there is a frame to show. The root comes last,
// so a backdrop that was hidden appears with the swap complete. The cleared visible flags tell
// update_glass which containers to turn on again.
Step show_liquid_surface(BackdropComposition& c) {
  if (c.visibility == BackdropVisibility::liquid) return {};
  auto& m = composition(*c.host);
  QUILLET_TRY(set(m, "Visual.IsVisible", c.liquid_sprite, "IsVisible", true));
  for (auto& layer : c.layers) {
    if (!layer.cache.visible) continue;
    QUILLET_TRY(set(m, "Visual.IsVisible", layer.container, "IsVisible", false));
    layer.cache.visible = false;
  }
  QUILLET_TRY(set(m, "Visual.IsVisible", c.root, "IsVisible", true));
  c.visibility = BackdropVisibility::liquid;
  return {};
}

// Builds the chain from the "Desktop" parameter through the blur to the colour matrix, and puts
// the one resulting brush on all three fills. The blur and theme are recorded at the end, so a
// failed build is not mistaken for the current brush.
Step rebuild_effect_brush(BackdropComposition& c, float blur, bool light) {
  auto& m = composition(*c.host);
  auto parameter = QUILLET_TRY(create(m, "CreateEffectSourceParameter", VisualKind::effect_source_parameter));
  QUILLET_TRY(set(m, "EffectSourceParameter.Name", parameter, "Name", std::string("Desktop")));
  platform::GraphicsEffectSource* desktop = m.source_parameter_face(parameter);
  platform::GraphicsEffect* frost =
      create_frost_blur_effect(u"Frost", desktop, std::clamp(blur, 0.0F, kMaxBlurAmount));
  // The query adds a reference of its own. The colour effect holds the blur as its source, so both
  // this reference and the creator's are given back before the factory is made.
  void* frost_source = nullptr;
  (void)frost->query_interface(platform::Iid::graphics_effect_source, &frost_source);
  platform::GraphicsEffect* colour =
      create_frost_color_effect(u"FrostColor", static_cast<platform::GraphicsEffectSource*>(frost_source), light);
  static_cast<platform::GraphicsEffectSource*>(frost_source)->release();
  frost->release();
  auto factory = m.create_effect_factory(colour).map_error(to_error);
  colour->release();
  const auto made_factory = QUILLET_TRY(std::move(factory));
  auto brush = QUILLET_TRY(m.create_effect_brush(made_factory).map_error(to_error));
  // The name must equal the one given to the parameter above; it is how the live backdrop is bound
  // to the open end of the effect chain.
  QUILLET_TRY(m.set_source_parameter(brush, "Desktop", c.backdrop_brush).map_error(to_error));
  for (auto& layer : c.layers) QUILLET_TRY(set(m, "SpriteVisual.Brush", layer.fill, "Brush", brush.id()));
  c.effect_brush = std::move(brush);
  c.blur = blur;
  c.light = light;
  return {};
}

// The renderer goes first, so its sprite no longer covers the layers and its deadline no longer
// asks for frames. An unchanged second call runs through all the comparisons and issues nothing.
Made<BackdropVisibility> update_glass(BackdropComposition& c, const IslandGeometry& geometry, double scale, bool light,
                                      float close_scale) {
  QUILLET_TRY(release_liquid_surface(c));
  auto& m = composition(*c.host);
  for (auto& layer : c.layers) {
    if (layer.cache.visible) continue;
    QUILLET_TRY(set(m, "Visual.IsVisible", layer.container, "IsVisible", true));
    layer.cache.visible = true;
  }
  // At scale 40 this is 280. The effect receives the clamped amount, but the comparison below uses
  // 280 on both sides; caching the clamped value would rebuild the brush on every update.
  const float blur = static_cast<float>(7.0 * scale);
  if (!c.light || blur != c.blur || light != *c.light) QUILLET_TRY(rebuild_effect_brush(c, blur, light));
  const auto colours = layer_colours(light);
  const float width = static_cast<float>(geometry.width * scale);
  const float height = static_cast<float>(geometry.height * scale);
  const auto& contours = geometry.contours;
  if (contours.empty()) return tl::unexpected(MaterialError{platform::kInvalidArg, "no outline"});
  QUILLET_TRY(update_backdrop_layer(m, c.layers[0], *c.geometry_factory, contours[0], {}, width, height, scale,
                                    {1.0, colours}));
  // Contour 0 is drawn at full opacity, contours 1 and 2 at the control opacity. Layers without a
  // contour are retired, and contours beyond the third are not drawn.
  if (contours.size() == 1) {
    QUILLET_TRY(retire_layer(m, c.layers[1]));
    QUILLET_TRY(retire_layer(m, c.layers[2]));
  } else {
    const LayerStyle controls{geometry.control_opacity, colours};
    QUILLET_TRY(
        update_backdrop_layer(m, c.layers[1], *c.geometry_factory, contours[1], {}, width, height, scale, controls));
    if (contours.size() == 2) {
      QUILLET_TRY(retire_layer(m, c.layers[2]));
    } else {
      const Inset inset = geometry.close ? Inset{1, *geometry.close} : Inset{};
      QUILLET_TRY(update_backdrop_layer(m, c.layers[2], *c.geometry_factory, contours[2], inset, width, height, scale,
                                        controls));
    }
  }
  // The pivot is the middle of the close rectangle in pixels: {40, 20, 28, 28} at scale 2 gives
  // (108, 68). It is set before the scale so the layer shrinks in place instead of towards its
  // corner.
  if (const auto& close = geometry.close) {
    QUILLET_TRY(set_layer_center_point(m, c.layers[2],
                                       Float3{static_cast<float>((close->x + 0.5 * close->width) * scale),
                                              static_cast<float>((close->y + 0.5 * close->height) * scale), 0.0F}));
    QUILLET_TRY(set_layer_scale(m, c.layers[2], close_scale));
  }
  // Coming from liquid the root is already visible, so it is turned on only when the backdrop was
  // hidden.
  if (c.visibility == BackdropVisibility::hidden) QUILLET_TRY(set(m, "Visual.IsVisible", c.root, "IsVisible", true));
  c.visibility = BackdropVisibility::glass;
  record_material_success(c.kind, false);
  return BackdropVisibility::glass;
}

// Prepares the renderer beside the current look and switches only when render reports a frame.
// Until then it returns the old visibility, and refresh_window_backdrop completes the switch
// later.
Made<BackdropVisibility> update_liquid(BackdropComposition& c, const LiquidRendererFactory& factory,
                                       const IslandGeometry& geometry, double scale, std::int32_t x, std::int32_t y,
                                       float close_scale) {
  auto& m = composition(*c.host);
  if (!c.liquid) {
    auto renderer = QUILLET_TRY(factory(c.host, c.compositor, c.kind, geometry, scale, x, y));
    QUILLET_TRY(set(m, "SpriteVisual.Brush", c.liquid_sprite, "Brush", renderer->surface_brush().id()));
    // Stored after the brush is attached, so a renderer whose brush could not be set is destroyed
    // here and not taken for a working one.
    c.liquid = std::move(renderer);
  }
  const bool ready = QUILLET_TRY(c.liquid->render(geometry, scale, x, y, close_scale, 2));
  const Float2 size{static_cast<float>(geometry.width * scale), static_cast<float>(geometry.height * scale)};
  QUILLET_TRY(set(m, "Visual.Size", c.liquid_sprite, "Size", size));
  if (!ready) return c.visibility;
  QUILLET_TRY(show_liquid_surface(c));
  record_material_success(c.kind, true);
  return BackdropVisibility::liquid;
}

// The renderer is released even if the backdrop is already hidden, because one may exist that has
// not delivered its first frame.
Step hide_composition(BackdropComposition& c) {
  QUILLET_TRY(release_liquid_surface(c));
  if (c.visibility != BackdropVisibility::hidden) {
    auto& m = composition(*c.host);
    QUILLET_TRY(set(m, "Visual.IsVisible", c.root, "IsVisible", false));
    c.visibility = BackdropVisibility::hidden;
  }
  return {};
}

}  // namespace

json::MaterialKind material_of(BackdropVisibility visibility) {
  switch (visibility) {
    case BackdropVisibility::glass:
      return json::MaterialKind::glass;
    case BackdropVisibility::liquid:
      return json::MaterialKind::liquid;
    case BackdropVisibility::hidden:
      break;
  }
  return json::MaterialKind::black;
}

// Mode 1 pulls each point towards the middle of the rectangle by 5/7, so a 28 wide button becomes
// 20 wide; other modes just scale. For {40, 20, 28, 28} the centre x is 54, x = 40 becomes 44, and
// scale 2 makes it 88. The sums are done in double and narrowed at the end.
std::vector<Float2> shrink_points_about_center(const Contour& points, const Inset& inset, double scale) {
  std::vector<Float2> out;
  out.reserve(points.size());
  for (auto p : points) {
    if (inset.mode == 1) {
      const double cx = inset.rect.x + 0.5 * inset.rect.width;
      const double cy = inset.rect.y + 0.5 * inset.rect.height;
      p.x = (p.x - cx) * 0.7142857142857143 + cx;
      p.y = (p.y - cy) * 0.7142857142857143 + cy;
    }
    out.push_back({static_cast<float>(p.x * scale), static_cast<float>(p.y * scale)});
  }
  return out;
}

// The delete has to stand where BackdropComposition is a complete type, so that its destructor
// runs.
void BackdropRelease::operator()(BackdropComposition* composition) const { delete composition; }

// The handle owns the composition from the first line, so any early return destroys what exists so
// far and clears the window state. The result is attached to the window but hidden, and the first
// update gives it shape and makes it visible.
tl::expected<BackdropHandle, MaterialError> create_backdrop_composition(std::shared_ptr<MaterialHost> host,
                                                                       platform::WindowHandle window, Kind kind) {
  BackdropHandle c(new BackdropComposition(std::move(host)));
  // Set before anything can fail: the destructor uses it to choose whose state to clear, and the
  // default is Kind::main.
  c->kind = kind;
  if (!platform::system_windows().set_attribute(window, kDwmUseHostBackdropBrush, 1)) {
    return tl::unexpected(MaterialError{platform::kFail, "DwmSetWindowAttribute failed"});
  }
  auto& m = composition(*c->host);
  // A compositor can only be created on a thread with a dispatcher queue. The controller goes into
  // thread storage rather than the composition, because the next composition on this thread relies
  // on the same queue.
  if (!m.thread_has_dispatcher()) {
    auto controller = QUILLET_TRY(m.create_dispatcher_controller().map_error(to_error));
    t_dispatcher_controller = std::move(controller);
  }
  c->compositor = QUILLET_TRY(create(m, "ActivateCompositor", VisualKind::compositor));
  c->target = QUILLET_TRY(m.create_desktop_target(window.value, false).map_error(to_error));
  c->backdrop_brush = QUILLET_TRY(create(m, "CreateHostBackdropBrush", VisualKind::host_backdrop_brush));
  c->root = QUILLET_TRY(create(m, "CreateContainerVisual", VisualKind::container_visual));
  for (auto& layer : c->layers) layer = QUILLET_TRY(build_backdrop_layer(m, c->backdrop_brush));
  // Appended bottom to top, with the liquid sprite following as the topmost child.
  for (auto& layer : c->layers) QUILLET_TRY(append(m, "Children.InsertAtTop", c->root, layer.container));
  c->liquid_sprite = QUILLET_TRY(create(m, "CreateSpriteVisual", VisualKind::sprite_visual));
  QUILLET_TRY(set(m, "Visual.IsVisible", c->liquid_sprite, "IsVisible", false));
  QUILLET_TRY(append(m, "Children.InsertAtTop", c->root, c->liquid_sprite));
  // Hidden before the root is handed to the target, so the unshaped tree does not reach the
  // screen. This matches the initial BackdropVisibility::hidden.
  QUILLET_TRY(set(m, "Visual.IsVisible", c->root, "IsVisible", false));
  QUILLET_TRY(set(m, "DesktopWindowTarget.Root", c->target, "Root", c->root.id()));
  c->geometry_factory = std::make_shared<platform::GeometryFactory>();
  return c;
}

tl::expected<BackdropVisibility, MaterialError> update_backdrop(BackdropComposition& c, const IslandGeometry& geometry,
                                                                double scale, json::MaterialKind material,
                                                                std::int32_t screen_x, std::int32_t screen_y,
                                                                bool light, float close_scale) {
  if (material == json::MaterialKind::liquid) {
    // Asked on each update, so a backdrop drawn as glass for want of a renderer moves to liquid on
    // the first update after a factory is installed.
    if (const auto factory = c.host->liquid_factory()) {
      return update_liquid(c, factory, geometry, scale, screen_x, screen_y, close_scale);
    }
    material = json::MaterialKind::glass;  // no renderer yet: light glass
  }
  if (material == json::MaterialKind::glass) return update_glass(c, geometry, scale, light, close_scale);
  QUILLET_TRY(hide_composition(c));
  return BackdropVisibility::hidden;
}

// Hands out the cell itself, so a caller can fill it, replace it or empty it.
BackdropHandle& backdrop_slot_cell(Kind kind) { return slot(kind); }

// Keeps the last geometry so an unchanged size does not rebuild it; 300 pixels at scale 1.5 are
// built as 200. The reference holds until the inputs change or the composition is dropped. The
// build function is not part of the key, so one slot should stay with one function.
const IslandGeometry& popup_geometry(BackdropComposition& c, std::uint32_t width, std::uint32_t height, double scale,
                                     IslandGeometry (*build)(double width, double height)) {
  auto& cache = c.shape;
  if (!cache.geometry || cache.width != width || cache.height != height || cache.scale != scale) {
    cache = ShapeCache{width, height, scale, build(width / scale, height / scale)};
  }
  return *cache.geometry;
}

// Reports no error to the caller: a failure is recorded and the answer is hidden. While a failure
// is on record it does not try to build, so a broken compositor is not called again on every
// update.
BackdropVisibility apply_island_backdrop(const std::shared_ptr<MaterialHost>& host, platform::WindowHandle window,
                                         const IslandGeometry& geometry, double scale, json::MaterialKind material,
                                         std::int32_t screen_x, std::int32_t screen_y, bool light, float close_scale) {
  if (material == json::MaterialKind::black || has_material_failure(Kind::main)) {
    hide_window_backdrop(Kind::main);
    return BackdropVisibility::hidden;
  }
  auto& cell = slot(Kind::main);
  // The lambda gives QUILLET_TRY a function to return from, so creation and update failures meet
  // in one place below.
  auto applied = [&]() -> tl::expected<BackdropVisibility, MaterialError> {
    if (!cell) cell = QUILLET_TRY(create_backdrop_composition(host, window, Kind::main));
    return update_backdrop(*cell, geometry, scale, material, screen_x, screen_y, light, close_scale);
  }();
  if (applied) return *applied;
  // A failed update may have written part of its changes, so the caches can no longer be trusted
  // as a whole. Dropping the composition makes the next attempt start from new objects.
  cell.reset();
  record_material_failure(*host, Kind::main, applied.error());
  return BackdropVisibility::hidden;
}

// Draws a frame for an existing renderer and reports kRefreshShown only when this call put the
// liquid on screen. Later frames draw too but return kRefreshNothing.
std::uint8_t refresh_window_backdrop(Kind kind) {
  if (has_material_failure(kind)) return kRefreshNothing;
  auto& cell = slot(kind);
  if (!cell || !cell->liquid) return kRefreshNothing;
  auto refreshed = [&]() -> tl::expected<std::uint8_t, MaterialError> {
    const bool ready = QUILLET_TRY(cell->liquid->draw());
    if (cell->visibility == BackdropVisibility::liquid || !ready) return kRefreshNothing;
    QUILLET_TRY(show_liquid_surface(*cell));
    record_material_success(kind, true);
    return kRefreshShown;
  }();
  if (refreshed) return *refreshed;
  // The composition owns this pointer, so it is copied before the reset; the failure is recorded
  // through it afterwards.
  const auto host = cell->host;
  cell.reset();
  record_material_failure(*host, kind, refreshed.error());
  return kRefreshFailed;
}

void hide_window_backdrop(Kind kind) {
  if (kind == Kind::preview) return;
  auto& cell = slot(kind);
  if (!cell) return;
  // If hiding fails, dropping the composition takes it off the window instead. No failure is
  // recorded, so the next update may build again.
  if (!hide_composition(*cell)) cell.reset();
}

// Changes the root's opacity, not its IsVisible or c.visibility. Fading in restarts from 0 each
// time; fading out starts from whatever opacity the root has now.
void set_backdrop_opacity(Kind kind, bool visible, bool animate) {
  if (kind == Kind::preview) return;
  auto& cell = slot(kind);
  if (!cell) return;
  const float t = visible ? 1.0F : 0.0F;
  auto& m = composition(*cell->host);
  auto faded = [&]() -> Step {
    if (visible) {
      QUILLET_TRY(m.stop_animation(cell->root, "Opacity").map_error(to_error));
      QUILLET_TRY(set(m, "Visual.Opacity", cell->root, "Opacity", 0.0F));
    }
    if (!animate) return set(m, "Visual.Opacity", cell->root, "Opacity", t);
    auto animation = QUILLET_TRY(create(m, "CreateScalarKeyFrameAnimation", VisualKind::scalar_animation));
    // The only key frame is the end one. Without a frame at 0 the animation begins at the
    // property's current value.
    QUILLET_TRY(m.insert_key_frame(animation, 1.0F, t).map_error(to_error));
    QUILLET_TRY(set(m, "Animation.Duration", animation, "Duration", 0.1F));
    return m.start_animation(cell->root, "Opacity", animation).map_error(to_error);
  }();
  // If any step of the fade fails, the final opacity is written directly so the backdrop does not
  // stay at 0. The result is ignored because nothing further can be tried here.
  if (!faded) (void)set(m, "Visual.Opacity", cell->root, "Opacity", t);
}

// An empty result means there is no composition, which differs from hidden: built but not shown.
std::optional<BackdropVisibility> backdrop_visibility(Kind kind) {
  if (kind == Kind::preview || !slot(kind)) return std::nullopt;
  return slot(kind)->visibility;
}

void drop_backdrop_slots() {
  for (auto& cell : t_slots) {
    // Moved out first, so the slot already reads as empty while the destructor runs and clears the
    // window state. The thread's dispatcher controller is not touched.
    auto dropped = std::move(cell);
    dropped.reset();
  }
}

// Runs once per thread; later calls return at once. The backdrops are reset before the queue is
// shut down, because their compositor depends on it. A thread that created no queue exits
// directly.
void exit_after_backdrop_teardown(const framework::AppHandle& app) {
  if (std::exchange(t_exit_started, true)) return;
  const auto host = material_host(app);
  reset_material_backdrops(*host, true);
  auto controller = std::exchange(t_dispatcher_controller, std::nullopt);
  if (!controller) {
    app.exit(0);
    return;
  }
  // The exit waits for the queue's shutdown, whatever its outcome.
  auto held = std::make_shared<CompositionRef>(std::move(*controller));
  // The callback shares the controller, which keeps it alive during the shutdown. It then hops to
  // the main thread, so the release and the exit happen there and not wherever the completion
  // arrives.
  auto shut = composition(*host).shutdown_dispatcher(*held, [app, held] {
    (void)app.run_on_main_thread([app, held]() mutable {
      held.reset();
      app.exit(0);
    });
  });
  // The shutdown did not start, so there is nothing to wait for and the exit follows here.
  if (!shut) {
    held.reset();
    app.exit(0);
  }
}

}  // namespace quillet::material
