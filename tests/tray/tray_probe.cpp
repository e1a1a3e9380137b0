// Runs the tray for tests/tray, in front of a real tray host, with actions
// that print what they are asked to do. Commands on standard input,
// one a line:
//   {...}                  a compact Status: update the tray with the next
//                          sequence number; prints "applied <seq>" after it
//   seq <n> {...}          the same with an explicit sequence number
//   click <id>             tray::on_menu(id); prints "clicked <id>" after it
//   confirm-off            tray::confirm_off(); prints "confirmed" after it
//   fail <message>         dispatches fail with <message> from now on
//   succeed                dispatches succeed again
// The tray is built at start with an "off" status ("built", or "error: ...").
// Statuses are read and handed over on a thread of their own, as the
// control channel and the status monitor do. Closing stdin ends the probe.
// Printed actions: "dispatch on <seconds|forever>", "dispatch extend <n>",
// "toggle_or_confirm", "quit", "show_popover", "emit_confirm_off",
// "install_update", "open <uri>", "notify <title>\t<body>"; a left click on
// the icon prints "show_popover" (the probe has no popover, so it is never
// shown). Standard error carries the tray's debug lines.

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/log.h"
#include "controller/status.h"
#include "tray/tray.h"
#include "ui/notify.h"
#include "ui/opener.h"
#include "ui/thread.h"

namespace {

using namespace wl;

std::mutex g_out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class ProbeActions : public tray::Actions {
 public:
  void set_status(controller::Status s) {
    std::lock_guard lock(mutex_);
    status_ = std::move(s);
  }
  void set_failure(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }

  controller::Status current_status() override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  Result<controller::Status> dispatch(const ipc::Request& request) override {
    if (auto* on = std::get_if<ipc::Request::On>(&request.kind)) {
      say(on->length.kind == ipc::Length::Kind::Forever
              ? "dispatch on forever"
              : "dispatch on " + std::to_string(on->length.seconds));
    } else if (auto* extend = std::get_if<ipc::Request::Extend>(&request.kind)) {
      say("dispatch extend " + std::to_string(extend->seconds));
    } else {
      say("dispatch " + std::string(request.cmd()));
    }
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    return status_;
  }
  void toggle_or_confirm() override { say("toggle_or_confirm"); }
  void quit() override { say("quit"); }
  void show_popover() override { say("show_popover"); }
  void emit_confirm_off() override { say("emit_confirm_off"); }
  void install_update() override { say("install_update"); }
  Result<void> open_uri(const std::string& uri) override {
    say("open " + uri);
    return ui::open_uri(uri);
  }
  void notify(const std::string& title, const std::string& body) override {
    say("notify " + title + "\t" + body);
    ui::notify(title, body);
  }

 private:
  std::mutex mutex_;
  controller::Status status_;
  std::optional<std::string> failure_;
};

void feed(ProbeActions& actions, const std::string& json, std::uint64_t seq) {
  auto status = controller::read_status(json);
  if (!status) {
    say("bad status: " + status.error());
    return;
  }
  actions.set_status(*status);
  tray::update(*status, seq);
  // Posted work runs in order: once this runs, the update has run too.
  ui::post([seq] {
    // On both streams: the tests read them apart and need to know that each
    // has caught up.
    std::fprintf(stderr, "probe: applied %llu\n", static_cast<unsigned long long>(seq));
    say("applied " + std::to_string(seq));
  });
}

void read_commands(const std::shared_ptr<ProbeActions>& actions) {
  std::uint64_t next_seq = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("{")) {
      feed(*actions, line, ++next_seq);
    } else if (line.starts_with("seq ")) {
      auto space = line.find(' ', 4);
      std::uint64_t seq = std::stoull(line.substr(4, space - 4));
      feed(*actions, line.substr(space + 1), seq);
    } else if (line.starts_with("click ")) {
      std::string id = line.substr(6);
      ui::post([id] {
        tray::on_menu(id);
        say("clicked " + id);
      });
    } else if (line == "confirm-off") {
      ui::post([] {
        tray::confirm_off();
        say("confirmed");
      });
    } else if (line.starts_with("fail ")) {
      actions->set_failure(line.substr(5));
      say("failing");
    } else if (line == "succeed") {
      actions->set_failure(std::nullopt);
      say("succeeding");
    } else {
      say("unknown command: " + line);
    }
  }
  ui::quit(0);
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  ui::init_ui_thread();
  // Every change that hosts hear of is traced at this level.
  log::set_level(log::Level::Debug);
  auto actions = std::make_shared<ProbeActions>();
  if (auto built = tray::build(actions); !built) {
    say("error: " + built.error());
    return 1;
  }
  std::fputs("probe: built\n", stderr);
  say("built");
  std::thread([actions] {
    try {
      read_commands(actions);
    } catch (const std::exception& e) {
      say(std::string("probe failed: ") + e.what());
      ui::quit(1);
    }
  }).detach();
  return ui::run_loop();
}
