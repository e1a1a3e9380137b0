#pragma once

// NeverDestroyed<T>: a T that lives until the process ends and whose
// destructor never runs, for process-wide objects that threads which are
// never joined (or callbacks of a loop that is never torn down) may still use
// while static destructors run. Built at compile time when T allows it, so it
// can be `constinit`.

#include <utility>

namespace wl {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  constexpr explicit NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
  ~NeverDestroyed() {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return value_; }
  T& operator*() { return value_; }
  T* operator->() { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace wl
