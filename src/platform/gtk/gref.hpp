// Owns exactly one reference of a GObject, so every object the shell keeps has one owner.
#pragma once

#include <glib-object.h>

#include <utility>

namespace tarnwick::platform::gtk {

template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) { return GRef{p}; }  // a "transfer full" return
  static GRef ref(T* p) {                       // a borrowed pointer we keep
    if (p) g_object_ref(p);
    return GRef{p};
  }
  GRef(GRef&& o) noexcept : p_{std::exchange(o.p_, nullptr)} {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  GRef(const GRef&) = delete;
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit GRef(T* p) : p_{p} {}
  T* p_ = nullptr;
};

}  // namespace tarnwick::platform::gtk
