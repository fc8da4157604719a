// A COM object of one interface, as the Windows code hands them to the system: it answers
// IUnknown and the ids `Answers` (the interface's own among them) with the one interface
// pointer, counts its references from one and deletes itself at the last release.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace platform {

template <class Interface, const IID&... Answers>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && ((iid != Answers) && ...)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace platform
