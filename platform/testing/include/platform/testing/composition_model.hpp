// The composition model: plain objects holding what the program's calls set. Every property set
// and every creation is logged, so a test can see that an unchanged frame issues no call; a
// chosen call can be made to fail; objects held by the program are counted; dispatcher
// shutdowns can be held back. Also the CPU picture of what a desktop target shows, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/composition.hpp"

namespace platform {

// What an effect factory read of its graph: one node per effect, its sources in order; a leaf
// names a source parameter.
struct EffectNode {
  std::optional<EffectId> effect;
  std::string name;  // the effect's name, or the parameter's
  std::vector<EffectProperty> properties;
  std::vector<EffectNode> sources;
};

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

// A geometry factory whose chosen steps fail once.
class GeometryFactoryModel final : public GeometryFactory {
 public:
  void fail_next(GeometryCall call, CompositionError error);

 private:
  std::optional<CompositionError> take_failure(GeometryCall call) override;

  std::mutex mutex_;
  std::map<GeometryCall, CompositionError> failures_;
};

class CompositionModel final : public Composition {
 public:
  CompositionModel() = default;

  bool thread_has_dispatcher() const override;
  CompositionResult<CompositionRef> create_dispatcher_controller() override;
  // `completed` runs at once, unless the model holds shutdowns until
  // complete_dispatcher_shutdowns().
  CompositionResult<void> shutdown_dispatcher(const CompositionRef& controller,
                                              std::function<void()> completed) override;

  // Every call below is logged under `call` and fails when a failure was set for it.
  CompositionResult<CompositionRef> create(std::string_view call, VisualKind kind) override;
  CompositionResult<CompositionRef> create_desktop_target(std::uint64_t window, bool topmost) override;
  CompositionResult<void> set(std::string_view call, const CompositionRef& object, std::string_view property,
                              PropertyValue value) override;
  CompositionResult<void> append(std::string_view call, const CompositionRef& parent,
                                 const CompositionRef& child) override;
  CompositionResult<CompositionRef> create_effect_factory(GraphicsEffect* graph) override;
  CompositionResult<CompositionRef> create_effect_brush(const CompositionRef& factory) override;
  CompositionResult<void> set_source_parameter(const CompositionRef& brush, std::string_view name,
                                               const CompositionRef& source) override;
  CompositionResult<CompositionRef> create_path(GeometrySource* source) override;
  CompositionResult<void> insert_key_frame(const CompositionRef& animation, float progress, float value) override;
  CompositionResult<void> start_animation(const CompositionRef& visual, std::string_view property,
                                          const CompositionRef& animation) override;
  CompositionResult<void> stop_animation(const CompositionRef& visual, std::string_view property) override;
  GraphicsEffectSource* source_parameter_face(const CompositionRef& parameter) override;

  // Model side.
  void hold_dispatcher_shutdowns(bool hold);
  void complete_dispatcher_shutdowns();
  std::optional<VisualNode> node(ObjectId id) const;
  std::vector<std::string> calls() const;
  void clear_calls();
  // Whether calls are logged (on by default); a real backend keeping its tree here turns it off.
  void keep_calls(bool keep);
  std::size_t live_objects() const;
  void fail_next(std::string call, CompositionError error);
  void reset();

 private:
  void add_reference(ObjectId id) override;
  void drop_reference(ObjectId id) override;
  std::optional<CompositionError> enter(std::string_view call);
  CompositionRef make(VisualKind kind);

  struct Parameter;
  mutable std::mutex mutex_;
  ObjectId next_ = 1;
  std::map<ObjectId, VisualNode> nodes_;
  std::map<ObjectId, std::shared_ptr<Parameter>> parameters_;
  std::vector<std::string> calls_;
  bool keep_calls_ = true;
  std::map<std::string, CompositionError, std::less<>> failures_;
  std::vector<std::function<void()>> shutdowns_;
  bool hold_shutdowns_ = false;
};

// The process's composition model, the one model_facilities() installs.
CompositionModel& composition_model();

// A premultiplied picture, top-down; pixel words as in gdi.hpp (blue in the low byte).
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

// What a desktop target of the model shows over `desktop` (the desktop behind the window, at its
// size), drawn on the CPU: host backdrop brushes show the desktop, effect brushes blur it with
// their Gaussian and apply their colour matrix to premultiplied colour, gradients are
// interpolated along their points, clips and rim strokes follow their path figures, opacity
// multiplies. Visual scale is not applied and a liquid surface is not drawn.
Picture render_target(const CompositionModel& model, ObjectId target, const Picture& desktop);
// Fills a figure with a straight colour (nonzero rule, 4 x 4 samples a pixel).
void fill_figure(Picture& picture, const PathFigure& figure, Color colour);

}  // namespace platform
