// The desktop's visual composition, as a model: a compositor per window with its desktop target,
// container, sprite and shape visuals, geometric clips, path geometries, gradient and host
// backdrop brushes, effect brushes made from an effect graph the model reads through the
// effect interfaces below, opacity animations and the dispatcher queue of the UI thread. Also the
// two-dimensional path geometries behind outlines. Every property set and every creation is
// logged, so a test can see that an unchanged frame issues no call; a chosen call can be made to
// fail; objects held by the program are counted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// Result codes of the effect interfaces and of failing composition calls.
using HResult = std::uint32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kNoInterface = 0x80004002;
inline constexpr HResult kPointer = 0x80004003;
inline constexpr HResult kFail = 0x80004005;
inline constexpr HResult kInvalidArg = 0x80070057;
inline constexpr HResult kNoUnicodeTranslation = 0x80070459;

struct CompositionError {
  HResult code = kFail;
  std::string text;
};
template <class T>
using CompositionResult = tl::expected<T, CompositionError>;

struct Float2 {
  float x = 0, y = 0;
  friend bool operator==(const Float2&, const Float2&) = default;
};
struct Float3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Float3&, const Float3&) = default;
};
struct Color {
  std::uint8_t a = 0, r = 0, g = 0, b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// ---- Effect and geometry interfaces the compositor reads (implemented by the program).

enum class Iid {
  unknown,
  inspectable,
  agile_object,
  graphics_effect,
  graphics_effect_source,
  graphics_effect_d2d1_interop,
  geometry_source_2d,
  geometry_source_2d_interop,
  marshal,
  weak_reference_source,
  property_value,
};
enum class TrustLevel { base_trust, partial_trust, full_trust };
enum class EffectId { gaussian_blur, color_matrix };
enum class PropertyMapping { unknown, direct };
using EffectProperty = std::variant<float, std::uint32_t, bool, std::vector<float>>;

// Every face starts with these; all faces of one object share one reference count.
class UnknownFace {
 public:
  virtual HResult query_interface(Iid iid, void** out) = 0;
  virtual std::uint32_t add_ref() = 0;
  virtual std::uint32_t release() = 0;

 protected:
  ~UnknownFace() = default;
};

class InspectableFace : public UnknownFace {
 public:
  virtual HResult get_iids(std::uint32_t* count, const Iid** iids) = 0;
  virtual HResult get_runtime_class_name(std::string* name) = 0;
  virtual HResult get_trust_level(TrustLevel* level) = 0;

 protected:
  ~InspectableFace() = default;
};

class GraphicsEffect : public InspectableFace {
 public:
  virtual HResult get_name(std::u16string* name) = 0;
  virtual HResult put_name(std::u16string_view name) = 0;

 protected:
  ~GraphicsEffect() = default;
};

class GraphicsEffectSource : public InspectableFace {
 protected:
  ~GraphicsEffectSource() = default;
};

class GraphicsEffectInterop : public UnknownFace {
 public:
  virtual HResult get_effect_id(EffectId* id) = 0;
  // `name` is UTF-16; null pointers answer kPointer.
  virtual HResult get_named_property_mapping(const std::u16string* name, std::uint32_t* index,
                                             PropertyMapping* mapping) = 0;
  virtual HResult get_property_count(std::uint32_t* count) = 0;
  virtual HResult get_property(std::uint32_t index, EffectProperty* value) = 0;
  virtual HResult get_source(std::uint32_t index, GraphicsEffectSource** source) = 0;
  virtual HResult get_source_count(std::uint32_t* count) = 0;

 protected:
  ~GraphicsEffectInterop() = default;
};

// A two-dimensional path geometry: one figure of points, filled or not, closed or not.
struct PathFigure {
  std::vector<Float2> points;
  bool filled = false;
  bool closed = false;
  friend bool operator==(const PathFigure&, const PathFigure&) = default;
};
class PathGeometry;
using PathGeometryRef = std::shared_ptr<PathGeometry>;

class GeometrySource : public InspectableFace {
 protected:
  ~GeometrySource() = default;
};

class GeometrySourceInterop : public UnknownFace {
 public:
  virtual HResult get_geometry(PathGeometryRef* geometry) = 0;
  virtual HResult try_get_geometry_using_factory(class GeometryFactory* factory, PathGeometryRef* geometry) = 0;

 protected:
  ~GeometrySourceInterop() = default;
};

// ---- Two-dimensional geometry.

enum class GeometryCall { create_path, open, close };

class PathGeometry {
 public:
  // Opening a geometry twice fails; closing fixes the figure.
  CompositionResult<void> open();
  void begin_figure(Float2 start, bool filled);
  void add_lines(const std::vector<Float2>& points);
  void end_figure(bool closed);
  CompositionResult<void> close();
  // Copies the figure into `sink` (lines only; the tolerance is kept for the record).
  CompositionResult<void> simplify(float tolerance, PathGeometry& sink) const;
  const PathFigure& figure() const { return figure_; }
  float simplified_tolerance() const { return tolerance_; }

 private:
  friend class GeometryFactory;
  class GeometryFactory* factory_ = nullptr;
  bool opened_ = false;
  bool closed_ = false;
  PathFigure figure_;
  float tolerance_ = 0;
};

class GeometryFactory {
 public:
  GeometryFactory() = default;
  GeometryFactory(const GeometryFactory&) = delete;
  GeometryFactory& operator=(const GeometryFactory&) = delete;

  CompositionResult<PathGeometryRef> create_path_geometry();
  void fail_next(GeometryCall call, CompositionError error);
  // Called by the geometries.
  std::optional<CompositionError> take_failure(GeometryCall call);

 private:
  std::mutex mutex_;
  std::map<GeometryCall, CompositionError> failures_;
};

// ---- Composition objects.

enum class VisualKind {
  compositor,
  desktop_target,
  host_backdrop_brush,
  container_visual,
  sprite_visual,
  shape_visual,
  sprite_shape,
  path_geometry,
  geometric_clip,
  linear_gradient_brush,
  gradient_stop,
  effect_source_parameter,
  effect_factory,
  effect_brush,
  composition_path,
  scalar_animation,
  dispatcher_controller,
  geometry_factory,
  surface_brush,  // shows a swap chain's surface
};

using ObjectId = std::uint64_t;

// What an effect factory read of its graph: one node per effect, its sources in order; a leaf
// names a source parameter.
struct EffectNode {
  std::optional<EffectId> effect;
  std::string name;  // the effect's name, or the parameter's
  std::vector<EffectProperty> properties;
  std::vector<EffectNode> sources;
};

using PropertyValue = std::variant<bool, float, Float2, Float3, Color, ObjectId, std::string, PathFigure>;

struct VisualNode {
  ObjectId id = 0;
  VisualKind kind = VisualKind::compositor;
  std::map<std::string, PropertyValue, std::less<>> properties;
  std::vector<ObjectId> children;  // children, shapes or colour stops, bottom first
  std::optional<EffectNode> effect;   // effect factories and brushes
  std::map<std::string, ObjectId, std::less<>> source_parameters;  // effect brushes
  std::vector<std::pair<float, float>> key_frames;                 // animations: (progress, value)
  std::optional<std::string> animating;  // the property a running animation drives
  std::uint64_t window = 0;              // desktop targets
  std::uint64_t references = 0;          // held by the program
};

class CompositionModel;

// The program's reference to a composition object; the last one releases it.
class CompositionRef {
 public:
  CompositionRef() = default;
  CompositionRef(const CompositionRef& other);
  CompositionRef(CompositionRef&& other) noexcept;
  CompositionRef& operator=(CompositionRef other) noexcept;
  ~CompositionRef();
  ObjectId id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  friend class CompositionModel;
  CompositionRef(CompositionModel* model, ObjectId id) : model_(model), id_(id) {}
  CompositionModel* model_ = nullptr;
  ObjectId id_ = 0;
};

class CompositionModel {
 public:
  CompositionModel() = default;
  CompositionModel(const CompositionModel&) = delete;
  CompositionModel& operator=(const CompositionModel&) = delete;

  // The dispatcher queue of the calling thread.
  bool thread_has_dispatcher() const;
  CompositionResult<CompositionRef> create_dispatcher_controller();
  // Starts the controller's shutdown; `completed` runs once it is done: at once, unless the
  // model holds shutdowns until complete_dispatcher_shutdowns().
  CompositionResult<void> shutdown_dispatcher(const CompositionRef& controller, std::function<void()> completed);
  void hold_dispatcher_shutdowns(bool hold);
  void complete_dispatcher_shutdowns();

  // Every call below is logged under `call` and fails when a failure was set for it.
  CompositionResult<CompositionRef> create(std::string_view call, VisualKind kind);
  CompositionResult<CompositionRef> create_desktop_target(std::uint64_t window, bool topmost);
  CompositionResult<void> set(std::string_view call, const CompositionRef& object, std::string_view property,
                              PropertyValue value);
  // Children.InsertAtTop, Shapes.Append, ColorStops.Append.
  CompositionResult<void> append(std::string_view call, const CompositionRef& parent, const CompositionRef& child);
  // Reads the graph through its interfaces.
  CompositionResult<CompositionRef> create_effect_factory(GraphicsEffect* graph);
  CompositionResult<CompositionRef> create_effect_brush(const CompositionRef& factory);
  CompositionResult<void> set_source_parameter(const CompositionRef& brush, std::string_view name,
                                               const CompositionRef& source);
  // A composition path from a geometry source: the model asks it for its geometry.
  CompositionResult<CompositionRef> create_path(GeometrySource* source);
  CompositionResult<void> insert_key_frame(const CompositionRef& animation, float progress, float value);
  CompositionResult<void> start_animation(const CompositionRef& visual, std::string_view property,
                                          const CompositionRef& animation);
  CompositionResult<void> stop_animation(const CompositionRef& visual, std::string_view property);
  // The name of a source parameter object.
  GraphicsEffectSource* source_parameter_face(const CompositionRef& parameter);

  // Model side.
  std::optional<VisualNode> node(ObjectId id) const;
  std::vector<std::string> calls() const;
  void clear_calls();
  std::size_t live_objects() const;
  void fail_next(std::string call, CompositionError error);
  void reset();

 private:
  friend class CompositionRef;
  void add_reference(ObjectId id);
  void drop_reference(ObjectId id);
  std::optional<CompositionError> enter(std::string_view call);
  CompositionRef make(VisualKind kind);

  struct Parameter;
  mutable std::mutex mutex_;
  ObjectId next_ = 1;
  std::map<ObjectId, VisualNode> nodes_;
  std::map<ObjectId, std::shared_ptr<Parameter>> parameters_;
  std::vector<std::string> calls_;
  std::map<std::string, CompositionError, std::less<>> failures_;
  std::vector<std::function<void()>> shutdowns_;
  bool hold_shutdowns_ = false;
};

// The process's composition.
CompositionModel& system_composition();

// A premultiplied picture, top-down; pixel words as in gdi.hpp (blue in the low byte).
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

// What a desktop target shows over `desktop` (the desktop behind the window, at its size),
// drawn on the CPU: host backdrop brushes show the desktop, effect brushes blur it with their
// Gaussian and apply their colour matrix to premultiplied colour, gradients are interpolated
// along their points, clips and rim strokes follow their path figures, opacity multiplies.
// Visual scale is not applied and a liquid surface is not drawn.
Picture render_target(const CompositionModel& model, ObjectId target, const Picture& desktop);
// Fills a figure with a straight colour (nonzero rule, 4 x 4 samples a pixel).
void fill_figure(Picture& picture, const PathFigure& figure, Color colour);

}  // namespace platform
