// Drives the UI thread and the desktop services of src/ui from the command
// line for tests/ui:
//   ui_probe claim <bus-name> <lock-file> [release]
//                                           prints "first" or "running"; the
//                                           first stays until stdin closes,
//                                           after giving the claim up again
//                                           ("released") when asked to
//   ui_probe notify <title> <body>          sends one, stays until stdin closes
//   ui_probe open <uri>                     prints "opened" or "error: <text>"
//   ui_probe threads                        posting and waiting from threads

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ui/notify.h"
#include "ui/opener.h"
#include "ui/single_instance.h"
#include "ui/thread.h"

namespace {

using namespace wl;

// Quits the loop when the test closes our standard input.
void quit_when_stdin_closes() {
  std::thread([] {
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    ui::quit(0);
  }).detach();
}

int threads() {
  // Posted work runs on the UI thread, in the order each thread posted it;
  // run_sync returns only after its work ran; quit from a thread ends the loop.
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        ui::post([&, t, i] {
          if (!ui::on_ui_thread()) wrong_thread = true;
          order.push_back(t * 1000 + i);
        });
      bool ran = false;
      ui::run_sync([&] { ran = ui::on_ui_thread(); });
      if (!ran) wrong_thread = true;
    });
  }
  std::thread closer([&] {
    for (auto& w : workers) w.join();
    ui::quit(7);
  });
  int code = ui::run_loop();
  closer.join();
  // Inline on the UI thread.
  bool inline_ran = false;
  ui::post([&] { inline_ran = true; });
  int last[4] = {-1, -1, -1, -1};
  for (int v : order) {
    int t = v / 1000;
    if (v % 1000 != last[t] + 1) {
      std::printf("out of order: %d after %d\n", v, last[t]);
      return 1;
    }
    last[t] = v % 1000;
  }
  std::printf("code=%d count=%zu wrong_thread=%d inline=%d\n", code, order.size(),
              wrong_thread.load() ? 1 : 0, inline_ran ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(nullptr, nullptr)) return 2;
  ui::init_ui_thread();
  std::string cmd = argv[1];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (cmd == "claim" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "release") == 0))) {
    auto r = ui::SingleInstance::claim(argv[2], argv[3]);
    if (!r) {
      std::printf("error: %s\n", r.error().c_str());
      return 1;
    }
    if (*r == ui::SingleInstance::Outcome::AlreadyRunning) {
      std::printf("running\n");
      return 0;
    }
    std::printf("first\n");
    if (argc == 5) {
      ui::SingleInstance::release();
      std::printf("released\n");
    }
    quit_when_stdin_closes();
    return ui::run_loop();
  }
  if (cmd == "notify" && argc == 4) {
    ui::notify(argv[2], argv[3]);
    std::printf("sent\n");
    quit_when_stdin_closes();
    return ui::run_loop();
  }
  if (cmd == "open" && argc == 3) {
    auto r = ui::open_uri(argv[2]);
    if (r)
      std::printf("opened\n");
    else
      std::printf("error: %s\n", r.error().c_str());
    return 0;
  }
  if (cmd == "threads") return threads();
  return 2;
}
