// Other programs' carets through the accessibility interfaces: UI Automation's focused element,
// its raw-view parents and text patterns (CUIAutomation8 as IUIAutomation2, made in the
// multithreaded apartment, which every calling thread joins), and the accessible caret object of
// a window. MinGW-w64 declares no UI Automation client interface, so the few used here are
// declared below in the system's method order; the slots not called are placeholders.
#include <windows.h>

#include <oleacc.h>

#include <map>
#include <mutex>

#include "platform/win32_desktop.hpp"

namespace platform::windows {
namespace {

// Finds text carets in other programs by two routes. focused_element asks UI Automation for the
// focused element and reads its text patterns; the id it returns leads on through parent() and
// element(), which give facts but read no text. caret_object instead asks a window for its
// accessible caret and doesn't use the automation object. Elements are held in a small table
// shared by all callers under a mutex, so an id can expire.
constexpr CLSID kCUIAutomation8 = {0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
constexpr IID kIUIAutomation2 = {0x34723aff, 0x0c9d, 0x49d0, {0x98, 0x96, 0x7a, 0xb5, 0x2d, 0xf8, 0xcd, 0x8a}};
constexpr IID kIUIAutomationTextPattern = {0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};
constexpr IID kIUIAutomationTextPattern2 = {0x506a921a, 0xfcc9, 0x409f, {0xb2, 0x3b, 0x37, 0xeb, 0x74, 0x10, 0x68, 0x72}};

// Ours: MinGW-w64 defines IID_IAccessible in two of its libraries, which then clash.
constexpr IID kIAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr int kTextPatternId = 10014;
constexpr int kTextPattern2Id = 10024;
constexpr int kHasKeyboardFocusProperty = 30008;
constexpr int kNativeWindowHandleProperty = 30020;
constexpr int kIsOffscreenProperty = 30022;
constexpr int kEndpointStart = 0;
constexpr int kEndpointEnd = 1;
// Calls into an unresponsive provider give up after this.
constexpr DWORD kAutomationTimeoutMs = 100;

// IUnknown fills slots 0 to 2, so numbering starts at 3. The number only makes the name unique:
// position in the struct decides which method a call reaches, so removing or moving one line
// misdirects all the calls after it.
#define QUILLET_UNUSED_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused_##n() = 0
// Declared as far as the last method called. The objects are made by the system, so slots beyond
// that can be left off.
struct TextRange : IUnknown {
  QUILLET_UNUSED_SLOT(3);  // Clone
  QUILLET_UNUSED_SLOT(4);  // Compare
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int endpoint, TextRange* other, int other_endpoint, int* result) = 0;
  QUILLET_UNUSED_SLOT(6);
  QUILLET_UNUSED_SLOT(7);
  QUILLET_UNUSED_SLOT(8);
  QUILLET_UNUSED_SLOT(9);
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rects) = 0;
};
struct TextRangeArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, TextRange** range) = 0;
};
struct TextPattern : IUnknown {
  QUILLET_UNUSED_SLOT(3);  // RangeFromPoint
  QUILLET_UNUSED_SLOT(4);  // RangeFromChild
  virtual HRESULT STDMETHODCALLTYPE GetSelection(TextRangeArray** ranges) = 0;
  QUILLET_UNUSED_SLOT(6);
  QUILLET_UNUSED_SLOT(7);
  QUILLET_UNUSED_SLOT(8);
};
// Deriving from TextPattern brings slots 3 to 8 along, which is why that struct is filled up to 8
// and GetCaretRange lands in slot 10.
struct TextPattern2 : TextPattern {
  QUILLET_UNUSED_SLOT(9);  // RangeFromAnnotation
  virtual HRESULT STDMETHODCALLTYPE GetCaretRange(BOOL* active, TextRange** range) = 0;
};
struct Element : IUnknown {
  QUILLET_UNUSED_SLOT(3);  // SetFocus
  QUILLET_UNUSED_SLOT(4);  // GetRuntimeId
  QUILLET_UNUSED_SLOT(5);
  QUILLET_UNUSED_SLOT(6);
  QUILLET_UNUSED_SLOT(7);
  QUILLET_UNUSED_SLOT(8);
  QUILLET_UNUSED_SLOT(9);  // BuildUpdatedCache
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) = 0;
  QUILLET_UNUSED_SLOT(11);
  QUILLET_UNUSED_SLOT(12);
  QUILLET_UNUSED_SLOT(13);
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern, REFIID iid, void** object) = 0;
};
struct TreeWalker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParentElement(Element* element, Element** parent) = 0;
};
// The slots called are 3, 8, 16, 59, 61 and 63; the methods without a number in their name take
// the gaps between the placeholders.
struct Automation2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(Element* a, Element* b, BOOL* same) = 0;
  QUILLET_UNUSED_SLOT(4);  // CompareRuntimeIds
  QUILLET_UNUSED_SLOT(5);  // GetRootElement
  QUILLET_UNUSED_SLOT(6);  // ElementFromHandle
  QUILLET_UNUSED_SLOT(7);  // ElementFromPoint
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(Element** element) = 0;
  QUILLET_UNUSED_SLOT(9);
  QUILLET_UNUSED_SLOT(10);
  QUILLET_UNUSED_SLOT(11);
  QUILLET_UNUSED_SLOT(12);
  QUILLET_UNUSED_SLOT(13);  // CreateTreeWalker
  QUILLET_UNUSED_SLOT(14);  // get_ControlViewWalker
  QUILLET_UNUSED_SLOT(15);  // get_ContentViewWalker
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(TreeWalker** walker) = 0;
  // Slots 17 to 57: conditions, event handlers, conversions, proxies.
  QUILLET_UNUSED_SLOT(17); QUILLET_UNUSED_SLOT(18); QUILLET_UNUSED_SLOT(19); QUILLET_UNUSED_SLOT(20);
  QUILLET_UNUSED_SLOT(21); QUILLET_UNUSED_SLOT(22); QUILLET_UNUSED_SLOT(23); QUILLET_UNUSED_SLOT(24);
  QUILLET_UNUSED_SLOT(25); QUILLET_UNUSED_SLOT(26); QUILLET_UNUSED_SLOT(27); QUILLET_UNUSED_SLOT(28);
  QUILLET_UNUSED_SLOT(29); QUILLET_UNUSED_SLOT(30); QUILLET_UNUSED_SLOT(31); QUILLET_UNUSED_SLOT(32);
  QUILLET_UNUSED_SLOT(33); QUILLET_UNUSED_SLOT(34); QUILLET_UNUSED_SLOT(35); QUILLET_UNUSED_SLOT(36);
  QUILLET_UNUSED_SLOT(37); QUILLET_UNUSED_SLOT(38); QUILLET_UNUSED_SLOT(39); QUILLET_UNUSED_SLOT(40);
  QUILLET_UNUSED_SLOT(41); QUILLET_UNUSED_SLOT(42); QUILLET_UNUSED_SLOT(43); QUILLET_UNUSED_SLOT(44);
  QUILLET_UNUSED_SLOT(45); QUILLET_UNUSED_SLOT(46); QUILLET_UNUSED_SLOT(47); QUILLET_UNUSED_SLOT(48);
  QUILLET_UNUSED_SLOT(49); QUILLET_UNUSED_SLOT(50); QUILLET_UNUSED_SLOT(51); QUILLET_UNUSED_SLOT(52);
  QUILLET_UNUSED_SLOT(53); QUILLET_UNUSED_SLOT(54); QUILLET_UNUSED_SLOT(55); QUILLET_UNUSED_SLOT(56);
  QUILLET_UNUSED_SLOT(57);
  QUILLET_UNUSED_SLOT(58);  // get_AutoSetFocus
  virtual HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL value) = 0;
  QUILLET_UNUSED_SLOT(60);
  virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD ms) = 0;
  QUILLET_UNUSED_SLOT(62);
  virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD ms) = 0;
};
#undef QUILLET_UNUSED_SLOT

// Owns one reference.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns, such as the one lookup() returns; it adds
  // none.
  explicit Ref(T* p) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Doesn't release a pointer already held, so pass it only from an empty Ref.
  T** out() { return &p_; }
  // Gives the reference away; focused_element and parent use it to hand an element to remember().
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The calling thread in the multithreaded apartment, for the thread's life. A thread already in
// a single-threaded one cannot use the automation object.
bool in_multithreaded_apartment() {
  // Thread-local, so CoInitializeEx runs once per thread and its outcome is remembered. S_FALSE,
  // for a thread that had already joined, counts as success and must be balanced too; a failed
  // call must not be.
  thread_local const struct Apartment {
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~Apartment() {
      if (SUCCEEDED(result)) CoUninitialize();
    }
  } apartment;
  return SUCCEEDED(apartment.result);
}

// Returns none if the range gives no array. An array of an unexpected shape still comes back, with
// its dimensions and type noted but no values, so the caller can tell the two apart.
std::optional<RectArray> rects_of(TextRange* range) {
  SAFEARRAY* array = nullptr;
  if (FAILED(range->GetBoundingRectangles(&array)) || array == nullptr) return std::nullopt;
  RectArray rects;
  rects.dimensions = SafeArrayGetDim(array);
  VARTYPE type = VT_EMPTY;
  rects.doubles = SUCCEEDED(SafeArrayGetVartype(array, &type)) && type == VT_R8;
  // Bounds are inclusive, so upper starts below lower and an empty array runs no loop. UI
  // Automation packs four doubles per rectangle: bounds 0 to 7 give 8 values, or two rectangles,
  // left flat here.
  LONG lower = 0, upper = -1;
  if (rects.dimensions == 1 && rects.doubles && SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) &&
      SUCCEEDED(SafeArrayGetUBound(array, 1, &upper))) {
    for (LONG i = lower; i <= upper; ++i) {
      double value = 0;
      // Values read so far are kept, so the count may then not be a multiple of four.
      if (FAILED(SafeArrayGetElement(array, &i, &value))) break;
      rects.values.push_back(value);
    }
  }
  // The array belongs to the caller of GetBoundingRectangles, so it is freed whether or not its
  // shape was usable.
  SafeArrayDestroy(array);
  return rects;
}

platform::TextRange text_range_of(TextRange* range) {
  platform::TextRange out;
  int compared = 1;
  // Compares the range's start with its own end; 0 means they coincide, as for a bare caret. If
  // the call fails, the range counts as not empty.
  out.empty = SUCCEEDED(range->CompareEndpoints(kEndpointStart, range, kEndpointEnd, &compared)) && compared == 0;
  out.rects = rects_of(range);
  return out;
}

// None means the provider failed or gave something other than a boolean, which is kept apart from
// a plain false.
std::optional<bool> bool_property(Element* element, int property) {
  VARIANT value;
  VariantInit(&value);
  if (FAILED(element->GetCurrentPropertyValue(property, &value))) return std::nullopt;
  std::optional<bool> out;
  if (value.vt == VT_BOOL) out = value.boolVal != VARIANT_FALSE;
  VariantClear(&value);
  return out;
}

// Gives 0 for a failed read and for a value of another type, so 0 stands for no window.
DesktopWindowId window_property(Element* element) {
  VARIANT value;
  VariantInit(&value);
  if (FAILED(element->GetCurrentPropertyValue(kNativeWindowHandleProperty, &value))) return 0;
  DesktopWindowId out = 0;
  // A window handle's value fits 32 bits, as the system hands it across processes.
  if (value.vt == VT_I4) out = static_cast<std::uint32_t>(value.lVal);
  VariantClear(&value);
  return out;
}

class Win32Accessibility final : public Accessibility {
 public:
  bool automation_available() const override { return automation() != nullptr; }

  std::optional<AutomationElement> focused_element() const override {
    Automation2* uia = automation();
    if (uia == nullptr) return std::nullopt;
    Ref<Element> focused;
    if (FAILED(uia->GetFocusedElement(focused.out())) || !focused) return std::nullopt;
    auto facts = facts_of(focused.get());
    // On this exit the Ref still owns the element and frees it; nothing has entered the table.
    if (!facts) return std::nullopt;
    read_text_patterns(focused.get(), *facts);
    // Ownership moves to the table here, after the last use of focused.
    facts->id = remember(focused.release());
    return facts;
  }

  // Reads the facts afresh from the live element, so they may differ from those first returned for
  // this id. An id that has been dropped gives none.
  std::optional<AutomationElement> element(ElementId id) const override {
    Ref<Element> held(lookup(id));
    if (!held) return std::nullopt;
    auto facts = facts_of(held.get());
    if (facts) facts->id = id;
    return facts;
  }

  std::optional<AutomationElement> parent(ElementId id) const override {
    Automation2* uia = automation();
    Ref<Element> child(lookup(id));
    if (uia == nullptr || !child) return std::nullopt;
    Ref<TreeWalker> walker;
    if (FAILED(uia->get_RawViewWalker(walker.out())) || !walker) return std::nullopt;
    Ref<Element> parent;
    // Success with a null parent means the top of the tree, which ends the caller's walk just as a
    // failure does.
    if (FAILED(walker->GetParentElement(child.get(), parent.out())) || !parent) return std::nullopt;
    auto facts = facts_of(parent.get());
    if (!facts) return std::nullopt;
    facts->id = remember(parent.release());
    return facts;
  }

  std::optional<CaretObject> caret_object(DesktopWindowId window) const override {
    if (!in_multithreaded_apartment()) return std::nullopt;
    Ref<IAccessible> caret;
    HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    if (FAILED(AccessibleObjectFromWindow(handle, static_cast<DWORD>(OBJID_CARET), kIAccessible,
                                          reinterpret_cast<void**>(caret.out()))) ||
        !caret) {
      return std::nullopt;
    }
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    // Selects the caret object itself rather than one of its children; both calls below need it.
    self.lVal = CHILDID_SELF;
    VARIANT state;
    VariantInit(&state);
    if (FAILED(caret->get_accState(self, &state))) return std::nullopt;
    VARIANT as_int;
    VariantInit(&as_int);
    // The state arrives as a VARIANT whose type the other program chooses, so it is converted
    // instead of read directly; one that won't convert gives none.
    const bool converted = SUCCEEDED(VariantChangeType(&as_int, &state, 0, VT_I4));
    VariantClear(&state);
    if (!converted) return std::nullopt;
    CaretObject out;
    out.state = static_cast<std::uint32_t>(as_int.lVal);
    long left = 0, top = 0, width = 0, height = 0;
    // A failed location doesn't discard the result: the state is still returned, with the failure
    // flagged beside it.
    out.location_fails = FAILED(caret->accLocation(&left, &top, &width, &height, self));
    out.left = left;
    out.top = top;
    out.width = width;
    out.height = height;
    return out;
  }

 private:
  // Made once, on the first thread that asks; none when the system has no such object.
  Automation2* automation() const {
    // Comes before the call_once, so a thread joins the apartment even when another thread has
    // already made the object.
    if (!in_multithreaded_apartment()) return nullptr;
    std::call_once(made_, [this] {
      Automation2* made = nullptr;
      if (FAILED(CoCreateInstance(kCUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, kIUIAutomation2,
                                  reinterpret_cast<void**>(&made)))) {
        // Returning normally completes the call_once, so a failed creation isn't tried again and
        // automation_ stays null.
        return;
      }
      (void)made->put_AutoSetFocus(FALSE);
      (void)made->put_ConnectionTimeout(kAutomationTimeoutMs);
      (void)made->put_TransactionTimeout(kAutomationTimeoutMs);
      // Published after the settings above, so no caller meets the object without its timeouts.
      // Their results are ignored, and a refusal leaves the system's defaults.
      automation_ = made;
    });
    return automation_;
  }

  static std::optional<AutomationElement> facts_of(Element* element) {
    const auto focus = bool_property(element, kHasKeyboardFocusProperty);
    const auto offscreen = bool_property(element, kIsOffscreenProperty);
    // Both flags are required, while a missing window is just recorded as 0.
    if (!focus || !offscreen) return std::nullopt;
    AutomationElement facts;
    facts.keyboard_focus = *focus;
    facts.offscreen = *offscreen;
    facts.native_window = window_property(element);
    return facts;
  }

  // Prefers the newer pattern, which reports the caret itself. The selection is read only from
  // elements that lack it, so at most one of caret_range and selection is filled.
  static void read_text_patterns(Element* element, AutomationElement& facts) {
    Ref<TextPattern2> second;
    if (SUCCEEDED(element->GetCurrentPatternAs(kTextPattern2Id, kIUIAutomationTextPattern2,
                                               reinterpret_cast<void**>(second.out()))) &&
        second) {
      BOOL active = FALSE;
      Ref<TextRange> range;
      if (SUCCEEDED(second->GetCaretRange(&active, range.out())) && range) {
        facts.caret_range = std::pair(active != FALSE, text_range_of(range.get()));
      } else {
        // Tells an element that has the pattern but yields no caret from one without the pattern,
        // whose caret_range stays unset.
        facts.caret_range = std::pair(false, platform::TextRange{});
      }
      return;
    }
    Ref<TextPattern> first;
    if (FAILED(element->GetCurrentPatternAs(kTextPatternId, kIUIAutomationTextPattern,
                                            reinterpret_cast<void**>(first.out()))) ||
        !first) {
      return;
    }
    Ref<TextRangeArray> ranges;
    int length = 0;
    if (FAILED(first->GetSelection(ranges.out())) || !ranges || FAILED(ranges->get_Length(&length))) return;
    std::vector<platform::TextRange> selection;
    for (int i = 0; i < length; ++i) {
      Ref<TextRange> range;
      // One unreadable range gives up the whole selection, since facts.selection is assigned only
      // after the loop. A length of 0 does assign it, as an empty list.
      if (FAILED(ranges->GetElement(i, range.out())) || !range) return;
      selection.push_back(text_range_of(range.get()));
    }
    facts.selection = std::move(selection);
  }

  // The same element keeps its id, so that the locator can tell whether the focus moved.
  ElementId remember(Element* element) const {
    Automation2* uia = automation();
    std::lock_guard lock(mutex_);
    for (const auto& [id, known] : elements_) {
      BOOL same = FALSE;
      // Two pointers can stand for the same element, so the automation object compares them
      // instead of the addresses.
      if (SUCCEEDED(uia->CompareElements(known, element, &same)) && same) {
        element->Release();
        return id;
      }
    }
    // A lookup walks at most 64 elements: older ones are let go.
    while (elements_.size() >= kKeptElements) {
      // The map is ordered and ids only grow, so begin() is the oldest entry: with 80 held, adding
      // an 81st drops id 1. Finding an element again doesn't renew its age.
      elements_.begin()->second->Release();
      elements_.erase(elements_.begin());
    }
    // Ids start at 1 and aren't reused, so a dropped id finds nothing rather than another element.
    const ElementId id = ++last_id_;
    elements_.emplace(id, element);
    return id;
  }

  // A new reference to a remembered element, or none.
  Element* lookup(ElementId id) const {
    std::lock_guard lock(mutex_);
    const auto it = elements_.find(id);
    if (it == elements_.end()) return nullptr;
    // Added under the lock; otherwise another thread in remember() could release the last
    // reference before the caller has its own.
    it->second->AddRef();
    return it->second;
  }

  // Leaves 16 to spare over a walk of 64, so a walk's first ids normally outlast it.
  static constexpr std::size_t kKeptElements = 80;
  mutable std::once_flag made_;
  mutable Automation2* automation_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::map<ElementId, Element*> elements_;
  mutable ElementId last_id_ = 0;
};

}  // namespace

Accessibility& win32_accessibility() {
  // Made on first use and not deleted, so it stays usable while other statics are destroyed at
  // exit.
  static Win32Accessibility* accessibility = new Win32Accessibility();
  return *accessibility;
}

}  // namespace platform::windows
