// The recording stand-in: one object class answering every composition interface, each object
// knowing its kind and recorder.
#include "platform/testing/recording_compositor.hpp"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "platform/winrt_composition_abi.hpp"

namespace platform::windows::testing {
namespace {

using namespace abi;

// Stands in for the system's composition objects and writes down, as lines of text, what a program
// asks of them. RecordingActivation hands out the first object; Create calls on it make further
// ones, each taking a numbered name from the recorder as it is built, and later calls add lines
// that name the objects involved. The recorder's table from object address to name turns pointer
// arguments back into names, so an object enters it at construction and leaves it on its last
// Release. The recorder must outlive its objects, since they hold it by plain pointer.
std::string narrow(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
  // Each UTF-16 unit is cut to one char, so only ASCII comes through readable. A null HSTRING is
  // the empty string and gives length 0, and the explicit length keeps embedded zeros.
  return std::string(raw, raw + length);
}

std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// The single QueryInterface, AddRef and Release override those of all the bases, so the faces of
// an object share one count. A new object starts with one reference, which belongs to whoever
// receives it. The destructor is private, so objects live on the heap and end through Release.
class Fake final : public ICompositor,
                   public ICompositor3,
                   public ICompositor4,
                   public ICompositor5,
                   public ICompositor6,
                   public ICompositorDesktopInterop,
                   public ICompositorInterop,
                   public ICompositionObject,
                   public ICompositionTarget,
                   public IVisual,
                   public IContainerVisual,
                   public ISpriteVisual,
                   public IShapeVisual,
                   public ICompositionShape,
                   public ICompositionSpriteShape,
                   public ICompositionGeometry,
                   public ICompositionPathGeometry,
                   public ICompositionPath,
                   public ICompositionClip,
                   public ICompositionGeometricClip,
                   public ICompositionBrush,
                   public ICompositionGradientBrush,
                   public ICompositionGradientBrush2,
                   public ICompositionLinearGradientBrush,
                   public ICompositionColorGradientStop,
                   public ICompositionSurface,
                   public ICompositionSurfaceBrush,
                   public ICompositionEffectFactory,
                   public ICompositionEffectBrush,
                   public ICompositionAnimation,
                   public IKeyFrameAnimation,
                   public IScalarKeyFrameAnimation,
                   public IVisualCollection,
                   public IVector<ICompositionShape>,
                   public ICompositionColorGradientStopCollection,
                   public IColorGradientStopVector,
                   public IDispatcherQueueStatics,
                   public IDispatcherQueueController,
                   public IAsyncAction,
                   public IGraphicsEffectSource,
                   public ICompositionPathFactory,
                   public ICompositionEffectSourceParameterFactory {
 public:
  Fake(RecordingActivation* recorder, const std::string& kind) : recorder_(recorder) {
    // Registered under identity(), the same pointer QueryInterface gives for IUnknown; name_of
    // depends on that match.
    name_ = recorder_->name_new(identity(), kind);
    // Paired with the decrement in Release. Child collections count too, so live returns to zero
    // only once they are gone as well.
    ++recorder_->live;
  }

  IInspectable* identity() { return static_cast<ICompositor*>(this); }
  const std::string& name() const { return name_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = face(iid);
    // By now face() has set the caller's slot to null, as COM asks of a failed query.
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local, because count_ no longer exists once delete this has run.
    const ULONG left = --count_;
    if (left == 0) {
      // Done while the address still belongs to this object: a later Fake may be allocated at the
      // same place and register its own name there.
      recorder_->forget(identity());
      --recorder_->live;
      // Runs ~Fake, which drops the references held on child collections; those may be freed in
      // turn, each lowering live by one.
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    *count = 0;
    *iids = nullptr;
    // Success with an empty list: zero ids, and no array for the caller to free.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    // 8 is the length of the text without its terminator. The string is a new one on each call,
    // and the caller deletes it.
    return WindowsCreateString(L"Stand-in", 8, name);
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(::TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

  // Compositor.
  HRESULT STDMETHODCALLTYPE CreateContainerVisual(IInspectable** r) override { return make("ContainerVisual", r); }
  HRESULT STDMETHODCALLTYPE CreateSpriteVisual(IInspectable** r) override { return make("SpriteVisual", r); }
  HRESULT STDMETHODCALLTYPE CreateSurfaceBrush(IInspectable** r) override { return make("SurfaceBrush", r); }
  HRESULT STDMETHODCALLTYPE CreateScalarKeyFrameAnimation(IInspectable** r) override {
    return make("ScalarKeyFrameAnimation", r);
  }
  HRESULT STDMETHODCALLTYPE CreateHostBackdropBrush(IInspectable** r) override { return make("HostBackdropBrush", r); }
  HRESULT STDMETHODCALLTYPE CreateColorGradientStop(IInspectable** r) override { return make("ColorGradientStop", r); }
  HRESULT STDMETHODCALLTYPE CreateLinearGradientBrush(IInspectable** r) override {
    return make("LinearGradientBrush", r);
  }
  HRESULT STDMETHODCALLTYPE CreatePathGeometry(IInspectable** r) override { return make("PathGeometry", r); }
  HRESULT STDMETHODCALLTYPE CreateShapeVisual(IInspectable** r) override { return make("ShapeVisual", r); }
  HRESULT STDMETHODCALLTYPE CreateSpriteShape(IInspectable** r) override { return make("SpriteShape", r); }
  HRESULT STDMETHODCALLTYPE CreateGeometricClip(IInspectable** r) override { return make("GeometricClip", r); }
  HRESULT STDMETHODCALLTYPE CreateDesktopWindowTarget(HWND, BOOL topmost, IInspectable** r) override {
    // The window handle is left out of the line, so the log doesn't vary with its value.
    return make("DesktopWindowTarget", r, topmost ? "topmost" : "not topmost");
  }
  HRESULT STDMETHODCALLTYPE CreateCompositionSurfaceForSwapChain(IUnknown*, ICompositionSurface** r) override {
    // make() can't serve here: the result is typed ICompositionSurface, so that face is handed out
    // instead of identity(). The swap chain goes unrecorded.
    auto* made = new Fake(recorder_, "Surface");
    record("CreateCompositionSurfaceForSwapChain", "", made->name());
    *r = static_cast<ICompositionSurface*>(made);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateEffectFactory(IGraphicsEffect* graph, IInspectable** r) override {
    // The graph is turned into text during this call, so the log shows it as it stood now, even if
    // the program changes or frees it afterwards.
    return make("EffectFactory", r, read_graph(graph));
  }

  // Objects.
  HRESULT STDMETHODCALLTYPE StartAnimation(HSTRING property, ICompositionAnimation* a) override {
    // Logs as, say, ContainerVisual#1.StartAnimation(Opacity, ScalarKeyFrameAnimation#1). Nothing
    // is animated and no reference to the animation is kept.
    record("StartAnimation", narrow(property) + ", " + recorder_->name_of(a));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StopAnimation(HSTRING property) override {
    record("StopAnimation", narrow(property));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Root(IVisual* v) override { return put("Root", recorder_->name_of(v)); }
  HRESULT STDMETHODCALLTYPE put_CenterPoint(Vector3 v) override {
    return put("CenterPoint", number(v.x) + "," + number(v.y) + "," + number(v.z));
  }
  HRESULT STDMETHODCALLTYPE put_Clip(ICompositionClip* c) override { return put("Clip", recorder_->name_of(c)); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(boolean v) override { return put("IsVisible", v ? "true" : "false"); }
  HRESULT STDMETHODCALLTYPE put_Opacity(FLOAT v) override { return put("Opacity", number(v)); }
  HRESULT STDMETHODCALLTYPE put_Scale(Vector3 v) override {
    return put("Scale", number(v.x) + "," + number(v.y) + "," + number(v.z));
  }
  HRESULT STDMETHODCALLTYPE put_Size(Vector2 v) override { return put("Size", number(v.x) + "," + number(v.y)); }
  HRESULT STDMETHODCALLTYPE get_Children(IVisualCollection** r) override {
    *r = static_cast<IVisualCollection*>(child("Children"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertAtTop(IVisual* v) override {
    // Members are logged and not stored, so the collection takes no reference: a visual the
    // program lets go of is freed even after insertion. The setters treat their object arguments
    // the same way.
    record("InsertAtTop", recorder_->name_of(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Brush(ICompositionBrush* b) override { return put("Brush", recorder_->name_of(b)); }
  HRESULT STDMETHODCALLTYPE get_Shapes(IVector<ICompositionShape>** r) override {
    *r = static_cast<IVector<ICompositionShape>*>(child("Shapes"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Append(ICompositionShape* s) override {
    record("Append", recorder_->name_of(s));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Append(ICompositionColorGradientStop* s) override {
    // Both Append overloads log the same method name; the collection's own name tells them apart,
    // such as ShapeVisual#1.Shapes#1 against LinearGradientBrush#1.ColorStops#1.
    record("Append", recorder_->name_of(s));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Geometry(ICompositionGeometry* g) override {
    return put("Geometry", recorder_->name_of(g));
  }
  HRESULT STDMETHODCALLTYPE put_StrokeBrush(ICompositionBrush* b) override {
    return put("StrokeBrush", recorder_->name_of(b));
  }
  HRESULT STDMETHODCALLTYPE put_StrokeThickness(FLOAT v) override { return put("StrokeThickness", number(v)); }
  HRESULT STDMETHODCALLTYPE put_Path(ICompositionPath* p) override { return put("Path", recorder_->name_of(p)); }
  // As the system does, the collection face without Append; the vector face only by query.
  HRESULT STDMETHODCALLTYPE get_ColorStops(ICompositionColorGradientStopCollection** r) override {
    *r = static_cast<ICompositionColorGradientStopCollection*>(child("ColorStops"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_MappingMode(MappingMode m) override {
    // Any value other than absolute is logged as Relative.
    return put("MappingMode", m == MappingMode::absolute ? "Absolute" : "Relative");
  }
  HRESULT STDMETHODCALLTYPE put_StartPoint(Vector2 v) override {
    return put("StartPoint", number(v.x) + "," + number(v.y));
  }
  HRESULT STDMETHODCALLTYPE put_EndPoint(Vector2 v) override { return put("EndPoint", number(v.x) + "," + number(v.y)); }
  HRESULT STDMETHODCALLTYPE put_Color(abi::Color c) override {
    // Alpha comes first, so opaque red logs as 255,255,0,0.
    return put("Color", std::to_string(c.a) + "," + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                            std::to_string(c.b));
  }
  HRESULT STDMETHODCALLTYPE put_Offset(FLOAT v) override { return put("Offset", number(v)); }
  HRESULT STDMETHODCALLTYPE put_Surface(ICompositionSurface* s) override {
    return put("Surface", recorder_->name_of(s));
  }
  HRESULT STDMETHODCALLTYPE CreateBrush(IInspectable** r) override { return make("EffectBrush", r); }
  HRESULT STDMETHODCALLTYPE SetSourceParameter(HSTRING name, ICompositionBrush* b) override {
    record("SetSourceParameter", narrow(name) + ", " + recorder_->name_of(b));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Duration(TimeSpan t) override {
    // A TimeSpan counts units of 100 nanoseconds, 10,000 to the millisecond: 1,500,000 logs as
    // 150ms. The integer division drops a remainder, so 15,999 logs as 1ms.
    return put("Duration", std::to_string(t.duration / 10'000) + "ms");
  }
  HRESULT STDMETHODCALLTYPE InsertKeyFrame(FLOAT p, FLOAT v) override {
    record("InsertKeyFrame", number(p) + ", " + number(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetForCurrentThread(IInspectable** r) override {
    *r = nullptr;
    // thread_queue decides whether the calling thread appears to have a queue. Without one the
    // call still succeeds and returns null, so a caller has to test the pointer and not just the
    // result.
    if (!recorder_->thread_queue) {
      record("GetForCurrentThread", "", "null");
      return S_OK;
    }
    auto* made = new Fake(recorder_, "DispatcherQueue");
    record("GetForCurrentThread", "", made->name());
    *r = made->identity();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShutdownQueueAsync(IAsyncAction** r) override {
    auto* made = new Fake(recorder_, "AsyncAction");
    // The action is logged when it is made; its completion shows up as a separate put_Completed
    // line under the action's own name.
    record("ShutdownQueueAsync", "", made->name());
    *r = static_cast<IAsyncAction*>(made);
    return S_OK;
  }
  // Completes at once, as a queue with nothing left to run does.
  HRESULT STDMETHODCALLTYPE put_Completed(IAsyncActionCompletedHandler* handler) override {
    // Recorded before Invoke, so whatever the handler causes to be logged comes after this line.
    record("put_Completed", "");
    // The handler runs on the caller's thread before put_Completed returns, so the caller must be
    // ready for it by then. The handler's result becomes the result of this call.
    return handler->Invoke(static_cast<IAsyncAction*>(this), AsyncStatus::completed);
  }
  HRESULT STDMETHODCALLTYPE Create(IGeometrySource2D* source, IInspectable** r) override {
    Com<IGeometrySource2DInterop> interop;
    // A source has to expose its Direct2D geometry. Both failure exits come before the new Fake is
    // made, so they log nothing, leave *r as it was and don't move live.
    if (FAILED(source->QueryInterface(IGeometrySource2DInterop::iid, reinterpret_cast<void**>(interop.out())))) {
      return E_NOINTERFACE;
    }
    ID2D1Geometry* geometry = nullptr;
    if (FAILED(interop->GetGeometry(&geometry)) || !geometry) return E_FAIL;
    // Zeroed first, because the result of GetBounds is ignored.
    D2D1_RECT_F bounds{};
    (void)geometry->GetBounds(nullptr, &bounds);
    // GetGeometry handed over a reference. Only the bounds are needed from here on, so the path
    // object holds no geometry.
    geometry->Release();
    auto* made = new Fake(recorder_, "CompositionPath");
    // The numbers are edges, not a size: a box at 10,20 that is 100 wide and 40 high logs as
    // geometry 10,20 110,60.
    record("Create", "geometry " + number(bounds.left) + "," + number(bounds.top) + " " + number(bounds.right) + "," +
                         number(bounds.bottom),
           made->name());
    *r = made->identity();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Create(HSTRING name, IInspectable** r) override {
    auto* made = new Fake(recorder_, "EffectSourceParameter");
    // Ties the program's parameter name to the numbered one, which is what read_graph prints when
    // an effect has this object as a source.
    record("Create", narrow(name), made->name());
    *r = made->identity();
    return S_OK;
  }

 private:
  // Hand-made local: a COM reference in this file's own terms.
  template <class T>
  struct Com {
    T* p = nullptr;
    ~Com() {
      if (p) p->Release();
    }
    // Gives the raw slot without releasing what it holds, so it is used once, on an empty Com.
    T** out() { return &p; }
    T* operator->() const { return p; }
  };

  ~Fake() {
    // Drops the reference that child() stored for each collection. A collection the program still
    // holds lives on, since its own count isn't yet zero.
    for (auto& [name, object] : children_) object->Release();
  }

  void* face(REFIID iid) {
    // IUnknown has to give the same pointer whichever face is asked, or name_of couldn't find the
    // object; the ICompositor base serves as that one. The casts below matter too: the bases sit
    // at different offsets, and the result leaves as void*, so no later conversion could correct
    // it.
    if (iid == IID_IUnknown || iid == kIidInspectable || iid == ICompositor::iid) return identity();
    if (iid == ICompositor3::iid) return static_cast<ICompositor3*>(this);
    if (iid == ICompositor4::iid) return static_cast<ICompositor4*>(this);
    if (iid == ICompositor5::iid) return static_cast<ICompositor5*>(this);
    if (iid == ICompositor6::iid) return static_cast<ICompositor6*>(this);
    if (iid == ICompositorDesktopInterop::iid) return static_cast<ICompositorDesktopInterop*>(this);
    if (iid == ICompositorInterop::iid) return static_cast<ICompositorInterop*>(this);
    if (iid == ICompositionObject::iid) return static_cast<ICompositionObject*>(this);
    if (iid == ICompositionTarget::iid) return static_cast<ICompositionTarget*>(this);
    if (iid == IVisual::iid) return static_cast<IVisual*>(this);
    if (iid == IContainerVisual::iid) return static_cast<IContainerVisual*>(this);
    if (iid == ISpriteVisual::iid) return static_cast<ISpriteVisual*>(this);
    if (iid == IShapeVisual::iid) return static_cast<IShapeVisual*>(this);
    if (iid == ICompositionShape::iid) return static_cast<ICompositionShape*>(this);
    if (iid == ICompositionSpriteShape::iid) return static_cast<ICompositionSpriteShape*>(this);
    if (iid == ICompositionGeometry::iid) return static_cast<ICompositionGeometry*>(this);
    if (iid == ICompositionPathGeometry::iid) return static_cast<ICompositionPathGeometry*>(this);
    if (iid == ICompositionPath::iid) return static_cast<ICompositionPath*>(this);
    if (iid == ICompositionClip::iid) return static_cast<ICompositionClip*>(this);
    if (iid == ICompositionGeometricClip::iid) return static_cast<ICompositionGeometricClip*>(this);
    if (iid == ICompositionBrush::iid) return static_cast<ICompositionBrush*>(this);
    if (iid == ICompositionGradientBrush::iid) return static_cast<ICompositionGradientBrush*>(this);
    if (iid == ICompositionGradientBrush2::iid) return static_cast<ICompositionGradientBrush2*>(this);
    if (iid == ICompositionLinearGradientBrush::iid) return static_cast<ICompositionLinearGradientBrush*>(this);
    if (iid == ICompositionColorGradientStop::iid) return static_cast<ICompositionColorGradientStop*>(this);
    if (iid == ICompositionSurface::iid) return static_cast<ICompositionSurface*>(this);
    if (iid == ICompositionSurfaceBrush::iid) return static_cast<ICompositionSurfaceBrush*>(this);
    if (iid == ICompositionEffectFactory::iid) return static_cast<ICompositionEffectFactory*>(this);
    if (iid == ICompositionEffectBrush::iid) return static_cast<ICompositionEffectBrush*>(this);
    if (iid == ICompositionAnimation::iid) return static_cast<ICompositionAnimation*>(this);
    if (iid == IKeyFrameAnimation::iid) return static_cast<IKeyFrameAnimation*>(this);
    if (iid == IScalarKeyFrameAnimation::iid) return static_cast<IScalarKeyFrameAnimation*>(this);
    if (iid == IVisualCollection::iid) return static_cast<IVisualCollection*>(this);
    if (iid == ICompositionColorGradientStopCollection::iid) {
      return static_cast<ICompositionColorGradientStopCollection*>(this);
    }
    if (iid == IColorGradientStopVector::iid) return static_cast<IColorGradientStopVector*>(this);
    if (iid == IDispatcherQueueStatics::iid) return static_cast<IDispatcherQueueStatics*>(this);
    if (iid == IDispatcherQueueController::iid) return static_cast<IDispatcherQueueController*>(this);
    if (iid == IAsyncAction::iid) return static_cast<IAsyncAction*>(this);
    if (iid == IGraphicsEffectSource::iid) return static_cast<IGraphicsEffectSource*>(this);
    if (iid == ICompositionPathFactory::iid) return static_cast<ICompositionPathFactory*>(this);
    if (iid == ICompositionEffectSourceParameterFactory::iid) {
      return static_cast<ICompositionEffectSourceParameterFactory*>(this);
    }
    // Reached for interfaces not listed, IVector<ICompositionShape> among them: that face comes
    // from get_Shapes. The object's kind plays no part above, so a brush also answers as a visual.
    return nullptr;
  }

  HRESULT make(const std::string& kind, IInspectable** out, const std::string& arguments = "") {
    // The constructor takes the name, so it has to run before the line is logged. A first sprite
    // visual gives Compositor#1.CreateSpriteVisual() -> SpriteVisual#1. The reference from
    // construction passes to the caller.
    auto* made = new Fake(recorder_, kind);
    record("Create" + kind, arguments, made->name());
    *out = made->identity();
    return S_OK;
  }
  HRESULT put(const std::string& property, const std::string& value) {
    // An opacity of one half on the first sprite visual gives SpriteVisual#1.Opacity = 0.5.
    recorder_->record(name_ + "." + property + " = " + value);
    return S_OK;
  }
  void record(const std::string& method, const std::string& arguments, const std::string& made = "") {
    // The arrow part is for calls that return an object; with made empty the line ends at the
    // closing bracket.
    recorder_->record(name_ + "." + method + "(" + arguments + ")" + (made.empty() ? "" : " -> " + made));
  }
  // A collection of this object's, named after it; one reference for the caller.
  Fake* child(const std::string& what) {
    // operator[] inserts null for a collection not asked for before, which triggers its creation.
    // The map keeps the construction reference and AddRef adds the caller's, so the count is 2
    // after the first request. Later requests return the same object under the same name, such as
    // ContainerVisual#1.Children#1.
    auto& object = children_[what];
    if (!object) object = new Fake(recorder_, name_ + "." + what);
    object->AddRef();
    return object;
  }

  // What the system reads of an effect graph: each effect's name, id, property count and
  // sources, depth first.
  std::string read_graph(IUnknown* node) {
    Com<IGraphicsEffectD2D1Interop> interop;
    // A node without the Direct2D interop is a leaf, such as an effect source parameter, and
    // prints as its recorded name. Leaves and effects with no sources end the recursion, so the
    // graph must not loop back on itself.
    if (FAILED(node->QueryInterface(IGraphicsEffectD2D1Interop::iid, reinterpret_cast<void**>(interop.out())))) {
      return recorder_->name_of(node);
    }
    std::string text;
    Com<IGraphicsEffect> effect;
    if (SUCCEEDED(node->QueryInterface(IGraphicsEffect::iid, reinterpret_cast<void**>(effect.out())))) {
      HSTRING name = nullptr;
      if (SUCCEEDED(effect->get_Name(&name))) text = narrow(name);
      // Runs even if get_Name failed: deleting a null HSTRING does nothing.
      WindowsDeleteString(name);
    }
    GUID id{};
    // Zeroed because the results of the three calls below are ignored: one that fails without
    // writing leaves 0, and 0 sources gives empty brackets.
    UINT properties = 0, sources = 0;
    (void)interop->GetEffectId(&id);
    (void)interop->GetPropertyCount(&properties);
    (void)interop->GetSourceCount(&sources);
    char head[64];
    // Only the first 32 bits of the id are shown. An effect named Blur with Data1 0x2a, 3
    // properties and one parameter as its source reads Blur 0000002a/3[EffectSourceParameter#1].
    // The head is at most 21 characters, so 64 is ample.
    std::snprintf(head, sizeof head, " %08lx/%u[", static_cast<unsigned long>(id.Data1), properties);
    text += head;
    for (UINT i = 0; i < sources; ++i) {
      IGraphicsEffectSource* source = nullptr;
      if (SUCCEEDED(interop->GetSource(i, &source)) && source) {
        text += (i ? ", " : "") + read_graph(source);
        // GetSource gave a reference of its own, which is needed until the recursive read is done.
        source->Release();
      }
    }
    return text + "]";
  }

  RecordingActivation* recorder_;
  std::string name_;
  std::atomic<ULONG> count_{1};
  std::map<std::string, Fake*> children_;
};

}  // namespace

std::string RecordingActivation::name_of(const void* object) const {
  if (!object) return "null";
  IUnknown* identity = nullptr;
  // The argument must point at a COM interface, whose method table begins with that of IUnknown;
  // the cast relies on it. Whatever face was passed, the query leads to the pointer the name was
  // stored under.
  if (FAILED(static_cast<IUnknown*>(const_cast<void*>(object))->QueryInterface(IID_IUnknown,
                                                                               reinterpret_cast<void**>(&identity)))) {
    return "?";
  }
  // Released at once, since from here the pointer serves only as a lookup key and is not called.
  identity->Release();
  const auto it = names_.find(identity);
  // An object that answers the query but isn't in the table is taken to be one the program
  // implements itself.
  return it == names_.end() ? "program object" : it->second;
}

std::string RecordingActivation::name_new(const void* identity, const std::string& kind) {
  // Counts are kept per kind and operator[] starts them at 0, so the first sprite visual is
  // SpriteVisual#1 and the next SpriteVisual#2, whatever other kinds were made in between.
  const std::string name = kind + "#" + std::to_string(++counts_[kind]);
  names_[identity] = name;
  return name;
}

HResult RecordingActivation::activate_instance(std::wstring_view class_id, void** instance) {
  // The compositor is the one class that can be activated here; other ids fail without a log line.
  if (class_id != L"Windows.UI.Composition.Compositor") return static_cast<HResult>(REGDB_E_CLASSNOTREG);
  // When set, this plays a system that can't make a compositor: the attempt is logged, the stored
  // result is returned and *instance isn't written.
  if (refuse_compositor) {
    record("RoActivateInstance(Windows.UI.Composition.Compositor) refused");
    return *refuse_compositor;
  }
  auto* made = new Fake(this, "Compositor");
  record("RoActivateInstance(Windows.UI.Composition.Compositor) -> " + made->name());
  *instance = made->identity();
  return kOk;
}

HResult RecordingActivation::activation_factory(std::wstring_view class_id, const GUID& iid, void** factory) {
  // Property values are the system's own, where it has them.
  if (class_id == L"Windows.Foundation.PropertyValue") {
    // Goes straight to the system, so no Fake is made and nothing is recorded.
    return system_activation()->activation_factory(class_id, iid, factory);
  }
  // An id matching neither name gets the last kind. The kind affects just the name; whether the
  // request succeeds depends on iid.
  const std::string kind = class_id == L"Windows.System.DispatcherQueue" ? "DispatcherQueueStatics"
                           : class_id == L"Windows.UI.Composition.CompositionPath"
                               ? "CompositionPathFactory"
                               : "CompositionEffectSourceParameterFactory";
  auto* made = new Fake(this, kind);
  // The query adds the caller's reference and the Release below drops the first one, so the count
  // goes 1, 2, 1. For an iid face() doesn't know it goes 1, 0: the object is freed and *factory is
  // null.
  const HRESULT hr = made->QueryInterface(iid, factory);
  made->Release();
  return static_cast<HResult>(hr);
}

HResult RecordingActivation::create_dispatcher_queue_controller(void** controller) {
  auto* made = new Fake(this, "DispatcherQueueController");
  // The caller gets the identity pointer, which is the ICompositor face, so the controller's own
  // methods are reached through QueryInterface.
  record("CreateDispatcherQueueController() -> " + made->name());
  *controller = made->identity();
  return kOk;
}

}  // namespace platform::windows::testing
