// A stand-in for the tray application that the command line's tests start and
// talk to: the real control-channel server and the real controller (with a
// keep-awake facility that holds nothing), no GTK. The command line launches
// it with no arguments, so it takes its orders from the environment:
//   WL_FAKE_APP_LOG           append one line per event ("request on", "hold ...", "ended ...")
//   WL_FAKE_APP_INFO          write "pid pgid" and the targets of its open fds at start
//   WL_FAKE_APP_BIND_AFTER_MS wait this long before writing the token and binding
//   WL_FAKE_APP_NEVER_BIND    write the token but never bind

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "awake/facility.h"
#include "common/fd.h"
#include "controller/controller.h"
#include "ipc/server.h"
#include "json/writer.h"
#include "paths/paths.h"

namespace {

using namespace wl;

void log_event(const std::string& line) {
  const char* path = std::getenv("WL_FAKE_APP_LOG");
  if (!path) return;
  Fd f(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (f) (void)write_all(f.get(), line + "\n");
}

// Holds nothing: the application's own session is not what these tests watch.
class NoHold : public awake::Facility {
 public:
  Result<std::unique_ptr<awake::Hold>> hold(const awake::HoldRequest&) override {
    return std::unique_ptr<awake::Hold>(std::make_unique<awake::Hold>());
  }
};

class Hooks : public ipc::Hooks {
 public:
  bool sharing_usage() override { return false; }
  void count(bool, std::string_view) override {}

  Result<controller::Status> dispatch(const ipc::Request& request) override {
    log_event(std::string("request ") + std::string(request.cmd()));
    std::lock_guard lock(mutex_);
    Result<void> done = ok();
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          using R = ipc::Request;
          if constexpr (std::is_same_v<T, R::On>) {
            std::optional<std::uint32_t> seconds;
            if (r.length.kind == ipc::Length::Kind::Default)
              seconds = ctl_.settings().default_seconds;
            else if (r.length.kind == ipc::Length::Kind::Seconds)
              seconds = r.length.seconds;
            done = ctl_.start(seconds);
          } else if constexpr (std::is_same_v<T, R::Off>) {
            ctl_.turn_off();
          } else if constexpr (std::is_same_v<T, R::Toggle>) {
            if (!ctl_.turn_off()) done = ctl_.start(ctl_.settings().default_seconds);
          } else if constexpr (std::is_same_v<T, R::Extend>) {
            done = ctl_.extend(r.seconds);
          } else if constexpr (std::is_same_v<T, R::Set>) {
            done = ctl_.set(r.key, r.value);
          }
        },
        request.kind);
    if (!done) return fail(done.error());
    return ctl_.status();
  }

  void quit() override {
    log_event("quit");
    {
      std::lock_guard lock(mutex_);
      ctl_.turn_off();
    }
    _exit(0);
  }

  ipc::AddedCommand add_command(std::string name, std::string cwd, std::uint32_t pid,
                                ipc::ReleaseCallback release) override {
    log_event("hold " + name + " " + cwd + " " + std::to_string(pid));
    std::lock_guard lock(mutex_);
    std::uint32_t id = ctl_.add_command(std::move(name), std::move(cwd), pid, std::move(release));
    return {id, ctl_.status()};
  }

  void command_ended(std::uint32_t id, std::optional<ipc::Outcome> outcome) override {
    std::string what = "none";
    if (outcome) {
      json::Writer w;
      write_json(w, *outcome);
      what = w.take();
    }
    log_event("ended " + std::to_string(id) + " " + what);
    std::lock_guard lock(mutex_);
    ctl_.remove_command(id);
  }

 private:
  std::mutex mutex_;
  controller::Controller ctl_ = controller::Controller::load();
};

// "pid pgid", then the target of every descriptor open at start, in order,
// then "end", so that a reader knows the list is whole.
void write_info() {
  const char* path = std::getenv("WL_FAKE_APP_INFO");
  if (!path) return;
  std::string info = std::to_string(getpid()) + " " + std::to_string(getpgrp()) + "\n";
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != dirfd(dir)) fds.push_back(fd);
    }
    closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) {
    char target[256] = {};
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, 255);
    info += (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "-") + "\n";
  }
  info += "end\n";
  Fd f(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (f) (void)write_all(f.get(), info);
}

}  // namespace

int main() {
  write_info();
  awake::set_facility_for_testing(std::make_shared<NoHold>());
  if (const char* ms = std::getenv("WL_FAKE_APP_BIND_AFTER_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
  auto token = paths::write_token();
  if (!token) return 1;
  if (std::getenv("WL_FAKE_APP_NEVER_BIND")) {
    for (;;) pause();
  }
  auto listener = ipc::bind();
  if (!listener) return 1;
  log_event("ready");
  if (!ipc::serve(std::move(*listener), std::make_shared<Hooks>(), *token)) return 1;
  for (;;) pause();
}
