#include "lib/dispatch.h"

#include <unistd.h>

#include <variant>

#include "common/text.h"
#include "duration/duration.h"
#include "hotkey/hotkey.h"
#include "ipc/socket.h"
#include "lib/events.h"
#include "login/platform.h"
#include "power/power.h"
#include "shell/notify.h"
#include "shell/ui.h"
#include "tray/tray.h"
#include "usage/usage.h"

namespace wl::lib {

namespace {

using controller::Status;
using Lock = std::unique_lock<std::mutex>;

const char* length_counter(std::optional<std::uint32_t> seconds) {
  if (!seconds) return "length_forever";
  if (*seconds <= 900) return "length_15m_or_less";
  if (*seconds <= 3600) return "length_1h_or_less";
  if (*seconds <= 14400) return "length_4h_or_less";
  return "length_over_4h";
}

void count_start(bool share, std::optional<std::uint32_t> seconds) {
  usage::count(share, "turned_on");
  usage::count(share, length_counter(seconds));
}

// "set hotkey": the shortcut is registered on the UI thread before anything
// is stored, and UI handlers take the controller lock, so the whole change
// runs there, with this thread waiting while it holds no lock.
Result<Snapshot> set_hotkey(App& app, const std::string& value) {
  Result<Snapshot> result = fail(std::string());
  shell::run_sync([&] {
    if (auto registered = hotkey::register_shortcut(value); !registered) {
      result = fail(registered.error());
      return;
    }
    Lock lock(app.mutex);
    if (auto set = app.ctl.set("hotkey", value); !set) {
      result = fail(set.error());
      return;
    }
    result = snapshot(app, lock);
  });
  return result;
}

// Everything of a request but "set hotkey", under the lock.
Result<void> apply(App& app, const ipc::Request& request, bool share) {
  using R = ipc::Request;
  auto& ctl = app.ctl;
  return std::visit(
      [&](const auto& r) -> Result<void> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, R::On>) {
          std::optional<std::uint32_t> seconds;
          switch (r.length.kind) {
            case ipc::Length::Kind::Default: seconds = ctl.settings().default_seconds; break;
            case ipc::Length::Kind::Forever: break;
            case ipc::Length::Kind::Seconds: seconds = r.length.seconds; break;
          }
          if (auto started = ctl.start(seconds); !started) return started;
          count_start(share, seconds);
          // An explicit length becomes the default of the next "on".
          if (r.length.kind != ipc::Length::Kind::Default &&
              ctl.settings().default_seconds != seconds) {
            ctl.settings().default_seconds = seconds;
            return ctl.save();
          }
          return {};
        } else if constexpr (std::is_same_v<T, R::Off>) {
          ctl.turn_off();
          return {};
        } else if constexpr (std::is_same_v<T, R::Toggle>) {
          if (ctl.turn_off()) return {};
          auto seconds = ctl.settings().default_seconds;
          if (auto started = ctl.start(seconds); !started) return started;
          count_start(share, seconds);
          return {};
        } else if constexpr (std::is_same_v<T, R::Extend>) {
          if (auto extended = ctl.extend(r.seconds); !extended) return extended;
          usage::count(share, "extended");
          return {};
        } else if constexpr (std::is_same_v<T, R::Set>) {
          if (r.key == "login") {
            auto flag = controller::parse_bool(r.value);
            if (!flag) return fail(flag.error());
            auto switched = login::platform::set(*flag);
            // Whatever happened, show what is really in effect.
            ctl.set_start_at_login(login::platform::is_enabled());
            return switched;
          }
          if (auto set = ctl.set(r.key, r.value); !set) return set;
          if (r.key == "usage" && !ctl.settings().share_usage) {
            auto store = usage::store();
            store->counts.clear();
            usage::save(*store);
          }
          return {};
        } else {
          return {};  // "status", "quit" and "hold" change nothing here
        }
      },
      request.kind);
}

bool stop_on_battery_applies(const ipc::Request& request) {
  return std::holds_alternative<ipc::Request::On>(request.kind) ||
         std::holds_alternative<ipc::Request::Toggle>(request.kind) ||
         std::holds_alternative<ipc::Request::Extend>(request.kind);
}

}  // namespace

Snapshot snapshot(App& app, const std::unique_lock<std::mutex>& lock) {
  app.changed(lock);
  return {app.ctl.status(), app.stamp(lock)};
}

void fan_out(const Snapshot& s) {
  tray::update(s.status, s.seq);
  events::emit_status(s);
}

Result<controller::Status> dispatch(App& app, const ipc::Request& request) {
  if (const auto* set = std::get_if<ipc::Request::Set>(&request.kind);
      set && set->key == "hotkey") {
    auto done = set_hotkey(app, set->value);
    if (!done) return fail(done.error());
    fan_out(*done);
    return done->status;
  }

  Lock lock(app.mutex);
  const bool share = app.ctl.settings().share_usage;
  if (app.ctl.settings().stop_on_battery && stop_on_battery_applies(request))
    app.ctl.set_on_battery_cached(power::on_battery());
  if (auto applied = apply(app, request, share); !applied) return fail(applied.error());
  Snapshot s = snapshot(app, lock);
  lock.unlock();
  fan_out(s);
  return s.status;
}

controller::Status current_status(App& app) {
  Lock lock(app.mutex);
  return app.ctl.status();
}

void refresh(App& app) {
  Lock lock(app.mutex);
  Snapshot s = snapshot(app, lock);
  lock.unlock();
  fan_out(s);
}

std::pair<std::uint32_t, controller::Status> add_command(App& app, std::string name,
                                                         std::string cwd, std::uint32_t pid,
                                                         controller::ReleaseCallback release) {
  Lock lock(app.mutex);
  std::uint32_t id = app.ctl.add_command(std::move(name), std::move(cwd), pid, std::move(release));
  usage::count(app.ctl.settings().share_usage, "wrapped_command");
  Snapshot s = snapshot(app, lock);
  lock.unlock();
  fan_out(s);
  return {id, s.status};
}

void command_ended(App& app, std::uint32_t id, std::optional<ipc::Outcome> outcome) {
  Lock lock(app.mutex);
  auto removed = app.ctl.remove_command(id);
  Snapshot s = snapshot(app, lock);
  lock.unlock();
  fan_out(s);

  if (!removed || !s.status.settings.notify_on_end || !outcome) return;
  const auto* exited = std::get_if<ipc::Outcome::Exited>(&outcome->kind);
  if (!exited) return;
  std::string title = exited->code == 0
                          ? format("{} finished", removed->name)
                          : format("{} exited with code {}", removed->name, exited->code);
  shell::notify(title, format("Ran {}. {}", duration::format_ran(removed->elapsed_seconds),
                              still_awake(s.status)));
}

std::string still_awake(const controller::Status& status) {
  std::size_t n = status.commands.size();
  if (n == 1) return "Still awake: 1 command running.";
  if (n >= 2) return format("Still awake: {} commands running.", n);
  if (status.session) return "Still awake: Wakelantern is still on.";
  return "Your computer can sleep again.";
}

void toggle_or_confirm(App& app) {
  controller::Status status = current_status(app);
  if (status.active && !status.commands.empty()) {
    tray::confirm_off();
    return;
  }
  if (auto toggled = dispatch(app, ipc::Request{ipc::Request::Toggle{}}); !toggled)
    shell::notify("Wakelantern", toggled.error());
}

bool sharing_usage(App& app) {
  Lock lock(app.mutex);
  return app.ctl.settings().share_usage;
}

bool installs_updates(App& app) {
  Lock lock(app.mutex);
  return app.ctl.settings().install_updates;
}

void stop_keeping_awake(App& app) {
  {
    Lock lock(app.mutex);
    app.ctl.turn_off();
  }
  ::unlink(ipc::socket_path().c_str());
}

void quit(App& app) {
  stop_keeping_awake(app);
  shell::quit(0);
}

}  // namespace wl::lib
