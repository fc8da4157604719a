// The program's frost effects and outline geometry source as the Windows composition hands
// them to the system, read through their COM faces as a compositor reads them: identities and
// faces, the Direct2D effect ids, the properties boxed by PropertyValue (the system's, or where
// it has none, as Wine 8 has not, a stand-in keeping each box's type), the sources, and the
// Direct2D geometry Wine's d2d1 builds and answers for.
#include <windows.h>

#include <d2d1.h>
#include <d2d1effects.h>
#include <objidl.h>
#include <roapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "material/effects.hpp"
#include "platform/testing/composition_model.hpp"
#include "platform/win32_com_object.hpp"
#include "platform/win32_composition.hpp"
#include "platform/winrt_composition_abi.hpp"

namespace quillet::material {
namespace {

using namespace platform::windows::abi;

// Wraps the program's frost graph and outline in native COM objects and reads them back as a
// compositor would. The helpers query faces, compare identities and read class names; a native
// leaf and a set of property boxes stand in for what the system would supply. One test walks from
// the colour effect to the blur to the leaf and unboxes the properties, the other asks the
// outline's Direct2D geometry for bounds and hits. Both end by counting live objects, so every
// reference taken on the way must be released first.
template <class I>
I* face(IUnknown* object) {
  // Starts as a non-null marker, so a refused query passes only if it wrote null, as COM requires.
  void* out = reinterpret_cast<void*>(1);
  if (FAILED(object->QueryInterface(I::iid, &out))) {
    EXPECT_EQ(out, nullptr);
    return nullptr;
  }
  // The caller owns this reference and must release it.
  return static_cast<I*>(out);
}

// COM promises the same IUnknown pointer for every face of one object, so equal results mean one
// object. The reference is given back before returning: the result is only for comparing, while
// the caller still holds the object.
IUnknown* identity(IUnknown* object) {
  IUnknown* out = nullptr;
  (void)object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&out));
  out->Release();
  return out;
}

std::wstring class_name(IInspectable* object) {
  HSTRING name = nullptr;
  EXPECT_EQ(object->GetRuntimeClassName(&name), S_OK);
  UINT32 length = 0;
  const wchar_t* raw = WindowsGetStringRawBuffer(name, &length);
  // The length is used rather than a terminator, and the text is copied before the HSTRING that
  // owns the buffer is deleted.
  std::wstring text(raw, length);
  WindowsDeleteString(name);
  return text;
}

// The native object the composition answers for its "Desktop" source parameter.
class DesktopParameter final : public IGraphicsEffectSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // Answers only these three faces; others get E_NOINTERFACE with the output already null.
    if (iid != IID_IUnknown && iid != kIidInspectable && iid != IGraphicsEffectSource::iid) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  // Never deletes, because the object lives on the test's stack. The count exists to be compared
  // at the end.
  ULONG STDMETHODCALLTYPE Release() override { return --count; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(::TrustLevel*) override { return E_NOTIMPL; }
  // Starts at 1 for the test itself, so a balanced run returns to 1.
  std::atomic<ULONG> count{1};
};

// Windows.Foundation.PropertyValue where the system lacks it (Wine 8): boxes that keep their
// type and refuse being read as another, as the system's do.
class Box final : public platform::ComObject<IPropertyValue, kIidInspectable, IPropertyValue::iid> {
 public:
  enum Type { kSingle = 4, kUInt32 = 6, kBoolean = 11, kSingleArray = 1028 };  // PropertyType's values
  // Only the argument that matches the type is ever read back; the others are fillers.
  Box(Type type, std::vector<float> values, UINT32 number, bool flag)
      : type_(type), values_(std::move(values)), number_(number), flag_(flag) {}
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(::TrustLevel*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Type(std::int32_t* type) override {
    *type = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* value) override {
    // A getter for another type fails and leaves the output untouched, so a property boxed with
    // the wrong type fails the test instead of being converted.
    if (type_ != kUInt32) return TYPE_E_TYPEMISMATCH;
    *value = number_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSingle(FLOAT* value) override {
    if (type_ != kSingle) return TYPE_E_TYPEMISMATCH;
    *value = values_.at(0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) override {
    if (type_ != kBoolean) return TYPE_E_TYPEMISMATCH;
    *value = flag_;
    return S_OK;
  }
  // The caller gets its own copy of the array from the COM task allocator and frees it with
  // CoTaskMemFree, as the matrix check below does.
  HRESULT STDMETHODCALLTYPE GetSingleArray(UINT32* length, FLOAT** value) override {
    if (type_ != kSingleArray) return TYPE_E_TYPEMISMATCH;
    *length = static_cast<UINT32>(values_.size());
    *value = static_cast<FLOAT*>(CoTaskMemAlloc(values_.size() * sizeof(FLOAT)));
    std::copy(values_.begin(), values_.end(), *value);
    return S_OK;
  }

 private:
  // Private, so a box cannot be put on the stack or deleted directly; it has to go through its
  // reference count.
  ~Box() override = default;
  Type type_;
  std::vector<float> values_;
  UINT32 number_;
  bool flag_;
};

// Makes the typed boxes. It is a plain member of BoxingActivation rather than a counted heap
// object, so AddRef and Release return fixed numbers, QueryInterface takes no reference, and its
// lifetime is that of the activation.
class BoxStatics final : public IPropertyValueStatics {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != kIidInspectable && iid != IPropertyValueStatics::iid) return E_NOINTERFACE;
    *out = static_cast<IPropertyValueStatics*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(::TrustLevel*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateUInt32(UINT32 value, IInspectable** out) override {
    *out = new Box(Box::kUInt32, {}, value, false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSingle(FLOAT value, IInspectable** out) override {
    *out = new Box(Box::kSingle, {value}, 0, false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateBoolean(boolean value, IInspectable** out) override {
    *out = new Box(Box::kBoolean, {}, 0, value != 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSingleArray(UINT32 length, FLOAT* value, IInspectable** out) override {
    *out = new Box(Box::kSingleArray, std::vector<float>(value, value + length), 0, false);
    return S_OK;
  }
};

// Answers for the PropertyValue factory alone. Instances and dispatcher queues fail, since
// wrapping an effect here needs only boxes.
class BoxingActivation final : public platform::windows::WinrtActivation {
 public:
  platform::HResult activate_instance(std::wstring_view, void**) override { return platform::kFail; }
  platform::HResult activation_factory(std::wstring_view class_id, const GUID& iid, void** factory) override {
    // The same code the system gives for a class it does not know.
    if (class_id != L"Windows.Foundation.PropertyValue") return static_cast<platform::HResult>(REGDB_E_CLASSNOTREG);
    return static_cast<platform::HResult>(statics_.QueryInterface(iid, factory));
  }
  platform::HResult create_dispatcher_queue_controller(void**) override { return platform::kFail; }

 private:
  BoxStatics statics_;
};

// The system's PropertyValue where it has one, else the stand-in's.
std::shared_ptr<platform::windows::WinrtActivation> boxing() {
  IInspectable* statics = nullptr;
  HSTRING name = nullptr;
  (void)WindowsCreateString(L"Windows.Foundation.PropertyValue", 32, &name);
  const HRESULT hr = RoGetActivationFactory(name, IPropertyValueStatics::iid, reinterpret_cast<void**>(&statics));
  WindowsDeleteString(name);
  if (FAILED(hr)) return std::make_shared<BoxingActivation>();
  statics->Release();
  return platform::windows::system_activation();
}

// Builds colour over blur over the desktop parameter, wraps the whole graph through its outermost
// effect, then reads it from the outside in.
TEST(EffectObjectsOnWindows, TheFrostGraphReadsThroughItsComFacesAsTheCompositorReadsIt) {
  platform::CompositionModel model;
  auto parameter = model.create("CreateEffectSourceParameter", platform::VisualKind::effect_source_parameter);
  ASSERT_TRUE(parameter);
  platform::GraphicsEffectSource* desktop = model.source_parameter_face(*parameter);
  // Declared outside the block below, so it outlives the wrappers and its count can be read once
  // they are gone.
  DesktopParameter native_desktop;
  {
    platform::GraphicsEffect* blur = create_frost_blur_effect(u"Frost", desktop, 10.5F);
    void* blur_source = nullptr;
    ASSERT_EQ(blur->query_interface(platform::Iid::graphics_effect_source, &blur_source), platform::kOk);
    platform::GraphicsEffect* colour =
        create_frost_color_effect(u"FrostColor", static_cast<platform::GraphicsEffectSource*>(blur_source), true);
    // The query took a reference of its own, so both it and the creating one are released. From
    // here the colour effect alone keeps the blur alive.
    static_cast<platform::GraphicsEffectSource*>(blur_source)->release();
    blur->release();
    int resolved = 0;
    // The callback maps the program's own leaf to its native object. It knows the desktop
    // parameter only and refuses any other source.
    auto wrapped = platform::windows::wrap_graphics_effect(
        colour, boxing(), [&](platform::GraphicsEffectSource* source, void** out) -> platform::HResult {
          if (source != desktop) return platform::kNoInterface;
          ++resolved;
          return static_cast<platform::HResult>(native_desktop.QueryInterface(IGraphicsEffectSource::iid, out));
        });
    // Released straight after wrapping, so everything read below relies on the wrapper's own
    // reference.
    colour->release();
    ASSERT_TRUE(wrapped) << wrapped.error().text;
    auto* effect = static_cast<IGraphicsEffect*>(*wrapped);

    // One identity behind every face; the faces the compositor asks for, and no others.
    auto* interop = face<IGraphicsEffectD2D1Interop>(effect);
    auto* source = face<IGraphicsEffectSource>(effect);
    ASSERT_TRUE(interop && source);
    EXPECT_EQ(identity(interop), identity(effect));
    EXPECT_EQ(identity(source), identity(effect));
    void* agile = nullptr;
    // IAgileObject adds no methods; answering it is the whole statement that the object may be
    // used from any apartment.
    ASSERT_EQ(effect->QueryInterface(IID_IAgileObject, &agile), S_OK);
    static_cast<IUnknown*>(agile)->Release();
    void* marshal = nullptr;
    ASSERT_EQ(effect->QueryInterface(IID_IMarshal, &marshal), S_OK);  // the free-threaded marshaler
    static_cast<IUnknown*>(marshal)->Release();
    // The effect wrapper must not claim the geometry's face.
    EXPECT_EQ(face<IGeometrySource2DInterop>(effect), nullptr);
    EXPECT_EQ(class_name(effect), L"Windows.Graphics.Effects.IGraphicsEffect");
    // The name follows the face it is asked through, although both belong to one object.
    EXPECT_EQ(class_name(source), L"Windows.Graphics.Effects.IGraphicsEffectSource");
    ::TrustLevel trust = FullTrust;
    EXPECT_EQ(effect->GetTrustLevel(&trust), S_OK);
    EXPECT_EQ(trust, BaseTrust);

    // The name round-trips through HSTRINGs.
    HSTRING name = nullptr;
    ASSERT_EQ(effect->get_Name(&name), S_OK);
    EXPECT_EQ(std::wstring(WindowsGetStringRawBuffer(name, nullptr)), L"FrostColor");
    WindowsDeleteString(name);
    HSTRING renamed = nullptr;
    ASSERT_EQ(WindowsCreateString(L"Tint", 4, &renamed), S_OK);
    ASSERT_EQ(effect->put_Name(renamed), S_OK);
    // The test's handle is gone before the name is read back, so the effect must hold the string
    // itself.
    WindowsDeleteString(renamed);
    ASSERT_EQ(effect->get_Name(&name), S_OK);
    EXPECT_EQ(std::wstring(WindowsGetStringRawBuffer(name, nullptr)), L"Tint");
    WindowsDeleteString(name);

    // The colour matrix, then its source: the blur, whose source is the compositor's parameter.
    GUID id{};
    UINT count = 0;
    ASSERT_EQ(interop->GetEffectId(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, CLSID_D2D1ColorMatrix));
    ASSERT_EQ(interop->GetSourceCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    IGraphicsEffectSource* next = nullptr;
    // With one source, index 1 is the first out of range.
    EXPECT_EQ(interop->GetSource(1, &next), E_INVALIDARG);
    ASSERT_EQ(interop->GetSource(0, &next), S_OK);
    auto* blur_interop = face<IGraphicsEffectD2D1Interop>(next);
    ASSERT_TRUE(blur_interop);
    ASSERT_EQ(blur_interop->GetEffectId(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, CLSID_D2D1GaussianBlur));
    // Starts at a value other than the expected 2, so a call that wrote nothing would be noticed.
    UINT index = 9;
    GraphicsEffectPropertyMapping mapping{};
    ASSERT_EQ(blur_interop->GetNamedPropertyMapping(L"BorderMode", &index, &mapping), S_OK);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(mapping, GraphicsEffectPropertyMapping::direct);
    // Names must match exactly: this spelling is an invalid argument, while a null name is
    // reported as a bad pointer.
    EXPECT_EQ(blur_interop->GetNamedPropertyMapping(L"blurAmount", &index, &mapping), E_INVALIDARG);
    EXPECT_EQ(blur_interop->GetNamedPropertyMapping(nullptr, &index, &mapping), E_POINTER);
    IGraphicsEffectSource* leaf = nullptr;
    ASSERT_EQ(blur_interop->GetSource(0, &leaf), S_OK);
    // The leaf is the test's own native object, not a wrapper around it, and the callback was
    // needed just once to find it.
    EXPECT_EQ(leaf, static_cast<IGraphicsEffectSource*>(&native_desktop));
    EXPECT_EQ(resolved, 1);
    leaf->Release();

    // The properties, boxed with their own types: the matrix as 20 singles, the flags as
    // booleans, the enumerations as unsigned 32-bit values.
    IPropertyValue* value = nullptr;
    // The colour effect has properties 0 to 2, so index 3 is the first out of range.
    EXPECT_EQ(interop->GetProperty(3, &value), E_INVALIDARG);
    // Asked for with the same flag the colour effect was created with, so the values must be equal
    // exactly. A Direct2D colour matrix has five rows of four, hence the 20 floats.
    const auto matrix = frost_color_matrix(true);
    ASSERT_EQ(interop->GetProperty(0, &value), S_OK);
    UINT32 length = 0;
    FLOAT* floats = nullptr;
    ASSERT_EQ(value->GetSingleArray(&length, &floats), S_OK);
    ASSERT_EQ(length, 20u);
    EXPECT_TRUE(std::equal(matrix.begin(), matrix.end(), floats));
    CoTaskMemFree(floats);
    value->Release();
    ASSERT_EQ(interop->GetProperty(1, &value), S_OK);
    UINT32 alpha_mode = 0;
    ASSERT_EQ(value->GetUInt32(&alpha_mode), S_OK);
    EXPECT_EQ(alpha_mode, 1u);
    value->Release();
    ASSERT_EQ(interop->GetProperty(2, &value), S_OK);
    boolean clamp = 0;
    ASSERT_EQ(value->GetBoolean(&clamp), S_OK);
    EXPECT_TRUE(clamp);
    value->Release();
    ASSERT_EQ(blur_interop->GetProperty(0, &value), S_OK);
    FLOAT amount = 0;
    ASSERT_EQ(value->GetSingle(&amount), S_OK);
    EXPECT_EQ(amount, 10.5F);
    value->Release();
    // Index 2 is the BorderMode found by name above. Mode starts at 0, so reading 1 shows that the
    // box really supplied it.
    for (const UINT index : {1u, 2u}) {
      ASSERT_EQ(blur_interop->GetProperty(index, &value), S_OK);
      UINT32 mode = 0;
      ASSERT_EQ(value->GetUInt32(&mode), S_OK) << index;
      EXPECT_EQ(mode, 1u) << index;
      value->Release();
    }
    // Each face and each source came with its own reference. The effect goes last, and after it
    // the wrappers should be gone.
    blur_interop->Release();
    next->Release();
    source->Release();
    interop->Release();
    effect->Release();
  }
  // The wrappers released the program's objects and the parameter they were given.
  EXPECT_EQ(live_effect_objects(), 0u);
  EXPECT_EQ(native_desktop.count.load(), 1u);
}

// Takes an outline through the wrapper to real Direct2D geometries, checks their shape by bounds
// and by points, then checks the wrapper's weak reference.
TEST(EffectObjectsOnWindows, TheOutlineIsADirect2DGeometryFilledInsideItsPolygonOnly) {
  // An L: the notch at the top right lies inside the bounds but outside the outline.
  platform::GeometryFactory factory;
  auto path = *factory.create_path_geometry();
  ASSERT_TRUE(path->open());
  path->begin_figure({10, 10}, true);
  // With the start at 10,10 this makes six corners: an upper arm from x 10 to 50 above a body from
  // x 10 to 90 that begins at y 30.
  path->add_lines({{50, 10}, {50, 30}, {90, 30}, {90, 70}, {10, 70}});
  path->end_figure(true);
  ASSERT_TRUE(path->close());
  platform::GeometrySource* outline = create_outline_geometry_source(path);
  auto wrapped = platform::windows::wrap_geometry_source(outline);
  // The wrapper must keep the outline alive alone from here.
  outline->release();
  ASSERT_TRUE(wrapped) << wrapped.error().text;
  auto* source = static_cast<IGeometrySource2D*>(*wrapped);
  EXPECT_EQ(class_name(source), L"Windows.Graphics.IGeometrySource2D");
  EXPECT_EQ(face<IGraphicsEffect>(source), nullptr);
  auto* interop = face<IGeometrySource2DInterop>(source);
  ASSERT_TRUE(interop);
  EXPECT_EQ(identity(interop), identity(source));

  ID2D1Factory* d2d = nullptr;
  ASSERT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                              reinterpret_cast<void**>(&d2d)),
            S_OK);
  // Two ways to the same shape: the geometry the source already holds, and one obtained with the
  // caller's factory. A null factory is refused with E_POINTER.
  ID2D1Geometry* held = nullptr;
  ID2D1Geometry* simplified = nullptr;
  ASSERT_EQ(interop->GetGeometry(&held), S_OK);
  EXPECT_EQ(interop->TryGetGeometryUsingFactory(nullptr, &simplified), E_POINTER);
  ASSERT_EQ(interop->TryGetGeometryUsingFactory(d2d, &simplified), S_OK);
  // Both geometries have to give the same answers.
  for (ID2D1Geometry* geometry : {held, simplified}) {
    D2D1_RECT_F bounds{};
    ASSERT_EQ(geometry->GetBounds(nullptr, &bounds), S_OK);
    EXPECT_EQ(bounds.left, 10.0F);
    EXPECT_EQ(bounds.top, 10.0F);
    EXPECT_EQ(bounds.right, 90.0F);
    EXPECT_EQ(bounds.bottom, 70.0F);
    struct Probe {
      float x, y;
      BOOL inside;
    };
    // In turn: the upper arm, the body, the notch, and a point right of the edge at 90. The notch
    // point 70,20 lies within the bounds, so only a true fill test rejects it; a bounding box
    // would accept it.
    for (const Probe p : {Probe{30, 20, TRUE}, Probe{70, 50, TRUE}, Probe{70, 20, FALSE}, Probe{95, 50, FALSE}}) {
      // Starts as the wrong answer, so a call that leaves it unwritten fails the comparison.
      BOOL contains = !p.inside;
      ASSERT_EQ(geometry->FillContainsPoint(D2D1::Point2F(p.x, p.y), nullptr, 0.1F, &contains), S_OK);
      EXPECT_EQ(contains, p.inside) << p.x << "," << p.y;
    }
  }
  // Every extra reference goes now, since one left over would keep the final Release below from
  // reaching 0.
  simplified->Release();
  held->Release();
  d2d->Release();
  interop->Release();

  // A weak reference resolves to the object while it is held, and to nothing once it is gone.
  auto* weak_source = face<IWeakReferenceSource>(source);
  ASSERT_TRUE(weak_source);
  IWeakReference* weak = nullptr;
  ASSERT_EQ(weak_source->GetWeakReference(&weak), S_OK);
  weak_source->Release();
  IInspectable* resolved = nullptr;
  ASSERT_EQ(weak->Resolve(IGeometrySource2D::iid, &resolved), S_OK);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(identity(resolved), identity(source));
  // Resolving gave a strong reference, which must go before the object can die.
  resolved->Release();
  // The last strong reference: 0 shows that the weak one does not keep the object alive.
  EXPECT_EQ(source->Release(), 0u);
  // Non-null beforehand, so the null below must come from Resolve, which reports a dead object
  // with S_OK and a null result, not with an error.
  resolved = reinterpret_cast<IInspectable*>(1);
  EXPECT_EQ(weak->Resolve(IGeometrySource2D::iid, &resolved), S_OK);
  EXPECT_EQ(resolved, nullptr);
  weak->Release();
  EXPECT_EQ(live_effect_objects(), 0u);
}

}  // namespace
}  // namespace quillet::material
