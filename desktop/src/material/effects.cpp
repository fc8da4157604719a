// The frost effects and the outline geometry source, each an object with several faces that
// share one reference count.
#include "material/effects.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace quillet::material {
namespace {

using namespace platform;

// Counts every ComObject and every Companion, so an effect whose marshaler answer is still held
// adds two. Constructors raise it and destruction lowers it.
std::atomic<std::size_t> g_live{0};

constexpr std::string_view kEffectClass = "Windows.Graphics.Effects.IGraphicsEffect";
constexpr std::string_view kEffectSourceClass = "Windows.Graphics.Effects.IGraphicsEffectSource";
constexpr std::string_view kGeometrySourceClass = "Windows.Graphics.IGeometrySource2D";

// UTF-16 with every surrogate paired.
bool is_valid_utf16(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The length test must come first, so a high surrogate in last place fails without reading
      // past the end.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Steps over the low half just checked; otherwise the next pass would reject it as unpaired.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The marshaler and weak-reference source answers: objects of their own that keep the
// controlling object alive.
class Companion final : public UnknownFace {
 public:
  explicit Companion(UnknownFace* owner) : owner_(owner) {
    owner_->add_ref();
    g_live.fetch_add(1);
  }
  // Answers come from the owner, so a face obtained here holds a reference on the owner and not on
  // this companion.
  HResult query_interface(Iid iid, void** out) override { return owner_->query_interface(iid, out); }
  std::uint32_t add_ref() override { return ++count_; }
  std::uint32_t release() override {
    const auto left = --count_;
    if (left == 0) {
      // Gives back the reference taken in the constructor. This may delete the owner, so nothing
      // after it may touch owner_.
      owner_->release();
      g_live.fetch_sub(1);
      delete this;
    }
    return left;
  }

 private:
  UnknownFace* owner_;
  // Starts at one: that reference belongs to whoever receives the new companion, so query does not
  // add another.
  std::atomic<std::uint32_t> count_{1};
};

// Reference counting and the interface table shared by the two kinds of object.
class ComObject {
 public:
  ComObject() { g_live.fetch_add(1); }
  // Virtual because release deletes through a ComObject pointer, and Effect must still release its
  // source.
  virtual ~ComObject() { g_live.fetch_sub(1); }
  std::uint32_t add_ref() { return ++count_; }
  std::uint32_t release() {
    // The result is kept in a local because the object, count included, is gone after the delete.
    const auto left = --count_;
    if (left == 0) delete this;
    return left;
  }
  // The face for `iid`, or none.
  virtual void* face(Iid iid) = 0;
  virtual UnknownFace* identity() = 0;

  HResult query(Iid iid, void** out) {
    if (out == nullptr) return kPointer;
    // These two ids never reach face(). Each request makes a new Companion, which takes its own
    // reference on the object, so this path skips add_ref.
    if (iid == Iid::marshal || iid == Iid::weak_reference_source) {
      *out = static_cast<UnknownFace*>(new Companion(identity()));
      return kOk;
    }
    *out = face(iid);
    // The null from face() is already stored in *out, so a caller never sees a stale pointer after
    // kNoInterface.
    if (*out == nullptr) return kNoInterface;
    add_ref();
    return kOk;
  }

 private:
  std::atomic<std::uint32_t> count_{1};
};

// Succeeds with an empty list: count zero and a null array, leaving the caller no array to free.
HResult no_iids(std::uint32_t* count, const Iid** iids) {
  if (count == nullptr || iids == nullptr) return kPointer;
  *count = 0;
  *iids = nullptr;
  return kOk;
}

HResult class_name(std::string* out, std::string_view name) {
  if (out == nullptr) return kPointer;
  *out = std::string(name);
  return kOk;
}

HResult base_trust(TrustLevel* level) {
  if (level == nullptr) return kPointer;
  *level = TrustLevel::base_trust;
  return kOk;
}

// A face of `Owner`: its unknown methods go to the object; inspectable faces answer no
// interface ids, their class name and base trust.
template <class Base, class Owner>
struct UnknownOf : Base {
  // Null until the owner's constructor sets it. Every unknown method goes through it, so it must
  // be set before the face is handed out.
  Owner* self = nullptr;
  HResult query_interface(Iid iid, void** out) override { return self->query(iid, out); }
  std::uint32_t add_ref() override { return self->add_ref(); }
  std::uint32_t release() override { return self->release(); }
};

// kClass is a reference to one of the constants above, since a string_view cannot itself be a
// template argument by value.
template <class Base, class Owner, const std::string_view& kClass>
struct InspectableOf : UnknownOf<Base, Owner> {
  HResult get_iids(std::uint32_t* c, const Iid** i) override { return no_iids(c, i); }
  HResult get_runtime_class_name(std::string* out) override { return class_name(out, kClass); }
  HResult get_trust_level(TrustLevel* level) override { return base_trust(level); }
};

// Declared ahead because the faces point to Effect while Effect holds them as members. Face
// methods that read its fields are defined after the class.
class Effect;

struct EffectFace final : InspectableOf<GraphicsEffect, Effect, kEffectClass> {
  HResult get_name(std::u16string* name) override;
  HResult put_name(std::u16string_view name) override;
};

struct InteropFace final : UnknownOf<GraphicsEffectInterop, Effect> {
  HResult get_effect_id(EffectId* id) override;
  HResult get_named_property_mapping(const std::u16string* name, std::uint32_t* index,
                                     PropertyMapping* mapping) override;
  // Both kinds have three properties, so this must stay in step with the indices 0 to 2 that
  // get_property answers.
  HResult get_property_count(std::uint32_t* count) override {
    if (count == nullptr) return kPointer;
    *count = 3;
    return kOk;
  }
  HResult get_property(std::uint32_t index, EffectProperty* value) override;
  HResult get_source(std::uint32_t index, GraphicsEffectSource** source) override;
  HResult get_source_count(std::uint32_t* count) override {
    if (count == nullptr) return kPointer;
    *count = 1;
    return kOk;
  }
};

// One class serves both effects: a blur_ value makes it the blur, an empty one the colour matrix.
// The faces are members, so they live and die with the object and its single count.
class Effect final : public ComObject {
 public:
  Effect(std::u16string name, GraphicsEffectSource* source, std::optional<float> blur, bool light)
      : source_(source), name_(std::move(name)), blur_(blur), light_(light) {
    // All four faces need the back pointer; one left out would dereference null on its first call.
    identity_.self = effect_.self = source_face_.self = interop_.self = this;
    // The source may be null; otherwise the effect holds a reference until its destructor runs.
    if (source_) source_->add_ref();
  }
  ~Effect() override {
    if (source_) source_->release();
  }
  void* face(Iid iid) override {
    switch (iid) {
      // These three ids share one pointer because COM callers compare the unknown pointer to tell
      // whether two faces belong to the same object.
      case Iid::unknown:
      case Iid::inspectable:
      case Iid::agile_object:
        return static_cast<InspectableFace*>(&identity_);
      case Iid::graphics_effect:
        return static_cast<GraphicsEffect*>(&effect_);
      case Iid::graphics_effect_source:
        return static_cast<GraphicsEffectSource*>(&source_face_);
      case Iid::graphics_effect_d2d1_interop:
        return static_cast<GraphicsEffectInterop*>(&interop_);
      default:
        return nullptr;
    }
  }
  UnknownFace* identity() override { return &identity_; }
  GraphicsEffect* effect_face() { return &effect_; }

  InspectableOf<InspectableFace, Effect, kEffectClass> identity_;
  EffectFace effect_;
  InspectableOf<GraphicsEffectSource, Effect, kEffectSourceClass> source_face_;
  InteropFace interop_;
  GraphicsEffectSource* source_;
  // Guards name_ alone. The source, blur and light values are set in the constructor and only read
  // afterwards, so they need no lock.
  std::shared_mutex name_lock_;
  std::u16string name_;
  std::optional<float> blur_;  // the blur effect; none for the colour matrix
  bool light_;
};

HResult EffectFace::get_name(std::u16string* name) {
  if (name == nullptr) return kPointer;
  // Readers share the lock, and the name is copied out while it is held, so put_name cannot change
  // it midway.
  std::shared_lock lock(self->name_lock_);
  *name = self->name_;
  return kOk;
}

HResult EffectFace::put_name(std::u16string_view name) {
  std::unique_lock lock(self->name_lock_);
  self->name_ = std::u16string(name);
  return kOk;
}

HResult InteropFace::get_effect_id(EffectId* id) {
  if (id == nullptr) return kPointer;
  *id = self->blur_ ? EffectId::gaussian_blur : EffectId::color_matrix;
  return kOk;
}

HResult InteropFace::get_named_property_mapping(const std::u16string* name, std::uint32_t* index,
                                                PropertyMapping* mapping) {
  if (name == nullptr || index == nullptr || mapping == nullptr) return kPointer;
  // Checked before the effect kind, so a malformed name gives kNoUnicodeTranslation on the colour
  // effect too.
  if (!is_valid_utf16(*name)) return kNoUnicodeTranslation;
  // The colour matrix has no named properties; its values are reachable by index only.
  if (!self->blur_) return kInvalidArg;
  // Two names lead to the same property. The indices given here are those get_property uses for
  // the blur, and a failed lookup leaves both outputs untouched.
  if (*name == u"BlurAmount" || *name == u"StandardDeviation") {
    *index = 0;
  } else if (*name == u"Optimization") {
    *index = 1;
  } else if (*name == u"BorderMode") {
    *index = 2;
  } else {
    return kInvalidArg;
  }
  *mapping = PropertyMapping::direct;
  return kOk;
}

HResult InteropFace::get_property(std::uint32_t index, EffectProperty* value) {
  if (value == nullptr) return kPointer;
  if (self->blur_) {
    switch (index) {
      case 0:
        *value = *self->blur_;
        return kOk;
      case 1:  // optimization: balanced
      case 2:  // border mode: hard
        *value = std::uint32_t{1};
        return kOk;
      default:
        return kInvalidArg;
    }
  }
  switch (index) {
    case 0: {
      // Worked out on each call from light_, and passed on as a flat list of 20 floats, row by
      // row.
      const auto matrix = frost_color_matrix(self->light_);
      *value = std::vector<float>(matrix.begin(), matrix.end());
      return kOk;
    }
    case 1:  // alpha mode: premultiplied
      *value = std::uint32_t{1};
      return kOk;
    case 2:  // clamp output
      *value = true;
      return kOk;
    default:
      return kInvalidArg;
  }
}

HResult InteropFace::get_source(std::uint32_t index, GraphicsEffectSource** source) {
  if (source == nullptr) return kPointer;
  // An effect built without a source still reports a source count of one, but asking for it ends
  // here with null and kInvalidArg.
  if (index != 0 || self->source_ == nullptr) {
    *source = nullptr;
    return kInvalidArg;
  }
  // The caller receives its own reference and must release it.
  self->source_->add_ref();
  *source = self->source_;
  return kOk;
}

class Outline;

struct OutlineInterop final : UnknownOf<GeometrySourceInterop, Outline> {
  HResult get_geometry(PathGeometryRef* geometry) override;
  HResult try_get_geometry_using_factory(GeometryFactory* factory, PathGeometryRef* geometry) override;
};

class Outline final : public ComObject {
 public:
  explicit Outline(PathGeometryRef geometry) : geometry_(std::move(geometry)) {
    identity_.self = source_.self = interop_.self = this;
  }
  void* face(Iid iid) override {
    switch (iid) {
      case Iid::unknown:
      case Iid::inspectable:
      case Iid::agile_object:
        return static_cast<InspectableFace*>(&identity_);
      case Iid::geometry_source_2d:
        return static_cast<GeometrySource*>(&source_);
      case Iid::geometry_source_2d_interop:
        return static_cast<GeometrySourceInterop*>(&interop_);
      default:
        return nullptr;
    }
  }
  UnknownFace* identity() override { return &identity_; }

  InspectableOf<InspectableFace, Outline, kGeometrySourceClass> identity_;
  InspectableOf<GeometrySource, Outline, kGeometrySourceClass> source_;
  OutlineInterop interop_;
  PathGeometryRef geometry_;
};

HResult OutlineInterop::get_geometry(PathGeometryRef* geometry) {
  if (geometry == nullptr) return kPointer;
  *geometry = self->geometry_;
  return kOk;
}

HResult OutlineInterop::try_get_geometry_using_factory(GeometryFactory* factory, PathGeometryRef* geometry) {
  if (factory == nullptr || geometry == nullptr) return kPointer;
  // The copy is made with the caller's factory. The path has to be opened before simplify can
  // write into it and closed before it can be used; *geometry is assigned only after all steps
  // succeed.
  auto path = factory->create_path_geometry();
  if (!path) return path.error().code;
  if (auto opened = (*path)->open(); !opened) return opened.error().code;
  if (auto simplified = self->geometry_->simplify(0.1F, **path); !simplified) return simplified.error().code;
  if (auto closed = (*path)->close(); !closed) return closed.error().code;
  *geometry = std::move(*path);
  return kOk;
}

}  // namespace

// Rows are input channels, columns are output channels, and the last row is an offset. Colours are
// saturated by s around their luminance, scaled by b, then lifted by the offset. Alpha passes
// unchanged.
std::array<float, 20> frost_color_matrix(bool light) {
  const float s = light ? 1.05F : 1.45F;
  const float b = light ? 0.28F : 0.38F;
  const float o_r = light ? 0.675F : 0.022F;
  const float o_g = light ? 0.684F : 0.025F;
  const float o_b = light ? 0.695F : 0.03F;
  // The weights add up to 1, so greys stay level before the offset: a grey v gives v * b plus the
  // offset. White in red is 0.38 + 0.022 = 0.402 when dark and 0.28 + 0.675 = 0.955 when light.
  const float lr = 0.2126F, lg = 0.7152F, lb = 0.0722F;
  // Negative here, as s is above 1, so strong colours can drop below zero. Pure red on dark gives
  // green 0.2126 * -0.45 * 0.38 + 0.025, about -0.011, which the clamp output property cuts off.
  const float k = 1.0F - s;
  return {(lr * k + s) * b, lr * k * b,       lr * k * b,       0.0F,  //
          lg * k * b,       (lg * k + s) * b, lg * k * b,       0.0F,  //
          lb * k * b,       lb * k * b,       (lb * k + s) * b, 0.0F,  //
          0.0F,             0.0F,             0.0F,             1.0F,  //
          o_r,              o_g,              o_b,              0.0F};
}

GraphicsEffect* create_frost_blur_effect(std::u16string name, GraphicsEffectSource* source, float blur_amount) {
  // The object starts with a count of one, and that reference passes to the caller; releasing the
  // returned face to zero deletes the whole effect. The light flag is not read for a blur.
  return (new Effect(std::move(name), source, blur_amount, false))->effect_face();
}

GraphicsEffect* create_frost_color_effect(std::u16string name, GraphicsEffectSource* source, bool light) {
  return (new Effect(std::move(name), source, std::nullopt, light))->effect_face();
}

// The geometry must not be null, as try_get_geometry_using_factory dereferences it. The caller
// owns the one starting reference.
GeometrySource* create_outline_geometry_source(PathGeometryRef geometry) {
  return &(new Outline(std::move(geometry)))->source_;
}

// Returns to zero once every effect, outline and companion has been released, which makes it
// usable as a leak check.
std::size_t live_effect_objects() { return g_live.load(); }

}  // namespace quillet::material
