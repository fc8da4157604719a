// The composition of Windows on Windows.UI.Composition: the model's tree behind the program's
// references, and for every object the system's own, each call made on both. The program's
// effect graph and geometry sources reach the compositor as agile COM objects of their own.
#include "platform/win32_composition.hpp"

#include <windows.h>

#include <d2d1.h>
#include <d2d1effects.h>
#include <dwmapi.h>
#include <objidl.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/os_error.hpp"
#include "com.hpp"
#include "platform/d3d11_gpu.hpp"
#include "platform/testing/composition_model.hpp"
#include "platform/win32_com_object.hpp"
#include "platform/winrt_composition_abi.hpp"

namespace platform::windows {
namespace {

using namespace abi;

// The code stays as the system gave it, and the text reads as the call's name, a colon and the
// system's words for that code, so a caller can test the code and log the text.
CompositionError refused(HRESULT hr, std::string_view call) {
  return {static_cast<HResult>(hr), std::string(call) + ": " + base::os_error_text(static_cast<int>(hr))};
}

// A failed call, or one that succeeded without giving its object.
template <class T>
tl::unexpected<CompositionError> refusal(HRESULT hr, const Com<T>& made, std::string_view call) {
  (void)made;
  // A success code that came without an object is turned into E_POINTER, so an error made here
  // never carries a code that reads as success. Callers therefore pass hr as they got it, after
  // testing both hr and the object.
  return tl::unexpected(refused(FAILED(hr) ? hr : E_POINTER, call));
}

// Owns one HSTRING for as long as a call needs it. Copying is deleted because two owners would
// delete the same string twice.
class HString {
 public:
  explicit HString(std::wstring_view text) {
    // Empty text and a failed creation both end with a null handle, which the Windows Runtime
    // reads as the empty string. Nothing is reported here: the call that is given the handle
    // decides what an empty name means.
    if (FAILED(WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &h_))) h_ = nullptr;
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() {
    if (h_) WindowsDeleteString(h_);
  }
  HSTRING get() const { return h_; }

 private:
  HSTRING h_ = nullptr;
};

// Each byte becomes one UTF-16 unit with no decoding, so the text has to be ASCII: "Opacity" gives
// seven units, but a letter that takes two bytes in UTF-8 would give two unrelated units. The
// callers pass property and parameter names.
std::wstring widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Asks an object for another of its interfaces by the type's own iid. A null object and a refused
// query both give an empty pointer, so callers test the result and word the error themselves.
template <class I>
Com<I> query(IUnknown* object) {
  Com<I> out;
  if (object) (void)object->QueryInterface(I::iid, reinterpret_cast<void**>(out.out()));
  return out;
}

// The Windows Runtime needs an apartment on the calling thread; one made earlier is kept.
void ensure_apartment() {
  // The initialiser of a thread_local runs on a thread's first pass only, so later calls on that
  // thread cost one check. The result is ignored because a thread already in another kind of
  // apartment gets a failure here and can go on with the one it has.
  thread_local const bool entered = [] {
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return true;
  }();
  (void)entered;
}

// The activation that goes to the system's own entry points. The rest of the code reaches class
// factories through the WinrtActivation interface, so another implementation can be handed to the
// composition in its place.
class SystemActivation final : public WinrtActivation {
 public:
  HResult activate_instance(std::wstring_view class_id, void** instance) override {
    ensure_apartment();
    HString id(class_id);
    return static_cast<HResult>(RoActivateInstance(id.get(), reinterpret_cast<IInspectable**>(instance)));
  }
  HResult activation_factory(std::wstring_view class_id, const GUID& iid, void** factory) override {
    ensure_apartment();
    HString id(class_id);
    return static_cast<HResult>(RoGetActivationFactory(id.get(), iid, factory));
  }
  HResult create_dispatcher_queue_controller(void** controller) override {
    // Loaded here: CoreMessaging.dll is not on every system (Wine has none).
    static const HMODULE module = LoadLibraryW(L"CoreMessaging.dll");
    // The static is set on the first call, so a failed load is remembered too, and later calls
    // return this same error without trying again. The library is never freed, which keeps the
    // function pointer taken from it below valid.
    if (module == nullptr) return static_cast<HResult>(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    const auto create = reinterpret_cast<CreateDispatcherQueueControllerFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateDispatcherQueueController")));
    if (create == nullptr) return static_cast<HResult>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    const DispatcherQueueOptions options{sizeof(DispatcherQueueOptions), 2, 0};
    return static_cast<HResult>(create(options, reinterpret_cast<IInspectable**>(controller)));
  }
};

// The process's Direct2D factory, multi-threaded: the compositor may ask a geometry source for
// its geometry on a thread of its own.
CompositionResult<ID2D1Factory*> d2d_factory() {
  // The factory is made once and never released. Callers get a borrowed pointer and must not
  // release it. The lock keeps two first callers from each making a factory.
  static std::mutex mutex;
  static ID2D1Factory* factory = nullptr;
  std::lock_guard lock(mutex);
  if (!factory) {
    const HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, __uuidof(ID2D1Factory), nullptr,
                                         reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) {
      // Only success is remembered: with the pointer back at null, the next call tries the
      // creation again.
      factory = nullptr;
      return tl::unexpected(refused(FAILED(hr) ? hr : E_POINTER, "D2D1CreateFactory"));
    }
  }
  return factory;
}

// Answers GetRuntimeClassName for the objects below. The new string belongs to the caller, who
// deletes it.
HRESULT class_name(HSTRING* out, std::wstring_view name) {
  if (!out) return E_POINTER;
  return WindowsCreateString(name.data(), static_cast<UINT32>(name.size()), out);
}

// Answers GetIids with success and an empty list. The null array leaves the caller nothing to
// free; the interfaces are still found through QueryInterface.
HRESULT no_iids(ULONG* count, IID** iids) {
  if (!count || !iids) return E_POINTER;
  *count = 0;
  *iids = nullptr;
  return S_OK;
}

HRESULT base_trust(::TrustLevel* level) {
  if (!level) return E_POINTER;
  *level = BaseTrust;
  return S_OK;
}

// ---- What the program's agile objects share: one atomic count, the free-threaded marshaler,
// and weak references that resolve while the count is above zero and never revive an object.

struct WeakBlock {
  std::mutex mutex;
  IUnknown* identity = nullptr;  // cleared, under the lock, before the object goes
  // Points at the count inside the object itself, while this block is shared and can outlive the
  // object. It may be read only under the lock and with identity still set, since after that the
  // memory it points to may be gone.
  std::atomic<ULONG>* count = nullptr;
};

// Keeps the shared block alive, not the object. It has a reference count of its own, so it can
// stay around long after the object it names.
class WeakReference final : public ComObject<IWeakReference, IWeakReference::iid> {
 public:
  explicit WeakReference(std::shared_ptr<WeakBlock> block) : block_(std::move(block)) {}
  // An object that is gone is not an error: the answer is S_OK with a null pointer, so callers
  // must test the pointer as well as the result.
  HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* identity = nullptr;
    {
      // AgileBase::release takes this same lock before it deletes the object. While it is held
      // here, the count can still be read even if it has already fallen to zero.
      std::lock_guard lock(block_->mutex);
      if (!block_->identity) return S_OK;
      // A strong reference only while one is still held elsewhere.
      ULONG n = block_->count->load();
      do {
        // Zero means the last Release has happened and the deletion is on its way, so the count
        // must not go up again. A failed exchange loads the fresh value into n, and the test is
        // made again on that value. With a count of 2, the exchange makes it 3 and the object is
        // held.
        if (n == 0) return S_OK;
      } while (!block_->count->compare_exchange_weak(n, n + 1));
      identity = block_->identity;
    }
    // Done after the lock is let go. The Release below may turn out to be the last one, and
    // release() then takes the block's lock itself; with the lock still held here, the thread
    // would wait for itself.
    const HRESULT hr = identity->QueryInterface(iid, reinterpret_cast<void**>(object));
    // Gives back the temporary reference from the loop. When the query succeeded, it took one of
    // its own for the caller.
    identity->Release();
    return hr;
  }

 private:
  ~WeakReference() override = default;
  std::shared_ptr<WeakBlock> block_;
};

// A derived class forwards AddRef and Release to add_ref and release, and ends its QueryInterface
// with answer, giving the face it found or null. All faces of one object share count_, so a
// reference taken through one may be released through another.
class AgileBase {
 public:
  AgileBase(const AgileBase&) = delete;
  AgileBase& operator=(const AgileBase&) = delete;

 protected:
  AgileBase() { weak_face_.owner = this; }
  virtual ~AgileBase() = default;
  // Has to give the same pointer on every call, because COM tells objects apart by their IUnknown.
  // The marshaler and the weak references are both built on it.
  virtual IUnknown* unknown() = 0;

  ULONG add_ref() { return ++count_; }
  // The count is copied to a local because no member may be read once the object has deleted
  // itself.
  ULONG release() {
    const ULONG left = --count_;
    if (left == 0) {
      if (weak_) {
        // The order matters: identity is cleared under the lock before the deletion, so a Resolve
        // under way finishes with count_ first and a later one finds null. The guard must also end
        // before the deletion, since this object may be the last holder of the block and of the
        // mutex in it.
        std::lock_guard lock(weak_->mutex);
        weak_->identity = nullptr;
      }
      delete this;
    }
    return left;
  }
  // QueryInterface's answer: `face` (null when the object has none of its own for `iid`), else
  // the faces every object has alike.
  HRESULT answer(void* face, REFIID iid, void** out) {
    // The caller has already set *out to null, so a refusal needs no further write here. A face
    // that is found is counted once, for whoever asked.
    if (face != nullptr) {
      *out = face;
      add_ref();
      return S_OK;
    }
    // Stands unless common_face recognises the iid; it then overwrites hr with the outcome of its
    // own attempt.
    HRESULT hr = E_NOINTERFACE;
    (void)common_face(iid, out, &hr);
    return hr;
  }

 private:
  // IMarshal and IWeakReferenceSource.
  bool common_face(REFIID iid, void** out, HRESULT* hr) {
    // The return value says only whether the iid was one of these two; whether the request
    // succeeded is in *hr. A marshaler that could not be made gives true with a failure code.
    if (iid == IID_IMarshal) {
      std::lock_guard lock(mutex_);
      *hr = S_OK;
      // Made on the first request, under the lock so that two threads do not make two, and tried
      // again later if it failed. The marshaler is aggregated: marshaler_ is its inner IUnknown
      // with a count of its own, so holding it does not keep this object alive in a circle.
      if (!marshaler_) *hr = CoCreateFreeThreadedMarshaler(unknown(), marshaler_.out());
      // The IMarshal face of an aggregated marshaler counts on the outer object, so this query
      // already takes the caller's reference and no add_ref follows, unlike the branch below.
      if (SUCCEEDED(*hr)) *hr = marshaler_->QueryInterface(IID_IMarshal, out);
      return true;
    }
    if (iid == IWeakReferenceSource::iid) {
      *out = static_cast<IWeakReferenceSource*>(&weak_face_);
      add_ref();
      *hr = S_OK;
      return true;
    }
    return false;
  }

  // A face held as a member, so that derived classes need not inherit IWeakReferenceSource. Its
  // calls go to the owner: the count is the object's, and a query for IUnknown gives the object's
  // identity and not the face's address.
  struct WeakFace final : IWeakReferenceSource {
    AgileBase* owner = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      return owner->unknown()->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner->add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner->release(); }
    HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** reference) override {
      if (!reference) return E_POINTER;
      // The lock makes threads that ask for the first weak reference at the same moment agree on
      // one block. Every later weak reference shares it, so release() has one identity to clear.
      std::lock_guard lock(owner->mutex_);
      if (!owner->weak_) {
        owner->weak_ = std::make_shared<WeakBlock>();
        owner->weak_->identity = owner->unknown();
        owner->weak_->count = &owner->count_;
      }
      *reference = new WeakReference(owner->weak_);
      return S_OK;
    }
  };

  // Starts at one: whoever creates the object owns the first reference and either hands it on or
  // releases it.
  std::atomic<ULONG> count_{1};
  std::mutex mutex_;
  Com<IUnknown> marshaler_;
  // Stays empty until somebody asks for a weak reference, and release() then has no block to
  // clear.
  std::shared_ptr<WeakBlock> weak_;
  WeakFace weak_face_;
};

// ---- The program's effects as IGraphicsEffect, IGraphicsEffectSource and
// IGraphicsEffectD2D1Interop.

class EffectObject final : public AgileBase,
                           public IGraphicsEffect,
                           public IGraphicsEffectD2D1Interop,
                           public IAgileObject {
 public:
  // Takes over one reference on effect and one on interop, which the destructor gives back.
  // make_effect_object obtains both before it calls this.
  EffectObject(GraphicsEffect* effect, GraphicsEffectInterop* interop, std::shared_ptr<WinrtActivation> activation,
               EffectSourceResolver resolve)
      : effect_(effect), interop_(interop), activation_(std::move(activation)), resolve_(std::move(resolve)) {
    source_face_.owner = this;
  }
  EffectObject(const EffectObject&) = delete;
  EffectObject& operator=(const EffectObject&) = delete;

  // The object has several bases that each contain an IUnknown, so the cast through
  // IGraphicsEffect picks one of them for good. Casting through another base elsewhere would give
  // the object a second identity.
  IInspectable* identity() { return static_cast<IGraphicsEffect*>(this); }
  IGraphicsEffectSource* source_face() { return &source_face_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    void* face = nullptr;
    // These four get the same pointer. IAgileObject adds no method, so the identity serves for it
    // as well, though the class also inherits it as a base.
    if (iid == IID_IUnknown || iid == kIidInspectable || iid == IID_IAgileObject ||
        iid == IGraphicsEffect::iid) {
      face = identity();
    } else if (iid == IGraphicsEffectSource::iid) {
      face = source_face();
    } else if (iid == IGraphicsEffectD2D1Interop::iid) {
      face = static_cast<IGraphicsEffectD2D1Interop*>(this);
    }
    return answer(face, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override { return no_iids(count, iids); }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    return class_name(name, L"Windows.Graphics.Effects.IGraphicsEffect");
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(::TrustLevel* level) override { return base_trust(level); }

  HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) override {
    if (!name) return E_POINTER;
    std::u16string text;
    if (const HResult hr = effect_->get_name(&text); hr != kOk) return static_cast<HRESULT>(hr);
    // The program's char16_t and the wchar_t of Windows are both 16 bits wide, so the units are
    // passed on without conversion and the length is the same count of units.
    return WindowsCreateString(reinterpret_cast<const wchar_t*>(text.data()), static_cast<UINT32>(text.size()),
                               name);
  }
  HRESULT STDMETHODCALLTYPE put_Name(HSTRING name) override {
    UINT32 length = 0;
    // A null HSTRING is the empty string; the call then gives an empty buffer and a length of 0.
    // The length is passed on because the text may contain zero units.
    const wchar_t* raw = WindowsGetStringRawBuffer(name, &length);
    return static_cast<HRESULT>(
        effect_->put_name(std::u16string_view(reinterpret_cast<const char16_t*>(raw), length)));
  }

  HRESULT STDMETHODCALLTYPE GetEffectId(GUID* id) override {
    if (!id) return E_POINTER;
    EffectId effect{};
    // gaussian_blur is answered with its own CLSID and every other value with that of the colour
    // matrix, so a further kind of EffectId needs a case of its own here.
    if (const HResult hr = interop_->get_effect_id(&effect); hr != kOk) return static_cast<HRESULT>(hr);
    *id = effect == EffectId::gaussian_blur ? CLSID_D2D1GaussianBlur : CLSID_D2D1ColorMatrix;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNamedPropertyMapping(LPCWSTR name, UINT* index,
                                                    GraphicsEffectPropertyMapping* mapping) override {
    if (!name || !index || !mapping) return E_POINTER;
    const std::u16string text(reinterpret_cast<const char16_t*>(name));
    std::uint32_t at = 0;
    PropertyMapping how = PropertyMapping::unknown;
    // The caller's index and mapping are written only after success. Every mapping other than
    // direct is passed on as unknown, so a new PropertyMapping value has to be translated below
    // before the compositor can see it.
    if (const HResult hr = interop_->get_named_property_mapping(&text, &at, &how); hr != kOk) {
      return static_cast<HRESULT>(hr);
    }
    *index = at;
    *mapping = how == PropertyMapping::direct ? GraphicsEffectPropertyMapping::direct
                                              : GraphicsEffectPropertyMapping::unknown;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyCount(UINT* count) override {
    if (!count) return E_POINTER;
    std::uint32_t n = 0;
    // The count is written even when the call fails, so the caller reads a defined number: the 0
    // from above unless the call changed it.
    const HResult hr = interop_->get_property_count(&n);
    *count = n;
    return static_cast<HRESULT>(hr);
  }
  // Turns one of the program's property values into a system IPropertyValue: the variant is read
  // from the effect, boxed by the factory method for its type, and the box is asked for the face
  // the compositor wants.
  HRESULT STDMETHODCALLTYPE GetProperty(UINT index, IPropertyValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    EffectProperty property;
    if (const HResult hr = interop_->get_property(index, &property); hr != kOk) return static_cast<HRESULT>(hr);
    Com<IPropertyValueStatics> statics;
    if (const HResult hr = activation_->activation_factory(L"Windows.Foundation.PropertyValue",
                                                           IPropertyValueStatics::iid,
                                                           reinterpret_cast<void**>(statics.out()));
        hr != kOk || !statics) {
      return hr != kOk ? static_cast<HRESULT>(hr) : E_POINTER;
    }
    Com<IInspectable> boxed;
    // The answer when the variant holds none of the types tried below. Adding an alternative to
    // EffectProperty means adding a branch here.
    HRESULT hr = E_INVALIDARG;
    if (const auto* f = std::get_if<float>(&property)) {
      hr = statics->CreateSingle(*f, boxed.out());
    } else if (const auto* u = std::get_if<std::uint32_t>(&property)) {
      hr = statics->CreateUInt32(*u, boxed.out());
    } else if (const auto* b = std::get_if<bool>(&property)) {
      hr = statics->CreateBoolean(*b ? 1 : 0, boxed.out());
    } else if (auto* array = std::get_if<std::vector<float>>(&property)) {
      hr = statics->CreateSingleArray(static_cast<UINT32>(array->size()), array->data(), boxed.out());
    }
    if (FAILED(hr)) return hr;
    if (!boxed) return E_POINTER;
    // The factory methods hand out an IInspectable, so the wanted face has to be queried. The
    // query takes the caller's reference, and the one in boxed ends with this scope.
    return boxed->QueryInterface(IPropertyValue::iid, reinterpret_cast<void**>(value));
  }
  HRESULT STDMETHODCALLTYPE GetSource(UINT index, IGraphicsEffectSource** source) override;
  HRESULT STDMETHODCALLTYPE GetSourceCount(UINT* count) override {
    if (!count) return E_POINTER;
    std::uint32_t n = 0;
    const HResult hr = interop_->get_source_count(&n);
    *count = n;
    return static_cast<HRESULT>(hr);
  }

 private:
  // The source face: an IInspectable of its own (its class name differs), sharing the count.
  struct SourceFace final : IGraphicsEffectSource {
    EffectObject* owner = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      // Queries go to the owner, so asking this face for IUnknown gives the same identity as
      // asking the effect itself.
      return owner->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
    // The face is part of its owner, so the last Release here deletes the face along with the
    // object; it must not be used afterwards.
    ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override { return no_iids(count, iids); }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
      return class_name(name, L"Windows.Graphics.Effects.IGraphicsEffectSource");
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(::TrustLevel* level) override { return owner->GetTrustLevel(level); }
  };

  ~EffectObject() override {
    interop_->release();
    effect_->release();
  }
  IUnknown* unknown() override { return identity(); }

  GraphicsEffect* effect_;
  GraphicsEffectInterop* interop_;
  std::shared_ptr<WinrtActivation> activation_;
  EffectSourceResolver resolve_;
  SourceFace source_face_;
};

// Gives an object whose first reference belongs to the caller. An effect without the Direct2D face
// is refused before any reference is kept, so a failure leaves nothing to undo.
CompositionResult<EffectObject*> make_effect_object(GraphicsEffect* effect, std::shared_ptr<WinrtActivation> activation,
                                                    EffectSourceResolver resolve) {
  if (!effect) return tl::unexpected(CompositionError{kPointer, "CreateEffectFactory: no effect"});
  void* interop = nullptr;
  if (const HResult hr = effect->query_interface(Iid::graphics_effect_d2d1_interop, &interop); hr != kOk) {
    return tl::unexpected(CompositionError{hr, "CreateEffectFactory: the effect has no Direct2D interop face"});
  }
  // query_interface already gave a reference for the interop face; this adds the one for the
  // effect, so that the destructor's two releases balance.
  effect->add_ref();
  return new EffectObject(effect, static_cast<GraphicsEffectInterop*>(interop), std::move(activation),
                          std::move(resolve));
}

// Wraps the graph one level at a time, as the compositor asks. If a blur's source is a colour
// matrix whose own source is a parameter, the call on the blur makes a new EffectObject for the
// matrix, and the call on that object goes to the resolver. Each call makes a new wrapper, and the
// activation and resolver are handed down to it.
HRESULT STDMETHODCALLTYPE EffectObject::GetSource(UINT index, IGraphicsEffectSource** source) {
  if (!source) return E_POINTER;
  *source = nullptr;
  GraphicsEffectSource* portable = nullptr;
  if (const HResult hr = interop_->get_source(index, &portable); hr != kOk) return static_cast<HRESULT>(hr);
  // A success without a source is reported as a failure, so the compositor is not given a null
  // source together with S_OK.
  if (!portable) return E_POINTER;
  void* effect = nullptr;
  HRESULT hr = S_OK;
  if (portable->query_interface(Iid::graphics_effect, &effect) == kOk) {
    // One of the program's effects: the compositor reads it through an object of its own.
    auto* graph = static_cast<GraphicsEffect*>(effect);
    auto made = make_effect_object(graph, activation_, resolve_);
    // Gives back the reference from query_interface whether or not the wrapping worked, since the
    // new object has taken references of its own.
    graph->release();
    // The source face shares its object's count, so the new object's first reference passes to the
    // caller with the face and no AddRef is needed.
    if (made) {
      *source = (*made)->source_face();
    } else {
      hr = static_cast<HRESULT>(made.error().code);
    }
  } else {
    void* native = nullptr;
    // Anything that is not an effect can only be given a system object by the resolver; without a
    // resolver it is refused.
    hr = resolve_ ? static_cast<HRESULT>(resolve_(portable, &native)) : E_NOINTERFACE;
    // The pointer comes back through void*, so the resolver must have stored exactly an
    // IGraphicsEffectSource, with a reference already taken for the caller.
    if (SUCCEEDED(hr)) *source = static_cast<IGraphicsEffectSource*>(native);
  }
  // Reached by both branches, so the reference that came with the source is returned on failure as
  // well.
  portable->release();
  return hr;
}

// ---- The program's geometry sources as IGeometrySource2D and IGeometrySource2DInterop.

CompositionResult<Com<ID2D1PathGeometry>> build_path(const PathFigure& figure) {
  // Draws the figure's points into a new Direct2D path as a single run of straight lines.
  // Everything is copied, so the path does not depend on the figure afterwards.
  auto factory = d2d_factory();
  if (!factory) return tl::unexpected(factory.error());
  Com<ID2D1PathGeometry> path;
  HRESULT hr = (*factory)->CreatePathGeometry(path.out());
  if (FAILED(hr) || !path) return refusal(hr, path, "ID2D1Factory::CreatePathGeometry");
  Com<ID2D1GeometrySink> sink;
  hr = path->Open(sink.out());
  if (FAILED(hr) || !sink) return refusal(hr, sink, "ID2D1PathGeometry::Open");
  // A figure without points skips the drawing but still closes the sink, which gives a valid,
  // empty path.
  if (!figure.points.empty()) {
    sink->BeginFigure(D2D1::Point2F(figure.points[0].x, figure.points[0].y),
                      figure.filled ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
    // The first point opened the figure, so the lines start at the second. Points (0,0), (10,0),
    // (10,5) give two lines, and a closed figure gets its third edge, back to (0,0), from
    // EndFigure.
    for (std::size_t i = 1; i < figure.points.size(); ++i) {
      sink->AddLine(D2D1::Point2F(figure.points[i].x, figure.points[i].y));
    }
    sink->EndFigure(figure.closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
  }
  // The drawing calls above return nothing: the sink remembers a failure and reports it here. The
  // path cannot be read until its sink has been closed.
  if (hr = sink->Close(); FAILED(hr)) return tl::unexpected(refused(hr, "ID2D1GeometrySink::Close"));
  return path;
}

// Holds a finished path and hands it out. The program's geometry source is not kept, so a change
// to that source after wrapping does not reach the compositor.
class GeometryObject final : public AgileBase,
                             public IGeometrySource2D,
                             public IGeometrySource2DInterop,
                             public IAgileObject {
 public:
  explicit GeometryObject(Com<ID2D1PathGeometry> geometry) : geometry_(std::move(geometry)) {}
  GeometryObject(const GeometryObject&) = delete;
  GeometryObject& operator=(const GeometryObject&) = delete;

  IInspectable* identity() { return static_cast<IGeometrySource2D*>(this); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    void* face = nullptr;
    if (iid == IID_IUnknown || iid == kIidInspectable || iid == IID_IAgileObject ||
        iid == IGeometrySource2D::iid) {
      face = identity();
    } else if (iid == IGeometrySource2DInterop::iid) {
      face = static_cast<IGeometrySource2DInterop*>(this);
    }
    return answer(face, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override { return no_iids(count, iids); }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    return class_name(name, L"Windows.Graphics.IGeometrySource2D");
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(::TrustLevel* level) override { return base_trust(level); }

  HRESULT STDMETHODCALLTYPE GetGeometry(ID2D1Geometry** value) override {
    if (!value) return E_POINTER;
    // The reference taken here goes to the caller; geometry_ keeps the object's own, so every call
    // hands out the same path.
    geometry_->AddRef();
    *value = geometry_.get();
    return S_OK;
  }
  // Direct2D resources belong to the factory that made them. A caller with a factory of its own
  // therefore gets a copy of the path, redrawn into a new one from that factory; *value stays null
  // until the copy is complete.
  HRESULT STDMETHODCALLTYPE TryGetGeometryUsingFactory(ID2D1Factory* factory, ID2D1Geometry** value) override {
    if (!factory || !value) return E_POINTER;
    *value = nullptr;
    Com<ID2D1PathGeometry> path;
    if (const HRESULT hr = factory->CreatePathGeometry(path.out()); FAILED(hr)) return hr;
    Com<ID2D1GeometrySink> sink;
    if (const HRESULT hr = path->Open(sink.out()); FAILED(hr)) return hr;
    // Used as a way to replay the stored path into the new sink. The null transform leaves the
    // coordinates as they are.
    if (const HRESULT hr = geometry_->Simplify(D2D1_GEOMETRY_SIMPLIFICATION_OPTION_CUBICS_AND_LINES, nullptr, 0.1F,
                                               sink.get());
        FAILED(hr)) {
      return hr;
    }
    if (const HRESULT hr = sink->Close(); FAILED(hr)) return hr;
    // path releases its own reference when it leaves scope, so the caller needs a separate one.
    path->AddRef();
    *value = path.get();
    return S_OK;
  }

 private:
  ~GeometryObject() override = default;
  IUnknown* unknown() override { return identity(); }

  Com<ID2D1PathGeometry> geometry_;
};

// ---- The composition.

// The completion of a dispatcher queue's shutdown; agile (IAgileObject adds no method of its own).
class ShutdownHandler final
    : public ComObject<IAsyncActionCompletedHandler, IID_IAgileObject, IAsyncActionCompletedHandler::iid> {
 public:
  explicit ShutdownHandler(std::function<void()> completed) : completed_(std::move(completed)) {}
  HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction*, AsyncStatus) override {
    // The member is emptied before the call, so a second Invoke finds nothing to run and whatever
    // the callback captured is let go afterwards. The status is not looked at: the callback also
    // runs when the action ended in an error.
    if (auto completed = std::exchange(completed_, nullptr)) completed();
    return S_OK;
  }

 private:
  ~ShutdownHandler() override = default;
  std::function<void()> completed_;
};

// Joins two worlds by one id: held_ maps the id of a tree object to the tree's reference and the
// system's object. A change goes to the system first and to tree_ only if accepted, so the tree
// does not record what the system refused. None of the maps is locked, so calls on one composition
// must not overlap; what the compositor may use on other threads gets copies instead of a pointer
// to this object.
class Win32Composition final : public Composition {
 public:
  Win32Composition(NativeWindowOf native, std::shared_ptr<WinrtActivation> activation)
      : native_(std::move(native)), activation_(std::move(activation)) {
    // The tree is read back by the program, never its call log.
    tree_.keep_calls(false);
  }

  // Failing to reach the statics also counts as having no dispatcher, so a system without the
  // class gives false and not an error.
  bool thread_has_dispatcher() const override {
    Com<IDispatcherQueueStatics> statics;
    if (activation_->activation_factory(L"Windows.System.DispatcherQueue", IDispatcherQueueStatics::iid,
                                        reinterpret_cast<void**>(statics.out())) != kOk ||
        !statics) {
      return false;
    }
    Com<IInspectable> queue;
    // A thread without a queue gets success and a null queue, so both have to be tested.
    return SUCCEEDED(statics->GetForCurrentThread(queue.out())) && queue;
  }

  CompositionResult<CompositionRef> create_dispatcher_controller() override {
    Com<IInspectable> controller;
    const HResult hr = activation_->create_dispatcher_queue_controller(reinterpret_cast<void**>(controller.out()));
    if (hr != kOk || !controller) return refusal(static_cast<HRESULT>(hr), controller, "CreateDispatcherQueueController");
    return wrap(tree_.create_dispatcher_controller(), std::move(controller));
  }

  // The tree is given an empty callback because the real one is run by the handler set on the
  // system's action; passing completed to both would run it twice.
  CompositionResult<void> shutdown_dispatcher(const CompositionRef& controller,
                                              std::function<void()> completed) override {
    auto queue = native_as<IDispatcherQueueController>(controller, "ShutdownQueueAsync");
    if (!queue) return tl::unexpected(queue.error());
    Com<IAsyncAction> action;
    HRESULT hr = (*queue)->ShutdownQueueAsync(action.out());
    if (FAILED(hr) || !action) return refusal(hr, action, "ShutdownQueueAsync");
    (void)tree_.shutdown_dispatcher(inner(controller), [] {});
    auto* handler = new ShutdownHandler(std::move(completed));
    // An action that has already finished calls its handler as soon as it is set, so completed can
    // run before this method returns. Callers must be ready for that.
    hr = action->put_Completed(handler);
    // Drops the reference from new. The action holds its own for as long as it needs the handler,
    // and if setting it failed, the handler goes here.
    handler->Release();
    if (FAILED(hr)) return tl::unexpected(refused(hr, "IAsyncAction::put_Completed"));
    return {};
  }

  // Makes the system's object for a kind, then the tree's, and joins them in wrap. Three groups
  // are treated differently: the compositor is shared, two kinds have no system object yet, and
  // all others are made by the compositor.
  CompositionResult<CompositionRef> create(std::string_view call, VisualKind kind) override {
    Com<IInspectable> made;
    if (kind == VisualKind::compositor) {
      // The compositor is activated once and then reused. A second create of this kind gives a new
      // id over the same system object, and compositor_refs_ counts both.
      if (!compositor_) {
        const HResult hr = activation_->activate_instance(L"Windows.UI.Composition.Compositor",
                                                          reinterpret_cast<void**>(made.out()));
        if (hr != kOk || !made) {
          return refusal(static_cast<HRESULT>(hr), made, "RoActivateInstance(Windows.UI.Composition.Compositor)");
        }
        compositor_ = made;
      }
      made = compositor_;
    } else if (kind == VisualKind::effect_source_parameter || kind == VisualKind::geometry_factory) {
      // A source parameter is made by its factory once it is named; the geometry factory is ours.
    } else {
      // Everything below is made by the compositor, so a compositor must have been created first
      // and still be held.
      if (!compositor_) return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": no compositor"});
      HRESULT hr = E_INVALIDARG;
      IInspectable** out = made.out();
      // The creation methods are spread over the compositor's numbered interfaces, and each is
      // asked for only when a kind needs it. A system that lacks one of them refuses just those
      // kinds, with E_NOINTERFACE, and the others still work.
      switch (kind) {
        case VisualKind::host_backdrop_brush:
          if (auto c = compositor<ICompositor3>(call)) {
            hr = (*c)->CreateHostBackdropBrush(out);
          } else {
            return tl::unexpected(c.error());
          }
          break;
        case VisualKind::container_visual:
        case VisualKind::sprite_visual:
        case VisualKind::scalar_animation:
        case VisualKind::surface_brush: {
          auto c = compositor<ICompositor>(call);
          if (!c) return tl::unexpected(c.error());
          hr = kind == VisualKind::container_visual ? (*c)->CreateContainerVisual(out)
               : kind == VisualKind::sprite_visual  ? (*c)->CreateSpriteVisual(out)
               : kind == VisualKind::scalar_animation ? (*c)->CreateScalarKeyFrameAnimation(out)
                                                      : (*c)->CreateSurfaceBrush(out);
          break;
        }
        case VisualKind::shape_visual:
        case VisualKind::sprite_shape:
        case VisualKind::path_geometry: {
          auto c = compositor<ICompositor5>(call);
          if (!c) return tl::unexpected(c.error());
          hr = kind == VisualKind::shape_visual   ? (*c)->CreateShapeVisual(out)
               : kind == VisualKind::sprite_shape ? (*c)->CreateSpriteShape(out)
                                                  : (*c)->CreatePathGeometry(out);
          break;
        }
        case VisualKind::geometric_clip: {
          auto c = compositor<ICompositor6>(call);
          if (!c) return tl::unexpected(c.error());
          hr = (*c)->CreateGeometricClip(out);
          break;
        }
        case VisualKind::linear_gradient_brush:
        case VisualKind::gradient_stop: {
          auto c = compositor<ICompositor4>(call);
          if (!c) return tl::unexpected(c.error());
          hr = kind == VisualKind::linear_gradient_brush ? (*c)->CreateLinearGradientBrush(out)
                                                         : (*c)->CreateColorGradientStop(out);
          break;
        }
        // Effect factories and brushes, paths and desktop targets need more than a kind to be
        // made, so they have methods of their own.
        default:
          return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": not made by create"});
      }
      if (FAILED(hr) || !made) return refusal(hr, made, call);
    }
    // For the two kinds without a system object, made is empty here. A source parameter gets its
    // object when put handles its Name; until then native_as refuses it with "no system object".
    return wrap(tree_.create(call, kind), std::move(made));
  }

  CompositionResult<CompositionRef> create_desktop_target(std::uint64_t window, bool topmost) override {
    // The number given is the program's own handle, which native_ translates to the system's
    // window. Having no translator at all ends in the same refusal as an unknown window. The tree
    // keeps the program's number.
    const auto hwnd = native_ ? native_(WindowHandle{window}) : 0;
    if (hwnd == 0) {
      return tl::unexpected(
          CompositionError{kInvalidArg, "CreateDesktopWindowTarget: the window has no system window"});
    }
    auto interop = compositor<ICompositorDesktopInterop>("CreateDesktopWindowTarget");
    if (!interop) return tl::unexpected(interop.error());
    Com<IInspectable> target;
    const HRESULT hr =
        (*interop)->CreateDesktopWindowTarget(reinterpret_cast<HWND>(hwnd), topmost ? TRUE : FALSE, target.out());
    if (FAILED(hr) || !target) return refusal(hr, target, "CreateDesktopWindowTarget");
    return wrap(tree_.create_desktop_target(window, topmost), std::move(target));
  }

  CompositionResult<void> set(std::string_view call, const CompositionRef& object, std::string_view property,
                              PropertyValue value) override {
    // The kind comes from the tree, because put needs it: a Geometry, for one, is set through
    // different interfaces on a clip and on a shape.
    const auto node = tree_.node(inner(object).id());
    if (!node) return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": no such object"});
    // put only reads the value, and the tree then takes it by move. The two cannot change places
    // without copying the value.
    auto applied = put(call, object, node->kind, property, value);
    if (!applied) return applied;
    return tree_.set(call, inner(object), property, std::move(value));
  }

  CompositionResult<void> append(std::string_view call, const CompositionRef& parent,
                                 const CompositionRef& child) override {
    // Empty when the child is unknown or has no system object; the query in each branch then comes
    // back empty and the call is refused with E_NOINTERFACE.
    const Com<IInspectable> item = native(child);
    HRESULT hr = E_INVALIDARG;
    // The call's name is not just a label for errors: it selects the collection. Changing one of
    // these three strings at a caller alone would end in the E_INVALIDARG set above.
    if (call == "Children.InsertAtTop") {
      auto container = native_as<IContainerVisual>(parent, call);
      if (!container) return tl::unexpected(container.error());
      Com<IVisualCollection> children;
      hr = (*container)->get_Children(children.out());
      if (FAILED(hr) || !children) return refusal(hr, children, "ContainerVisual.Children");
      auto visual = query<IVisual>(item.get());
      if (!visual) return tl::unexpected(refused(E_NOINTERFACE, "VisualCollection.InsertAtTop"));
      hr = children->InsertAtTop(visual.get());
    } else if (call == "Shapes.Append") {
      auto shapes_of = native_as<IShapeVisual>(parent, call);
      if (!shapes_of) return tl::unexpected(shapes_of.error());
      Com<IVector<ICompositionShape>> shapes;
      hr = (*shapes_of)->get_Shapes(shapes.out());
      if (FAILED(hr) || !shapes) return refusal(hr, shapes, "ShapeVisual.Shapes");
      auto shape = query<ICompositionShape>(item.get());
      if (!shape) return tl::unexpected(refused(E_NOINTERFACE, "Shapes.Append"));
      hr = shapes->Append(shape.get());
    } else if (call == "ColorStops.Append") {
      auto gradient = native_as<ICompositionGradientBrush>(parent, call);
      if (!gradient) return tl::unexpected(gradient.error());
      Com<ICompositionColorGradientStopCollection> collection;
      hr = (*gradient)->get_ColorStops(collection.out());
      if (FAILED(hr) || !collection) return refusal(hr, collection, "CompositionGradientBrush.ColorStops");
      // The collection's own face has no Append; it lives on the IVector face.
      auto stops = query<IColorGradientStopVector>(collection.get());
      if (!stops) return tl::unexpected(refused(E_NOINTERFACE, "CompositionColorGradientStopCollection"));
      auto stop = query<ICompositionColorGradientStop>(item.get());
      if (!stop) return tl::unexpected(refused(E_NOINTERFACE, "ColorStops.Append"));
      hr = stops->Append(stop.get());
    }
    if (FAILED(hr)) return tl::unexpected(refused(hr, call));
    return tree_.append(call, inner(parent), inner(child));
  }

  CompositionResult<CompositionRef> create_effect_factory(GraphicsEffect* graph) override {
    auto c = compositor<ICompositor>("CreateEffectFactory");
    if (!c) return tl::unexpected(c.error());
    // The compositor may read the graph on a thread of its own, even after this composition is
    // gone: it resolves the source parameters from a copy of their objects taken now.
    auto parameters = std::make_shared<std::map<GraphicsEffectSource*, Com<IInspectable>>>();
    // Only parameters whose face was fetched through source_parameter_face are in faces_. A
    // parameter also needs its Name by now: without one its copied object is null, and naming it
    // later does not change this copy.
    for (const auto& [face, id] : faces_) (*parameters)[face] = native(id);
    // The resolver captures the shared map by value and not this object, so it still works after
    // the composition is gone. Each entry holds a reference that keeps the system's parameter
    // alive.
    auto wrapped = wrap_graphics_effect(graph, activation_, [parameters](GraphicsEffectSource* source, void** out) {
      const auto it = parameters->find(source);
      if (it == parameters->end() || !it->second) return kNoInterface;
      // The query takes the reference that EffectObject::GetSource passes on to the compositor,
      // and stores exactly the type that method casts to.
      return static_cast<HResult>(it->second->QueryInterface(IGraphicsEffectSource::iid, out));
    });
    if (!wrapped) return tl::unexpected(wrapped.error());
    // The raw pointer is written in without an AddRef, so effect takes over the first reference of
    // the new object. The cast names the same type that wrap_graphics_effect stored in the void*.
    Com<IGraphicsEffect> effect;
    *effect.out() = static_cast<IGraphicsEffect*>(*wrapped);
    Com<IInspectable> factory;
    const HRESULT hr = (*c)->CreateEffectFactory(effect.get(), factory.out());
    if (FAILED(hr) || !factory) return refusal(hr, factory, "CreateEffectFactory");
    return wrap(tree_.create_effect_factory(graph), std::move(factory));
  }

  CompositionResult<CompositionRef> create_effect_brush(const CompositionRef& factory) override {
    auto effects = native_as<ICompositionEffectFactory>(factory, "CompositionEffectFactory.CreateBrush");
    if (!effects) return tl::unexpected(effects.error());
    Com<IInspectable> brush;
    const HRESULT hr = (*effects)->CreateBrush(brush.out());
    if (FAILED(hr) || !brush) return refusal(hr, brush, "CompositionEffectFactory.CreateBrush");
    return wrap(tree_.create_effect_brush(inner(factory)), std::move(brush));
  }

  CompositionResult<void> set_source_parameter(const CompositionRef& brush, std::string_view name,
                                               const CompositionRef& source) override {
    auto effect = native_as<ICompositionEffectBrush>(brush, "SetSourceParameter");
    if (!effect) return tl::unexpected(effect.error());
    // The source must be a brush on the system's side as well; an object of another kind is
    // refused here, before the effect brush is touched.
    auto source_brush = native_as<ICompositionBrush>(source, "SetSourceParameter");
    if (!source_brush) return tl::unexpected(source_brush.error());
    const HString text(widen(name));
    if (const HRESULT hr = (*effect)->SetSourceParameter(text.get(), source_brush->get()); FAILED(hr)) {
      return tl::unexpected(refused(hr, "SetSourceParameter"));
    }
    return tree_.set_source_parameter(inner(brush), name, inner(source));
  }

  CompositionResult<CompositionRef> create_path(GeometrySource* source) override {
    auto wrapped = wrap_geometry_source(source);
    if (!wrapped) return tl::unexpected(wrapped.error());
    // Takes over the wrapper's first reference without an AddRef, and gives it back when this
    // method returns; by then the system's path holds whatever it needs.
    Com<IGeometrySource2D> geometry;
    *geometry.out() = static_cast<IGeometrySource2D*>(*wrapped);
    // A CompositionPath is given its geometry at construction, so it comes from a class factory
    // and not from a method of the compositor.
    Com<ICompositionPathFactory> factory;
    const HResult got = activation_->activation_factory(L"Windows.UI.Composition.CompositionPath",
                                                        ICompositionPathFactory::iid,
                                                        reinterpret_cast<void**>(factory.out()));
    if (got != kOk || !factory) {
      return refusal(static_cast<HRESULT>(got), factory, "RoGetActivationFactory(Windows.UI.Composition.CompositionPath)");
    }
    Com<IInspectable> path;
    const HRESULT hr = factory->Create(geometry.get(), path.out());
    if (FAILED(hr) || !path) return refusal(hr, path, "CompositionPath(IGeometrySource2D)");
    return wrap(tree_.create_path(source), std::move(path));
  }

  CompositionResult<void> insert_key_frame(const CompositionRef& animation, float progress, float value) override {
    auto scalar = native_as<IScalarKeyFrameAnimation>(animation, "InsertKeyFrame");
    if (!scalar) return tl::unexpected(scalar.error());
    if (const HRESULT hr = (*scalar)->InsertKeyFrame(progress, value); FAILED(hr)) {
      return tl::unexpected(refused(hr, "InsertKeyFrame"));
    }
    return tree_.insert_key_frame(inner(animation), progress, value);
  }

  CompositionResult<void> start_animation(const CompositionRef& visual, std::string_view property,
                                          const CompositionRef& animation) override {
    auto object = native_as<ICompositionObject>(visual, "StartAnimation");
    if (!object) return tl::unexpected(object.error());
    auto running = native_as<ICompositionAnimation>(animation, "StartAnimation");
    if (!running) return tl::unexpected(running.error());
    const HString name(widen(property));
    if (const HRESULT hr = (*object)->StartAnimation(name.get(), running->get()); FAILED(hr)) {
      return tl::unexpected(refused(hr, "StartAnimation"));
    }
    return tree_.start_animation(inner(visual), property, inner(animation));
  }

  CompositionResult<void> stop_animation(const CompositionRef& visual, std::string_view property) override {
    auto object = native_as<ICompositionObject>(visual, "StopAnimation");
    if (!object) return tl::unexpected(object.error());
    const HString name(widen(property));
    if (const HRESULT hr = (*object)->StopAnimation(name.get()); FAILED(hr)) {
      return tl::unexpected(refused(hr, "StopAnimation"));
    }
    return tree_.stop_animation(inner(visual), property);
  }

  GraphicsEffectSource* source_parameter_face(const CompositionRef& parameter) override {
    GraphicsEffectSource* face = tree_.source_parameter_face(inner(parameter));
    // Remembers which parameter the pointer belongs to. The effect graph contains only such
    // pointers, and create_effect_factory uses this map to get from them to the system's objects.
    if (face) faces_[face] = parameter.id();
    return face;
  }

  CompositionResult<void> bind_swap_chain(const CompositionRef& brush, std::shared_ptr<GpuSwapChain> chain) override {
    if (!brush || !held_.contains(brush.id()) || !chain) {
      return tl::unexpected(
          CompositionError{kInvalidArg, "CreateCompositionSurfaceForSwapChain: no surface brush or swap chain"});
    }
    // Null means the chain is of a kind that a compositor cannot show; the chain's own refusal
    // text then goes into the error.
    auto* swap_chain = static_cast<IUnknown*>(composition_swap_chain(*chain));
    if (!swap_chain) {
      // The layered fallback's present reaches a layered window, never a compositor.
      return tl::unexpected(CompositionError{
          kNoInterface, "CreateCompositionSurfaceForSwapChain: " + swap_chain_kind(*chain).refusal});
    }
    auto interop = compositor<ICompositorInterop>("CreateCompositionSurfaceForSwapChain");
    if (!interop) return tl::unexpected(interop.error());
    Com<ICompositionSurface> surface;
    HRESULT hr = (*interop)->CreateCompositionSurfaceForSwapChain(swap_chain, surface.out());
    if (FAILED(hr) || !surface) return refusal(hr, surface, "CreateCompositionSurfaceForSwapChain");
    auto surface_brush = native_as<ICompositionSurfaceBrush>(brush, "CompositionSurfaceBrush.Surface");
    if (!surface_brush) return tl::unexpected(surface_brush.error());
    if (hr = (*surface_brush)->put_Surface(surface.get()); FAILED(hr)) {
      return tl::unexpected(refused(hr, "CompositionSurfaceBrush.Surface"));
    }
    // Stored only after the system has taken the new surface. A chain bound earlier to this brush
    // is let go here, when the brush no longer shows it; after a failure the earlier chain stays
    // in place.
    chains_[brush.id()] = std::move(chain);
    return {};
  }

 private:
  struct Held {
    CompositionRef ref;  // the tree's own reference
    // Counts the references outside this class that name the id; the entry goes when it reaches
    // zero.
    std::uint64_t count = 0;
    Com<IInspectable> native;
    // Marks entries that count in compositor_refs_, so that drop_reference lowers that number for
    // the same entries for which wrap raised it.
    bool compositor = false;
  };

  // The last step of every creation. If the tree refused, its error is passed on and the system's
  // object is released with the argument.
  CompositionResult<CompositionRef> wrap(CompositionResult<CompositionRef> made, Com<IInspectable> native) {
    if (!made) return made;
    const ObjectId id = made->id();
    // All compositor entries carry the same system object, so comparing pointers finds them. The
    // test for null comes first because kinds without a system object pass an empty one.
    const bool is_compositor = native && native.get() == compositor_.get();
    if (is_compositor) ++compositor_refs_;
    // The tree's reference moves into the entry, so the tree's object lives as long as the entry
    // does. The count starts at 1 for the reference returned below.
    held_[id] = Held{std::move(*made), 1, std::move(native), is_compositor};
    return reference(id);
  }

  // Translates the program's reference into the tree's. An unknown one gives an empty reference,
  // which is static so that returning it by reference is valid. Otherwise the result points into
  // held_ and is good only until that entry is erased.
  const CompositionRef& inner(const CompositionRef& ref) const {
    static const CompositionRef none;
    const auto it = held_.find(ref.id());
    return it == held_.end() ? none : it->second.ref;
  }

  Com<IInspectable> native(const CompositionRef& ref) const {
    const auto it = held_.find(ref.id());
    return it == held_.end() ? Com<IInspectable>() : it->second.native;
  }
  Com<IInspectable> native(ObjectId id) const {
    const auto it = held_.find(id);
    return it == held_.end() ? Com<IInspectable>() : it->second.native;
  }

  // Finds the system's object and asks it for one interface. The two failures differ: an unknown
  // reference or an object not made yet gives kInvalidArg, while an object that lacks the
  // interface gives E_NOINTERFACE. The second is also how a property set on the wrong kind of
  // object is caught.
  template <class I>
  CompositionResult<Com<I>> native_as(const CompositionRef& ref, std::string_view call) const {
    const auto object = native(ref);
    if (!object) return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": no system object"});
    auto face = query<I>(object.get());
    if (!face) return tl::unexpected(refused(E_NOINTERFACE, call));
    return face;
  }

  template <class I>
  CompositionResult<Com<I>> compositor(std::string_view call) const {
    if (!compositor_) return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": no compositor"});
    auto face = query<I>(compositor_.get());
    if (!face) return tl::unexpected(refused(E_NOINTERFACE, call));
    return face;
  }

  // An object named by an id in a property value, as the face the setter takes (null for 0).
  template <class I>
  CompositionResult<Com<I>> argument(const PropertyValue& value, std::string_view call) const {
    const auto* id = std::get_if<ObjectId>(&value);
    if (!id) return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": not an object"});
    // Success with an empty face, which differs from an error: the setter then gets null and
    // clears the property. A Clip of 0, for example, ends as put_Clip(nullptr).
    if (*id == 0) return Com<I>();
    const auto object = native(*id);
    if (!object) return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": no system object"});
    auto face = query<I>(object.get());
    if (!face) return tl::unexpected(refused(E_NOINTERFACE, call));
    return face;
  }

  // The system's setter of one property.
  CompositionResult<void> put(std::string_view call, const CompositionRef& object, VisualKind kind,
                              std::string_view property, const PropertyValue& value) {
    // A value holds one type at a time, so only the matching pointer is set and the others are
    // null. The branches test the name and the pointer together, which is how a value of the wrong
    // type is refused.
    const auto* flag = std::get_if<bool>(&value);
    const auto* number = std::get_if<float>(&value);
    const auto* pair = std::get_if<Float2>(&value);
    const auto* triple = std::get_if<Float3>(&value);
    const auto* text = std::get_if<std::string>(&value);
    const auto* colour = std::get_if<platform::Color>(&value);
    const auto kind_error = [&] {
      return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": no such system property"});
    };
    HRESULT hr = E_INVALIDARG;
    // The system's parameter takes its name at construction, so setting Name is what creates the
    // object. This branch returns early because no setter is left to call.
    if (kind == VisualKind::effect_source_parameter && property == "Name" && text) {
      Com<ICompositionEffectSourceParameterFactory> factory;
      const HResult got = activation_->activation_factory(L"Windows.UI.Composition.CompositionEffectSourceParameter",
                                                          ICompositionEffectSourceParameterFactory::iid,
                                                          reinterpret_cast<void**>(factory.out()));
      if (got != kOk || !factory) {
        return refusal(static_cast<HRESULT>(got), factory,
                       "RoGetActivationFactory(Windows.UI.Composition.CompositionEffectSourceParameter)");
      }
      Com<IInspectable> parameter;
      const HString name(widen(*text));
      hr = factory->Create(name.get(), parameter.out());
      if (FAILED(hr) || !parameter) return refusal(hr, parameter, "CompositionEffectSourceParameter(name)");
      // The entry exists, since set found the node through it. Setting Name a second time puts a
      // new system object here, while effect factories made earlier have their own copy of the
      // former one.
      held_.at(object.id()).native = std::move(parameter);
      return {};
    }
    if (property == "IsVisible" || property == "Opacity" || property == "Size" || property == "Scale" ||
        property == "CenterPoint" || property == "Clip") {
      auto visual = native_as<IVisual>(object, call);
      if (!visual) return tl::unexpected(visual.error());
      if (property == "IsVisible" && flag) {
        hr = (*visual)->put_IsVisible(*flag ? 1 : 0);
      } else if (property == "Opacity" && number) {
        hr = (*visual)->put_Opacity(*number);
      } else if (property == "Size" && pair) {
        hr = (*visual)->put_Size(Vector2{pair->x, pair->y});
      } else if (property == "Scale" && triple) {
        hr = (*visual)->put_Scale(Vector3{triple->x, triple->y, triple->z});
      } else if (property == "CenterPoint" && triple) {
        hr = (*visual)->put_CenterPoint(Vector3{triple->x, triple->y, triple->z});
      } else if (property == "Clip") {
        auto clip = argument<ICompositionClip>(value, call);
        if (!clip) return tl::unexpected(clip.error());
        hr = (*visual)->put_Clip(clip->get());
      } else {
        // The name was known but the value had the wrong type, such as an Opacity given as a bool.
        return kind_error();
      }
    } else if (property == "Brush") {
      auto sprite = native_as<ISpriteVisual>(object, call);
      if (!sprite) return tl::unexpected(sprite.error());
      auto brush = argument<ICompositionBrush>(value, call);
      if (!brush) return tl::unexpected(brush.error());
      hr = (*sprite)->put_Brush(brush->get());
    } else if (property == "Root") {
      auto target = native_as<ICompositionTarget>(object, call);
      if (!target) return tl::unexpected(target.error());
      auto root = argument<IVisual>(value, call);
      if (!root) return tl::unexpected(root.error());
      hr = (*target)->put_Root(root->get());
    } else if (property == "Geometry") {
      auto geometry = argument<ICompositionGeometry>(value, call);
      if (!geometry) return tl::unexpected(geometry.error());
      // Clips and shapes both have a Geometry but share no interface for it, so the kind decides.
      // Everything that is not a geometric clip is tried as a sprite shape and refused if it is
      // none.
      if (kind == VisualKind::geometric_clip) {
        auto clip = native_as<ICompositionGeometricClip>(object, call);
        if (!clip) return tl::unexpected(clip.error());
        hr = (*clip)->put_Geometry(geometry->get());
      } else {
        auto shape = native_as<ICompositionSpriteShape>(object, call);
        if (!shape) return tl::unexpected(shape.error());
        hr = (*shape)->put_Geometry(geometry->get());
      }
    } else if (property == "StrokeBrush" || property == "StrokeThickness") {
      auto shape = native_as<ICompositionSpriteShape>(object, call);
      if (!shape) return tl::unexpected(shape.error());
      if (property == "StrokeThickness") {
        if (!number) return kind_error();
        hr = (*shape)->put_StrokeThickness(*number);
      } else {
        auto brush = argument<ICompositionBrush>(value, call);
        if (!brush) return tl::unexpected(brush.error());
        hr = (*shape)->put_StrokeBrush(brush->get());
      }
    } else if (property == "Path") {
      auto geometry = native_as<ICompositionPathGeometry>(object, call);
      if (!geometry) return tl::unexpected(geometry.error());
      auto path = argument<ICompositionPath>(value, call);
      if (!path) return tl::unexpected(path.error());
      hr = (*geometry)->put_Path(path->get());
    } else if ((property == "StartPoint" || property == "EndPoint") && pair) {
      auto linear = native_as<ICompositionLinearGradientBrush>(object, call);
      if (!linear) return tl::unexpected(linear.error());
      const Vector2 point{pair->x, pair->y};
      hr = property == "StartPoint" ? (*linear)->put_StartPoint(point) : (*linear)->put_EndPoint(point);
    } else if (property == "MappingMode" && text) {
      auto gradient = native_as<ICompositionGradientBrush2>(object, call);
      if (!gradient) return tl::unexpected(gradient.error());
      // Checked before the setter because the line below would otherwise turn every unknown word
      // into relative.
      if (*text != "Absolute" && *text != "Relative") return kind_error();
      hr = (*gradient)->put_MappingMode(*text == "Absolute" ? MappingMode::absolute : MappingMode::relative);
    } else if (kind == VisualKind::gradient_stop && ((property == "Offset" && number) || (property == "Color" && colour))) {
      auto stop = native_as<ICompositionColorGradientStop>(object, call);
      if (!stop) return tl::unexpected(stop.error());
      // The condition above lets through only a float Offset or a Color, so a set number means
      // Offset, and otherwise colour is not null. The system's colour takes alpha first, hence the
      // order of the fields.
      hr = number ? (*stop)->put_Offset(*number)
                  : (*stop)->put_Color(abi::Color{colour->a, colour->r, colour->g, colour->b});
    } else if (kind == VisualKind::scalar_animation && property == "Duration" && number) {
      auto animation = native_as<IKeyFrameAnimation>(object, call);
      if (!animation) return tl::unexpected(animation.error());
      // Turns seconds into ticks of 100 nanoseconds, in double precision, and adds a half to
      // round. The float nearest to 0.7 is slightly less than 0.7 and gives about 6999999.88;
      // cutting that off would lose a tick, but with the half it becomes 7000000. The rounding is
      // meant for durations that are not negative.
      hr = (*animation)->put_Duration(TimeSpan{static_cast<std::int64_t>(*number * 10'000'000.0 + 0.5)});
    } else {
      return kind_error();
    }
    if (FAILED(hr)) return tl::unexpected(refused(hr, call));
    return {};
  }

  void add_reference(ObjectId id) override {
    if (const auto it = held_.find(id); it != held_.end()) ++it->second.count;
  }
  void drop_reference(ObjectId id) override {
    const auto it = held_.find(id);
    // Unknown ids are ignored, and while other references remain, only the count changes.
    if (it == held_.end() || --it->second.count > 0) return;
    // The system's object goes first, then the tree's reference.
    Held gone = std::move(it->second);
    // The entry was moved into a local first, so held_ no longer contains the id while the objects
    // are being released.
    held_.erase(it);
    chains_.erase(id);
    // Faces are keyed by address. An entry left behind would point to a parameter that is gone,
    // and could later be taken for a new one at the same address.
    std::erase_if(faces_, [id](const auto& face) { return face.second == id; });
    gone.native = Com<IInspectable>();
    // With two compositor references, the first drop leaves 1 and the compositor stays; the second
    // leaves 0 and releases it. A later create of that kind then activates a new one.
    if (gone.compositor && --compositor_refs_ == 0) compositor_ = Com<IInspectable>();
  }

  NativeWindowOf native_;
  std::shared_ptr<WinrtActivation> activation_;
  CompositionModel tree_;
  // The entries hold references into tree_, so this member has to be declared after it: members
  // are destroyed in reverse order, and the references must go while the tree still exists.
  std::map<ObjectId, Held> held_;
  std::map<GraphicsEffectSource*, ObjectId> faces_;   // source parameters' faces
  std::map<ObjectId, std::shared_ptr<GpuSwapChain>> chains_;  // kept while a brush shows them
  Com<IInspectable> compositor_;  // one for the thread's windows, while any of them holds it
  std::uint64_t compositor_refs_ = 0;
};

}  // namespace

// One instance for the whole process, made on first use and never null, so the functions below can
// fall back on it.
std::shared_ptr<WinrtActivation> system_activation() {
  static const auto activation = std::make_shared<SystemActivation>();
  return activation;
}

std::unique_ptr<Composition> make_win32_composition(NativeWindowOf native_window,
                                                   std::shared_ptr<WinrtActivation> activation) {
  // A null activation stands for the system's, so a caller passes one only to replace it.
  if (!activation) activation = system_activation();
  return std::make_unique<Win32Composition>(std::move(native_window), std::move(activation));
}

CompositionResult<void*> wrap_graphics_effect(GraphicsEffect* effect, std::shared_ptr<WinrtActivation> activation,
                                              EffectSourceResolver resolve) {
  if (!activation) activation = system_activation();
  auto made = make_effect_object(effect, std::move(activation), std::move(resolve));
  if (!made) return tl::unexpected(made.error());
  // The void* points to the IGraphicsEffect face and carries one reference. The receiver must cast
  // it back to exactly that type, because other faces of the object lie at other addresses, and
  // must release it.
  return static_cast<void*>(static_cast<IGraphicsEffect*>(*made));
}

// Reads the program's source once and copies its figure into a Direct2D path. Later compositor
// requests are answered from that copy, without calling back into the program.
CompositionResult<void*> wrap_geometry_source(GeometrySource* source) {
  if (!source) return tl::unexpected(CompositionError{kPointer, "CompositionPath: no geometry source"});
  void* raw = nullptr;
  if (const HResult hr = source->query_interface(Iid::geometry_source_2d_interop, &raw); hr != kOk) {
    return tl::unexpected(CompositionError{hr, "CompositionPath: the source has no geometry interop face"});
  }
  auto* interop = static_cast<GeometrySourceInterop*>(raw);
  PathGeometryRef figure;
  const HResult got = interop->get_geometry(&figure);
  // Released before the result is looked at, so both outcomes give the face back. The figure has
  // its own reference and stays usable.
  interop->release();
  if (got != kOk || !figure) {
    return tl::unexpected(CompositionError{got != kOk ? got : kPointer, "IGeometrySource2DInterop::GetGeometry"});
  }
  auto path = build_path(figure->figure());
  if (!path) return tl::unexpected(path.error());
  auto* object = new GeometryObject(std::move(*path));
  // As with the effect, the pointer carries the object's first reference and must be cast back to
  // IGeometrySource2D.
  return static_cast<void*>(static_cast<IGeometrySource2D*>(object));
}

std::optional<FrameBounds> window_frame_bounds(std::uintptr_t hwnd) {
  const HWND window = reinterpret_cast<HWND>(hwnd);
  RECT r{};
  // These bounds follow the frame as it is seen, while GetWindowRect also counts the invisible
  // borders used for resizing. The two can therefore differ for the same window, and from_dwm
  // tells the caller which kind it got.
  const HRESULT hr = DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r);
  FrameBounds bounds;
  bounds.dwm_result = static_cast<HResult>(hr);
  bounds.from_dwm = SUCCEEDED(hr);
  // The plain window rectangle is only the fallback, and dwm_result still carries the reason for
  // it. There is no answer at all only when both calls fail, as they do for a handle that is not a
  // window.
  if (!bounds.from_dwm && !GetWindowRect(window, &r)) return std::nullopt;
  bounds.left = r.left;
  bounds.top = r.top;
  bounds.right = r.right;
  bounds.bottom = r.bottom;
  return bounds;
}

}  // namespace platform::windows
