// Drives a Controller loaded from the support folder, one command a line on
// standard input, one answer a line on standard output:
//   start <seconds|forever>  -> "ok" or "err <message>"
//   replace                  -> "replacing": from now on another thread starts
//                               a new one-hour session over and over
//   stop                     -> "stopped <n>" once that thread has ended after
//                               n replacements, or "err <message>"
//   off                      -> "off <true|false>", what turn_off returned
// Like the application, every call holds the one mutex around the controller.

#include <atomic>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/log.h"
#include "controller/controller.h"

namespace {

using wl::controller::Controller;

void answer(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main() {
  wl::log::set_level(wl::log::Level::Debug);
  Controller controller = Controller::load();
  std::mutex mutex;  // the application's one lock around the controller

  std::atomic<bool> replacing{false};
  std::thread replacer;
  std::uint64_t replaced = 0;
  std::string replace_error;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "start") {
      std::string length;
      in >> length;
      std::optional<std::uint32_t> seconds;
      if (length != "forever") seconds = static_cast<std::uint32_t>(std::stoul(length));
      std::lock_guard lock(mutex);
      auto started = controller.start(seconds);
      answer(started ? "ok" : "err " + started.error());
    } else if (verb == "replace" && !replacing) {
      replacing = true;
      replaced = 0;
      replace_error.clear();
      replacer = std::thread([&] {
        while (replacing) {
          std::lock_guard lock(mutex);
          auto started = controller.start(3600);
          if (!started) {
            replace_error = started.error();
            return;
          }
          ++replaced;
        }
      });
      answer("replacing");
    } else if (verb == "stop" && replacer.joinable()) {
      replacing = false;
      replacer.join();
      answer(replace_error.empty() ? "stopped " + std::to_string(replaced)
                                   : "err " + replace_error);
    } else if (verb == "off") {
      std::lock_guard lock(mutex);
      answer(controller.turn_off() ? "off true" : "off false");
    } else if (!verb.empty()) {
      answer("unknown " + verb);
    }
  }
  replacing = false;
  if (replacer.joinable()) replacer.join();
  return 0;
}
