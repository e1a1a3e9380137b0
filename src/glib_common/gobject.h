#pragma once

// Owners for GLib/GObject handles. Header-only and included only by code that
// links GLib (the keep-awake facility and the desktop module, through the
// wl_glib target); the core and the command line never include it.

#include <glib-object.h>

#include <string>
#include <utility>

namespace wl {

// The one owner of a GLib handle that is given back with one function:
//   GHandle<GDBusNodeInfo, g_dbus_node_info_unref> info(g_dbus_node_info_new_for_xml(...));
// Move-only.
template <class T, auto Free>
class GHandle {
 public:
  GHandle() = default;
  explicit GHandle(T* p) : p_(p) {}
  ~GHandle() { reset(); }
  GHandle(GHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GHandle& operator=(GHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  GHandle(const GHandle&) = delete;
  GHandle& operator=(const GHandle&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    if (T* old = std::exchange(p_, p)) Free(old);
  }
  // For calls that hand a new handle out through an argument (GError**).
  T** out_ptr() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A g_malloc'ed block.
template <class T>
using GMalloced = GHandle<T, g_free>;
using GCharPtr = GMalloced<gchar>;

// An owned GError; pass out_ptr() to GLib calls that report errors.
class GErrorPtr : public GHandle<GError, g_error_free> {
 public:
  using GHandle::GHandle;
  std::string message() const { return get() && get()->message ? get()->message : std::string(); }
};

// One reference to a GVariant; floating references are sunk on adoption.
class GVariantRef : public GHandle<GVariant, g_variant_unref> {
 public:
  using GHandle::GHandle;
  static GVariantRef adopt(GVariant* v) { return GVariantRef(v ? g_variant_take_ref(v) : nullptr); }
};

// One strong reference to a GObject (or a subclass). Copies add a reference.
template <class T>
class GRef : public GHandle<T, g_object_unref> {
  using Base = GHandle<T, g_object_unref>;

 public:
  GRef() = default;
  // Takes over a reference the caller owns ("transfer full").
  static GRef adopt(T* p) { return GRef(p); }
  // Adds a reference of our own ("transfer none").
  static GRef retain(T* p) {
    if (p) g_object_ref(p);
    return GRef(p);
  }
  GRef(GRef&&) noexcept = default;
  GRef& operator=(GRef&&) noexcept = default;
  GRef(const GRef& o) : Base(o.get() ? static_cast<T*>(g_object_ref(o.get())) : nullptr) {}
  GRef& operator=(const GRef& o) {
    if (this != &o) *this = retain(o.get());
    return *this;
  }
  ~GRef() = default;

 private:
  explicit GRef(T* p) : Base(p) {}
};

// A source attached to a main context. Dropping it destroys the source, so
// its callback never runs again and whatever the callback points at may go,
// then drops our reference.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using AttachedSource = GHandle<GSource, destroy_source>;

// Attaches `source` (a new reference, which the result takes over) to
// `context`.
inline AttachedSource attach(GSource* source, GMainContext* context) {
  g_source_attach(source, context);
  return AttachedSource(source);
}

}  // namespace wl
