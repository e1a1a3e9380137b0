#pragma once

// present(p): what p points to, for a test that expects it to be there.
// A null pointer fails the running test (GoogleTest reports the exception)
// instead of crashing the whole test binary.

#include <stdexcept>

namespace wl::testing {

template <class T>
const T& present(const T* p) {
  if (!p) throw std::logic_error("expected a value, found none");
  return *p;
}

}  // namespace wl::testing
