// The desktop's visual composition: a compositor per window with its desktop target, container,
// sprite and shape visuals, geometric clips, path geometries, gradient and host backdrop brushes,
// effect brushes made from an effect graph the compositor reads through the effect interfaces
// below, opacity animations and the dispatcher queue of the UI thread. Also the two-dimensional
// path geometries behind outlines, portable here. Each call is named by the system call it
// stands for, so a backend and the model log and fail the same calls. The model in
// platform/testing (composition_model.hpp) is the test double.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// ---- Two-dimensional geometry: portable figure records, which a compositor reads as they are.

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
  virtual ~GeometryFactory() = default;

  CompositionResult<PathGeometryRef> create_path_geometry();

 protected:
  // The failure `call` answers instead of doing its work; none here, the model injects them.
  virtual std::optional<CompositionError> take_failure(GeometryCall) { return std::nullopt; }

 private:
  friend class PathGeometry;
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

using PropertyValue = std::variant<bool, float, Float2, Float3, Color, ObjectId, std::string, PathFigure>;

class Composition;
class GpuSwapChain;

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
  friend class Composition;
  CompositionRef(Composition* owner, ObjectId id) : owner_(owner), id_(id) {}
  Composition* owner_ = nullptr;
  ObjectId id_ = 0;
};

class Composition {
 public:
  Composition() = default;
  Composition(const Composition&) = delete;
  Composition& operator=(const Composition&) = delete;
  virtual ~Composition() = default;

  // The dispatcher queue of the calling thread.
  virtual bool thread_has_dispatcher() const = 0;
  virtual CompositionResult<CompositionRef> create_dispatcher_controller() = 0;
  // Starts the controller's shutdown; `completed` runs once it is done, possibly at once.
  virtual CompositionResult<void> shutdown_dispatcher(const CompositionRef& controller,
                                                      std::function<void()> completed) = 0;

  // `call` names the system call each of these stands for (logged, and failed on demand, by
  // the model).
  virtual CompositionResult<CompositionRef> create(std::string_view call, VisualKind kind) = 0;
  virtual CompositionResult<CompositionRef> create_desktop_target(std::uint64_t window, bool topmost) = 0;
  virtual CompositionResult<void> set(std::string_view call, const CompositionRef& object, std::string_view property,
                                      PropertyValue value) = 0;
  // Children.InsertAtTop, Shapes.Append, ColorStops.Append.
  virtual CompositionResult<void> append(std::string_view call, const CompositionRef& parent,
                                         const CompositionRef& child) = 0;
  // Reads the graph through its interfaces.
  virtual CompositionResult<CompositionRef> create_effect_factory(GraphicsEffect* graph) = 0;
  virtual CompositionResult<CompositionRef> create_effect_brush(const CompositionRef& factory) = 0;
  virtual CompositionResult<void> set_source_parameter(const CompositionRef& brush, std::string_view name,
                                                       const CompositionRef& source) = 0;
  // A composition path from a geometry source: the compositor asks it for its geometry.
  virtual CompositionResult<CompositionRef> create_path(GeometrySource* source) = 0;
  virtual CompositionResult<void> insert_key_frame(const CompositionRef& animation, float progress, float value) = 0;
  virtual CompositionResult<void> start_animation(const CompositionRef& visual, std::string_view property,
                                                  const CompositionRef& animation) = 0;
  virtual CompositionResult<void> stop_animation(const CompositionRef& visual, std::string_view property) = 0;
  // The effect source face of a source parameter object.
  virtual GraphicsEffectSource* source_parameter_face(const CompositionRef& parameter) = 0;
  // Makes a surface brush show a swap chain of the graphics device (gpu.hpp). The model draws
  // no swap chain and takes any; a backend fails for a chain it cannot compose.
  virtual CompositionResult<void> bind_swap_chain(const CompositionRef& brush, std::shared_ptr<GpuSwapChain> chain) {
    (void)brush;
    (void)chain;
    return {};
  }

 protected:
  // The program's first reference to an object this composition made.
  CompositionRef reference(ObjectId id) { return CompositionRef(this, id); }

 private:
  friend class CompositionRef;
  // A reference was copied, or one was dropped (the last drop releases the object).
  virtual void add_reference(ObjectId id) = 0;
  virtual void drop_reference(ObjectId id) = 0;
};

// The process's composition, as chosen at start-up.
Composition& system_composition();

}  // namespace platform
