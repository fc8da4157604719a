// The composition model and the geometry factory with failures.
#include "platform/testing/composition_model.hpp"

#include <set>
#include <utility>

namespace platform {
namespace {

// Each thread keeps its own set, so thread_has_dispatcher answers for the calling thread and needs
// no lock. The model's address serves as a key and is not followed.
thread_local std::set<const CompositionModel*> t_dispatchers;

std::string narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

// One failure can wait per call kind. Arming the same kind again before it is taken replaces the
// earlier error.
void GeometryFactoryModel::fail_next(GeometryCall call, CompositionError error) {
  std::lock_guard lock(mutex_);
  failures_[call] = std::move(error);
}

// One-shot: the entry is erased as its error is handed out, so the next take for the same call
// finds nothing unless fail_next armed it again.
std::optional<CompositionError> GeometryFactoryModel::take_failure(GeometryCall call) {
  std::lock_guard lock(mutex_);
  const auto it = failures_.find(call);
  if (it == failures_.end()) return std::nullopt;
  auto error = std::move(it->second);
  failures_.erase(it);
  return error;
}

// ---- The source parameter, the model's own effect source.

struct CompositionModel::Parameter final : GraphicsEffectSource {
  // Written by set() when a string goes to the "Name" property, and read by create_effect_factory
  // to label the leaf that stands for this parameter.
  std::string name;
  // Gives out the same face for the three ids without counting a reference. graphics_effect is
  // refused, since a parameter is a leaf of the graph and not an effect with sources.
  HResult query_interface(Iid iid, void** out) override {
    if (out == nullptr) return kPointer;
    if (iid == Iid::unknown || iid == Iid::inspectable || iid == Iid::graphics_effect_source) {
      *out = static_cast<GraphicsEffectSource*>(this);
      return kOk;
    }
    *out = nullptr;
    return kNoInterface;
  }
  // The counts are fixed because the shared pointer in parameters_ owns the object. A caller's
  // release never destroys it, and a caller's add_ref does not keep it alive.
  std::uint32_t add_ref() override { return 1; }
  std::uint32_t release() override { return 1; }
  HResult get_iids(std::uint32_t* count, const Iid** iids) override {
    *count = 0;
    *iids = nullptr;
    return kOk;
  }
  HResult get_runtime_class_name(std::string* out) override {
    *out = "Windows.UI.Composition.CompositionEffectSourceParameter";
    return kOk;
  }
  HResult get_trust_level(TrustLevel* level) override {
    *level = TrustLevel::base_trust;
    return kOk;
  }
};

// ---- The model

bool CompositionModel::thread_has_dispatcher() const { return t_dispatchers.contains(this); }

CompositionResult<CompositionRef> CompositionModel::create_dispatcher_controller() {
  // The failure check comes before the thread is marked, so a scripted failure leaves
  // thread_has_dispatcher unchanged. enter locks mutex_ itself and must run before the lock below
  // is taken.
  if (auto failure = enter("CreateDispatcherQueueController")) return tl::unexpected(std::move(*failure));
  t_dispatchers.insert(this);
  std::lock_guard lock(mutex_);
  return make(VisualKind::dispatcher_controller);
}

// The mark is per thread, so this clears it only for the thread that makes the call. The
// controller argument is not looked at. On a scripted failure the mark stays and the callback is
// not run.
CompositionResult<void> CompositionModel::shutdown_dispatcher(const CompositionRef&, std::function<void()> completed) {
  if (auto failure = enter("ShutdownQueueAsync")) return tl::unexpected(std::move(*failure));
  t_dispatchers.erase(this);
  {
    std::lock_guard lock(mutex_);
    if (hold_shutdowns_) {
      shutdowns_.push_back(std::move(completed));
      return {};
    }
  }
  // Runs after the scope above has given up the lock, so the callback may call the model again.
  completed();
  return {};
}

// Turning the hold off affects later shutdowns only. Callbacks already held keep waiting for
// complete_dispatcher_shutdowns.
void CompositionModel::hold_dispatcher_shutdowns(bool hold) {
  std::lock_guard lock(mutex_);
  hold_shutdowns_ = hold;
}

void CompositionModel::complete_dispatcher_shutdowns() {
  std::vector<std::function<void()>> done;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole list under the lock lets the callbacks run without it. A shutdown that a
    // callback requests while the hold is on lands in the emptied list and waits for the next
    // completion.
    done.swap(shutdowns_);
  }
  for (auto& completed : done) completed();
}

// The call string does two jobs: it is the text that enter logs and the key that fail_next must
// have used to make this creation fail.
CompositionResult<CompositionRef> CompositionModel::create(std::string_view call, VisualKind kind) {
  if (auto failure = enter(call)) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  auto made = make(kind);
  // The face is stored under the node's id in the same locked section, so source_parameter_face
  // can find it as soon as the caller has the reference. drop_reference removes both together.
  if (kind == VisualKind::effect_source_parameter) parameters_[made.id()] = std::make_shared<Parameter>();
  return made;
}

CompositionResult<CompositionRef> CompositionModel::create_desktop_target(std::uint64_t window, bool topmost) {
  if (auto failure = enter("CreateDesktopWindowTarget")) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  auto made = make(VisualKind::desktop_target);
  nodes_[made.id()].window = window;
  nodes_[made.id()].properties["IsTopmost"] = topmost;
  return made;
}

CompositionResult<void> CompositionModel::set(std::string_view call, const CompositionRef& object,
                                              std::string_view property, PropertyValue value) {
  if (auto failure = enter(call)) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(object.id());
  if (it == nodes_.end()) return tl::unexpected(CompositionError{kFail, "object closed"});
  // The effect reader takes the name from the Parameter object, not from the node's properties, so
  // the name is kept in both. This must happen before the value is moved into the properties
  // below.
  if (property == "Name") {
    if (const auto* name = std::get_if<std::string>(&value)) {
      if (const auto p = parameters_.find(object.id()); p != parameters_.end()) p->second->name = *name;
    }
  }
  it->second.properties.insert_or_assign(std::string(property), std::move(value));
  return {};
}

// Child order is call order, which the renderer uses as drawing order. Just the id is stored and
// no reference is counted: once a child's last reference goes, its id stays in the list and the
// renderer passes over it.
CompositionResult<void> CompositionModel::append(std::string_view call, const CompositionRef& parent,
                                                 const CompositionRef& child) {
  if (auto failure = enter(call)) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(parent.id());
  if (it == nodes_.end() || !nodes_.contains(child.id())) return tl::unexpected(CompositionError{kFail, "object closed"});
  it->second.children.push_back(child.id());
  return {};
}

// Copies the caller's effect graph into a tree of EffectNode values, so the graph's objects are
// not needed afterwards. The walk calls into those objects with the lock free; mutex_ is held just
// to recognise parameters and to store the result.
CompositionResult<CompositionRef> CompositionModel::create_effect_factory(GraphicsEffect* graph) {
  if (auto failure = enter("CreateEffectFactory")) return tl::unexpected(std::move(*failure));
  if (graph == nullptr) return tl::unexpected(CompositionError{kPointer, "no effect"});
  // Reads one effect and, through its sources, the graph below it.
  std::function<CompositionResult<EffectNode>(GraphicsEffectSource*)> read_source;
  const auto read_effect = [&](GraphicsEffect* effect) -> CompositionResult<EffectNode> {
    EffectNode node;
    std::u16string name;
    if (effect->get_name(&name) != kOk) return tl::unexpected(CompositionError{kInvalidArg, "effect name"});
    node.name = narrow(name);
    void* raw = nullptr;
    // A successful query hands over a reference, so each exit below this point has to release
    // interop.
    if (effect->query_interface(Iid::graphics_effect_d2d1_interop, &raw) != kOk) {
      return tl::unexpected(CompositionError{kNoInterface, "effect interop"});
    }
    auto* interop = static_cast<GraphicsEffectInterop*>(raw);
    EffectId id{};
    std::uint32_t count = 0, sources = 0;
    HResult hr = interop->get_effect_id(&id);
    if (hr == kOk) hr = interop->get_property_count(&count);
    // hr is part of the loop condition, so the first failure ends the loop and skips the later
    // steps. The error is reported once at the end, after interop is released, and the partly
    // filled node is dropped.
    for (std::uint32_t i = 0; hr == kOk && i < count; ++i) {
      EffectProperty value;
      hr = interop->get_property(i, &value);
      node.properties.push_back(std::move(value));
    }
    if (hr == kOk) hr = interop->get_source_count(&sources);
    node.effect = id;
    for (std::uint32_t i = 0; hr == kOk && i < sources; ++i) {
      GraphicsEffectSource* source = nullptr;
      hr = interop->get_source(i, &source);
      if (hr != kOk) break;
      auto read = read_source(source);
      // Released before the result is checked, so the reference from get_source is given back on
      // success and on failure alike.
      source->release();
      if (!read) {
        // This exit bypasses the common release below the loop and needs its own.
        interop->release();
        return read;
      }
      node.sources.push_back(std::move(*read));
    }
    interop->release();
    if (hr != kOk) return tl::unexpected(CompositionError{hr, "effect property"});
    return node;
  };
  // Assigned after read_effect because the two call each other: an effect reads its sources, and a
  // source that is itself an effect is read by read_effect. The recursion ends at parameters and
  // at effects without sources.
  read_source = [&](GraphicsEffectSource* source) -> CompositionResult<EffectNode> {
    {
      // Parameters are recognised by address first, since they refuse the graphics_effect query
      // below. The empty effect id marks the leaf for the renderer. The lock ends with this block
      // because reading a nested effect comes back here and locks again.
      std::lock_guard lock(mutex_);
      for (const auto& [id, parameter] : parameters_) {
        if (static_cast<GraphicsEffectSource*>(parameter.get()) == source) return EffectNode{std::nullopt, parameter->name, {}, {}};
      }
    }
    void* raw = nullptr;
    if (source->query_interface(Iid::graphics_effect, &raw) != kOk) {
      return tl::unexpected(CompositionError{kNoInterface, "effect source"});
    }
    auto* effect = static_cast<GraphicsEffect*>(raw);
    auto node = read_effect(effect);
    effect->release();
    return node;
  };
  auto root = read_effect(graph);
  if (!root) return tl::unexpected(std::move(root.error()));
  std::lock_guard lock(mutex_);
  // The node is made once the whole graph has been read, so a failed read leaves no factory
  // behind.
  auto made = make(VisualKind::effect_factory);
  nodes_[made.id()].effect = std::move(*root);
  return made;
}

CompositionResult<CompositionRef> CompositionModel::create_effect_brush(const CompositionRef& factory) {
  if (auto failure = enter("CreateBrush")) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(factory.id());
  if (it == nodes_.end()) return tl::unexpected(CompositionError{kFail, "object closed"});
  // The graph is copied out before make inserts into nodes_, so the iterator is not used across
  // the insertion. The brush owns its copy and outlives the factory.
  auto effect = it->second.effect;
  auto made = make(VisualKind::effect_brush);
  nodes_[made.id()].effect = std::move(effect);
  return made;
}

CompositionResult<void> CompositionModel::set_source_parameter(const CompositionRef& brush, std::string_view name,
                                                               const CompositionRef& source) {
  if (auto failure = enter("SetSourceParameter")) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(brush.id());
  if (it == nodes_.end()) return tl::unexpected(CompositionError{kFail, "object closed"});
  // Only the brush has to be live; the source is noted by id as given. Binding the same name again
  // replaces the earlier source.
  it->second.source_parameters.insert_or_assign(std::string(name), source.id());
  return {};
}

CompositionResult<CompositionRef> CompositionModel::create_path(GeometrySource* source) {
  if (auto failure = enter("CompositionPath")) return tl::unexpected(std::move(*failure));
  if (source == nullptr) return tl::unexpected(CompositionError{kPointer, "no geometry source"});
  void* raw = nullptr;
  if (source->query_interface(Iid::geometry_source_2d_interop, &raw) != kOk) {
    return tl::unexpected(CompositionError{kNoInterface, "geometry source interop"});
  }
  auto* interop = static_cast<GeometrySourceInterop*>(raw);
  // The geometry is produced at once, with the lock free, and its figure is copied into the node
  // below. Neither the source nor this local factory is kept.
  GeometryFactory factory;
  PathGeometryRef geometry;
  const HResult hr = interop->try_get_geometry_using_factory(&factory, &geometry);
  interop->release();
  // A failing call reports its own code, while a call that succeeds but yields no geometry becomes
  // kFail.
  if (hr != kOk || !geometry) return tl::unexpected(CompositionError{hr == kOk ? kFail : hr, "geometry"});
  std::lock_guard lock(mutex_);
  auto made = make(VisualKind::composition_path);
  nodes_[made.id()].properties["Figure"] = geometry->figure();
  return made;
}

CompositionResult<void> CompositionModel::insert_key_frame(const CompositionRef& animation, float progress,
                                                           float value) {
  if (auto failure = enter("InsertKeyFrame")) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(animation.id());
  if (it == nodes_.end()) return tl::unexpected(CompositionError{kFail, "object closed"});
  // Frames stay in insertion order whatever their progress, and start_animation takes the last one
  // inserted. The frame for the end of the animation must therefore be added last.
  it->second.key_frames.emplace_back(progress, value);
  return {};
}

CompositionResult<void> CompositionModel::start_animation(const CompositionRef& visual, std::string_view property,
                                                          const CompositionRef& animation) {
  if (auto failure = enter("StartAnimation")) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(visual.id());
  const auto a = nodes_.find(animation.id());
  if (it == nodes_.end() || a == nodes_.end()) return tl::unexpected(CompositionError{kFail, "object closed"});
  // A visual remembers one animated property, so starting a second one replaces the name. An
  // animation without key frames still sets it but leaves the property's value alone.
  it->second.animating = std::string(property);
  // The model jumps to the last key frame: the value the animation ends at.
  if (!a->second.key_frames.empty()) {
    it->second.properties.insert_or_assign(std::string(property), a->second.key_frames.back().second);
  }
  return {};
}

CompositionResult<void> CompositionModel::stop_animation(const CompositionRef& visual, std::string_view property) {
  if (auto failure = enter("StopAnimation")) return tl::unexpected(std::move(*failure));
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(visual.id());
  if (it == nodes_.end()) return tl::unexpected(CompositionError{kFail, "object closed"});
  // Stopping a property other than the remembered one changes nothing. The value that
  // start_animation wrote stays in place either way.
  if (it->second.animating == property) it->second.animating.reset();
  return {};
}

// The pointer is borrowed: it stays valid until the parameter's last reference is dropped. An id
// that is no parameter gives null.
GraphicsEffectSource* CompositionModel::source_parameter_face(const CompositionRef& parameter) {
  std::lock_guard lock(mutex_);
  const auto it = parameters_.find(parameter.id());
  return it == parameters_.end() ? nullptr : it->second.get();
}

// Returns a copy, so the caller can read it without the lock and does not see later changes.
std::optional<VisualNode> CompositionModel::node(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> CompositionModel::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void CompositionModel::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Switching the log off also empties it. Scripted failures keep working, because enter checks them
// whether or not it logs.
void CompositionModel::keep_calls(bool keep) {
  std::lock_guard lock(mutex_);
  keep_calls_ = keep;
  if (!keep) calls_.clear();
}

std::size_t CompositionModel::live_objects() const {
  std::lock_guard lock(mutex_);
  return nodes_.size();
}

// The name must equal the string the method passes to enter, such as "CreateBrush" for
// create_effect_brush. One failure waits per name, and a newer one replaces it.
void CompositionModel::fail_next(std::string call, CompositionError error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(std::move(call), std::move(error));
}

// Held shutdown callbacks are dropped without being run, and only the calling thread loses its
// dispatcher mark. Nodes, parameters, the id counter and the hold and log switches stay, so live
// references remain usable.
void CompositionModel::reset() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  failures_.clear();
  shutdowns_.clear();
  t_dispatchers.erase(this);
}

void CompositionModel::add_reference(ObjectId id) {
  std::lock_guard lock(mutex_);
  if (const auto it = nodes_.find(id); it != nodes_.end()) ++it->second.references;
}

void CompositionModel::drop_reference(ObjectId id) {
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(id);
  // The count is lowered inside the test: from 2 to 1 the node stays, from 1 to 0 it is erased
  // along with its parameter face. An unknown id is ignored.
  if (it == nodes_.end() || --it->second.references > 0) return;
  nodes_.erase(it);
  parameters_.erase(id);
}

// Logs the call even when it is about to fail, then uses up the failure armed for that name. It
// takes mutex_ itself, so callers run it before their own lock.
std::optional<CompositionError> CompositionModel::enter(std::string_view call) {
  std::lock_guard lock(mutex_);
  if (keep_calls_) calls_.emplace_back(call);
  const auto it = failures_.find(call);
  if (it == failures_.end()) return std::nullopt;
  auto error = std::move(it->second);
  failures_.erase(it);
  return error;
}

// Callers hold mutex_, since this changes next_ and nodes_ without locking. Ids only count up, so
// the id of an erased node is not given to a new one.
CompositionRef CompositionModel::make(VisualKind kind) {
  const ObjectId id = next_++;
  VisualNode node;
  node.id = id;
  node.kind = kind;
  node.references = 1;
  nodes_.emplace(id, std::move(node));
  return reference(id);
}

CompositionModel& composition_model() {
  static CompositionModel model;
  return model;
}

}  // namespace platform
