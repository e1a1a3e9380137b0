#pragma once

// DlLibrary: an owned dlopen handle with typed symbol lookup.

#include <dlfcn.h>

#include <string>
#include <utility>

#include "common/result.h"

namespace wl {

class DlLibrary {
 public:
  DlLibrary() = default;
  ~DlLibrary() {
    if (handle_) dlclose(handle_);
  }
  DlLibrary(DlLibrary&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  DlLibrary& operator=(DlLibrary&& o) noexcept {
    if (this != &o) {
      if (handle_) dlclose(handle_);
      handle_ = std::exchange(o.handle_, nullptr);
    }
    return *this;
  }
  DlLibrary(const DlLibrary&) = delete;
  DlLibrary& operator=(const DlLibrary&) = delete;

  // Opens `path` (a file name is searched like any library). The error is
  // dlerror()'s text.
  static Result<DlLibrary> open(const std::string& path, int flags = RTLD_NOW | RTLD_LOCAL) {
    dlerror();
    void* h = dlopen(path.c_str(), flags);
    if (!h) {
      const char* e = dlerror();
      return fail(std::string(e ? e : "dlopen failed"));
    }
    DlLibrary lib;
    lib.handle_ = h;
    return lib;
  }

  // The symbol as a function pointer of type F, or nullptr.
  template <class F>
  F symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

  bool loaded() const { return handle_ != nullptr; }

  // Keeps the library loaded for the life of the process (for modules whose
  // threads outlive any owner).
  void leak() { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace wl
