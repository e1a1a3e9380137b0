#pragma once

// Owners for GLib/GObject handles. Header-only and included only by code that
// links GLib (the keep-awake facility and the desktop module, through the
// wl_glib target); the core and the command line never include it.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace wl {

// One strong reference to a GObject (or a subclass).
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns ("transfer full").
  static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of our own ("transfer none").
  static GRef retain(T* p) {
    if (p) g_object_ref(p);
    return adopt(p);
  }
  ~GRef() { reset(); }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef& operator=(const GRef& o) {
    if (this != &o) *this = retain(o.p_);
    return *this;
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }

 private:
  T* p_ = nullptr;
};

// An owned GError; pass out_ptr() to GLib calls that report errors.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  ~GErrorPtr() { reset(); }
  GErrorPtr(GErrorPtr&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}
  GErrorPtr& operator=(GErrorPtr&& o) noexcept {
    if (this != &o) {
      reset();
      e_ = std::exchange(o.e_, nullptr);
    }
    return *this;
  }
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;

  GError** out_ptr() {
    reset();
    return &e_;
  }
  GError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string message() const { return e_ && e_->message ? e_->message : std::string(); }
  void reset() {
    if (e_) g_error_free(std::exchange(e_, nullptr));
  }

 private:
  GError* e_ = nullptr;
};

// One reference to a GVariant; floating references are sunk on adoption.
class GVariantRef {
 public:
  GVariantRef() = default;
  static GVariantRef adopt(GVariant* v) {
    GVariantRef r;
    r.v_ = v ? g_variant_take_ref(v) : nullptr;
    return r;
  }
  ~GVariantRef() { reset(); }
  GVariantRef(GVariantRef&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  GVariantRef& operator=(GVariantRef&& o) noexcept {
    if (this != &o) {
      reset();
      v_ = std::exchange(o.v_, nullptr);
    }
    return *this;
  }
  GVariantRef(const GVariantRef&) = delete;
  GVariantRef& operator=(const GVariantRef&) = delete;

  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }
  void reset() {
    if (v_) g_variant_unref(std::exchange(v_, nullptr));
  }

 private:
  GVariant* v_ = nullptr;
};

// An owned GLib structure that is given back with one function:
//   GPtr<GDBusNodeInfo, g_dbus_node_info_unref> info(g_dbus_node_info_new_for_xml(...));
template <auto Free>
struct GFreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using GPtr = std::unique_ptr<T, GFreeWith<Free>>;

// A g_malloc'ed string.
using GCharPtr = GPtr<gchar, g_free>;

// A source attached to a main context. Dropping it destroys the source, so
// its callback never runs again and whatever the callback points at may go,
// then drops our reference.
struct SourceDestroyer {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using AttachedSource = std::unique_ptr<GSource, SourceDestroyer>;

// Attaches `source` (a new reference, which the result takes over) to
// `context`.
inline AttachedSource attach(GSource* source, GMainContext* context) {
  g_source_attach(source, context);
  return AttachedSource(source);
}

}  // namespace wl
