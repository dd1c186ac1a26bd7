// Owns exactly one reference of a GObject (widgets, dbusmenu items and servers, D-Bus connections, …), a
// GVariant or a GError, so every such value the shell keeps or receives has one owner and is freed once.
#pragma once

#include <glib-object.h>

#include <cassert>
#include <utility>

namespace tarnwick::platform::gtk {

// How each kind is referenced and freed: GObjects by default, with the two plain GLib types beside them.
template <class T>
struct GRefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
  static void sink(T* p) { g_object_ref_sink(p); }
};

template <>
struct GRefTraits<GVariant> {
  static void ref(GVariant* p) { g_variant_ref(p); }
  static void unref(GVariant* p) { g_variant_unref(p); }
  static void sink(GVariant* p) { g_variant_ref_sink(p); }
};

// A GError has no reference count: the owner frees the one it is given.
template <>
struct GRefTraits<GError> {
  static void unref(GError* p) { g_error_free(p); }
};

template <class T>
class GRef {
  using Traits = GRefTraits<T>;

 public:
  GRef() = default;
  static GRef adopt(T* p) { return GRef{p}; }  // a "transfer full" return
  static GRef ref(T* p) {                      // a borrowed pointer we keep
    if (p) Traits::ref(p);
    return GRef{p};
  }
  static GRef sink(T* p) {  // a floating reference (new widgets, g_variant_new_*), taken over
    if (p) Traits::sink(p);
    return GRef{p};
  }
  GRef(GRef&& o) noexcept : p_{std::exchange(o.p_, nullptr)} {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  GRef(const GRef&) = delete;
  ~GRef() {
    if (p_) Traits::unref(p_);
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // The address a C call fills with a "transfer full" out value, such as a GError**; only while empty.
  T** out() noexcept {
    assert(p_ == nullptr);
    return &p_;
  }

 private:
  explicit GRef(T* p) : p_{p} {}
  T* p_ = nullptr;
};

}  // namespace tarnwick::platform::gtk
