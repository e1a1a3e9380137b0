#pragma once

// Dir: the one owner of an open folder listing; closes it on destruction.

#include <dirent.h>

#include <memory>

namespace wl {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The listing of `path`; empty when it cannot be opened (errno says why).
inline Dir open_dir(const char* path) {
  return Dir(::opendir(path));
}

}  // namespace wl
