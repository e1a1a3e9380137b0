#pragma once

// Where the program's run-time modules are: beside the executable in the build
// tree, or in lib/wakelantern beside bin/ when installed.

#include <string>

#include "common/dl.h"
#include "common/io_error.h"
#include "common/result.h"

namespace wl {

// The running executable with every symbolic link resolved.
Result<std::string, IoError> self_executable();

// The module file `name` ("wakelantern-desktop.so") in the first of the two
// places that holds it.
Result<std::string> find_module(const std::string& name);

// Loads the module file `name` from where find_module finds it, once its
// build identity has shown that it belongs to this executable's build.
Result<DlLibrary> load_module(const std::string& name);

// One entry point of a module: its symbol and where its address goes.
template <class Fn>
struct EntryPoint {
  const char* symbol;
  Fn* into;
};
// For compilers without deduction from aggregate initialisation (clang 14).
template <class Fn>
EntryPoint(const char*, Fn*) -> EntryPoint<Fn>;

// Loads the module file `name` for the rest of the process (its threads and
// callbacks may outlive any owner) and resolves every entry point, all or
// none: on an error each pointer is null, and the error is "could not load
// {name}: {why}" or "{name} lacks its entry points".
template <class... Fn>
Result<void> load_entry_points(const std::string& name, EntryPoint<Fn>... points) {
  auto lib = load_module(name);
  if (!lib) return fail("could not load " + name + ": " + lib.error());
  if (!(... && (*points.into = lib->template symbol<Fn>(points.symbol)))) {
    ((*points.into = nullptr), ...);
    return fail(name + " lacks its entry points");
  }
  lib->leak();
  return {};
}

}  // namespace wl
