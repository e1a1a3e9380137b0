// The program entry: without arguments the tray application, with arguments
// the command line.

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/mod.h"
#include "common/build_id.h"
#include "common/modules.h"
#include "common/program_files.h"
#include "first_start/record.h"

namespace {

int run_desktop() {
  // An update cut short may have left modules of another build: put this
  // build's back, or say why the program cannot start, before calling into
  // any of them.
  std::optional<wl::ProgramFiles> files;
  if (auto found = wl::find_program_files()) files = std::move(*found);
  if (files) {
    // A module that an unfinished update added has no old copy to put back:
    // the record of the update's first start accounts for it.
    const auto added = [&files] { return wl::first_start::files_added_by_pending(*files); };
    if (auto settled = wl::settle_program(*files, wl::own_build(), added); !settled) {
      std::fprintf(stderr, "wakelantern: %s\n", settled.error().c_str());
      return 1;
    }
  }
  // The first start of an update's files is watched from a process of its
  // own, forked here while this one has no other thread (or, after the
  // restart of an install, by the old program before it started this one):
  // should this program not get as far as answering, the old one comes back.
  wl::first_start::watch_pending_start(files);
  auto module = wl::load_module("wakelantern-desktop.so");
  if (!module) {
    std::fprintf(stderr, "wakelantern: could not load the desktop module: %s\n",
                 module.error().c_str());
    return 1;
  }
  using Entry = int (*)();
  auto entry = module->symbol<Entry>("wl_desktop_run");
  if (!entry) {
    std::fprintf(stderr, "wakelantern: the desktop module has no entry point\n");
    return 1;
  }
  // The module's threads run until the process ends: never unload it.
  module->leak();
  return entry();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a(argv[i]);
    // Launch services of other desktops add a process serial number argument.
    if (a.rfind("-psn_", 0) == 0) continue;
    args.push_back(std::move(a));
  }
  int code = args.empty() ? run_desktop() : wl::cli::run(args);
  wl::first_start::note_exit(code);
  std::fflush(stdout);
  std::fflush(stderr);
  // Helper threads (a release listener, a signal forwarder) may still run:
  // end without static destructors pulling the ground from under them.
  _exit(code);
}
