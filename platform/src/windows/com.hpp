// One owned COM reference for the Windows back ends.
#pragma once

#include <utility>

namespace platform::windows {

template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  // A reference of its own to `p`.
  static Com shared(T* p) {
    Com c;
    c.p_ = p;
    if (p) p->AddRef();
    return c;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Released first, so the call it is passed to fills it afresh.
  T** out() {
    *this = Com();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace platform::windows
