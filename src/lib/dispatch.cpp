/*
 * Applies requests to the controller and keeps usage counters alongside. dispatch sends "set
 * hotkey" through set_hotkey, which registers the shortcut on the UI thread before storing it and
 * pushes the snapshot itself. Every other request goes through app.change to apply_request, which
 * visits the request variant; start and set handle remembered lengths, login and usage clearing.
 * The helpers for wrapped commands, toggling and stopping reuse dispatch or app.change. The stop
 * helpers stop the channel before changing the controller.
 */
#include "lib/dispatch.h"

#include <variant>

#include "common/text.h"
#include "controller/setting_keys.h"
#include "duration/duration.h"
#include "login/platform.h"
#include "usage/usage.h"

namespace wl::lib {

namespace {

using controller::Controller;
using controller::SettingKey;
using controller::Status;

// Records two counters per start: "turned_on" and the length bucket from length_counter.
void count_start(App& app, bool share, std::optional<std::uint32_t> seconds) {
  usage::count(app.usage, share, "turned_on");
  usage::count(app.usage, share, length_counter(seconds));
}

// "set hotkey": the shortcut is registered on the UI thread before anything
// is stored, and UI handlers take the controller lock, so registration and
// storing run there, with this thread waiting while it holds no lock.
Result<Snapshot> set_hotkey(App& app, const std::string& value) {
  // Starts as a failure with an empty message and is overwritten inside the UI-thread lambda. The
  // lambda captures by reference, so run_on_ui must finish it before this function returns.
  Result<Snapshot> result = fail(std::string());
  app.desktop.run_on_ui([&] {
    // A shortcut that cannot be registered is never stored, and the registration error becomes the
    // answer.
    if (auto registered = app.desktop.register_hotkey(value); !registered) {
      result = fail(registered.error());
      return;
    }
    // Uses apply rather than change, so dispatch pushes the snapshot itself after a success.
    result = app.apply([&](Controller& ctl) {
      return ctl.set(controller::setting_key_word(SettingKey::Hotkey), value);
    });
  });
  return result;
}

Result<void> start(App& app, Controller& ctl, bool share, const ipc::Request::On& on) {
  std::optional<std::uint32_t> seconds;
  // Default takes the stored default length, Forever leaves no limit, and Seconds uses the
  // requested value. For example, "on 3600" starts a one-hour session.
  switch (on.length.kind) {
    case ipc::Length::Kind::Default: seconds = ctl.settings().default_seconds; break;
    case ipc::Length::Kind::Forever: break;
    case ipc::Length::Kind::Seconds: seconds = on.length.seconds; break;
  }
  // A refused start returns its error before anything is counted or remembered.
  if (auto started = ctl.start(seconds); !started) return started;
  count_start(app, share, seconds);
  // An explicit length becomes the default of the next "on". The session
  // runs even when that cannot be saved; the save error is the answer.
  if (on.length.kind == ipc::Length::Kind::Default) return {};
  // After "on 3600", 3600 becomes the stored default; after a Forever start, no limit is stored.
  return ctl.remember_default_length(seconds);
}

// "set" of any key but "hotkey", with the side effects of "login" and
// "usage".
Result<void> set(App& app, Controller& ctl, const ipc::Request::Set& r) {
  const auto key = controller::setting_key(r.key);
  if (key == SettingKey::Login) {
    auto flag = controller::parse_bool(r.value);
    if (!flag) return fail(flag.error());
    // The platform change may fail, but the cached flag is refreshed from the platform either way,
    // and the switch's own result is returned.
    auto switched = login::platform::set(*flag);
    // Whatever happened, show what is really in effect.
    ctl.set_start_at_login(login::platform::is_enabled());
    return switched;
  }
  if (auto stored = ctl.set(r.key, r.value); !stored) return stored;
  // Turning usage sharing off clears the stored counts and saves them while holding the usage
  // store's lock.
  if (key == SettingKey::Usage && !ctl.settings().share_usage) {
    auto store = app.usage.lock();
    store->counts.clear();
    usage::save(*store);
  }
  return {};
}

// Everything of a request but "set hotkey", under the controller lock.
Result<void> apply_request(App& app, Controller& ctl, const ipc::Request& request) {
  using R = ipc::Request;
  // Read before the request runs, so counting follows the setting as it stood before this request.
  const bool share = ctl.settings().share_usage;
  return std::visit(
      [&](const auto& r) -> Result<void> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, R::On>) {
          return start(app, ctl, share, r);
        } else if constexpr (std::is_same_v<T, R::Off>) {
          ctl.turn_off();
          return {};
        } else if constexpr (std::is_same_v<T, R::Toggle>) {
          // turn_off reporting true means something was on, so the toggle ends there. Otherwise it
          // starts with the stored default; that is not an explicit length, so no default is
          // remembered.
          if (ctl.turn_off()) return {};
          auto seconds = ctl.settings().default_seconds;
          if (auto started = ctl.start(seconds); !started) return started;
          count_start(app, share, seconds);
          return {};
        } else if constexpr (std::is_same_v<T, R::Extend>) {
          if (auto extended = ctl.extend(r.seconds); !extended) return extended;
          usage::count(app.usage, share, "extended");
          return {};
        } else if constexpr (std::is_same_v<T, R::Set>) {
          return set(app, ctl, r);
        } else {
          return {};  // "status", "quit" and "hold" change nothing here
        }
      },
      request.kind);
}

// Only requests that can start or lengthen a session need a fresh power reading.
bool reads_power(const ipc::Request& request) {
  return std::holds_alternative<ipc::Request::On>(request.kind) ||
         std::holds_alternative<ipc::Request::Toggle>(request.kind) ||
         std::holds_alternative<ipc::Request::Extend>(request.kind);
}

}  // namespace

// For example, no limit gives "length_forever", 900 gives "length_15m_or_less", 901 and 3600 give
// "length_1h_or_less", 14400 gives "length_4h_or_less", and 20000 gives "length_over_4h".
const char* length_counter(std::optional<std::uint32_t> seconds) {
  if (!seconds) return "length_forever";
  if (*seconds <= 900) return "length_15m_or_less";
  if (*seconds <= 3600) return "length_1h_or_less";
  if (*seconds <= 14400) return "length_4h_or_less";
  return "length_over_4h";
}

Result<controller::Status> dispatch(App& app, const ipc::Request& request) {
  Result<Snapshot> done = fail(std::string());
  if (const auto* set = std::get_if<ipc::Request::Set>(&request.kind);
      set && controller::setting_key(set->key) == SettingKey::Hotkey) {
    done = set_hotkey(app, set->value);
    if (done) app.desktop.push(*done);
  } else {
    // The battery state is read under the lock, and only when stopOnBattery is set and the request
    // can start a session.
    done = app.change([&](Controller& ctl) {
      // The refusal to start on battery judges the present power source.
      if (ctl.settings().stop_on_battery && reads_power(request))
        ctl.set_on_battery_cached(app.desktop.on_battery());
      return apply_request(app, ctl, request);
    });
  }
  if (!done) return fail(std::move(done).error());
  return std::move(done->status);
}

// A change that does nothing still produces a fresh snapshot, which is what pushes the status
// again.
void refresh(App& app) {
  (void)app.change([](Controller&) { return Result<void>(); });
}

std::pair<std::uint32_t, controller::Status> add_command(App& app, std::string name,
                                                         std::string cwd, std::uint32_t pid,
                                                         controller::ReleaseCallback release) {
  std::uint32_t id = 0;
  auto s = app.change([&](Controller& ctl) {
    // id is written inside the locked lambda and read only after change returns.
    id = ctl.add_command(std::move(name), std::move(cwd), pid, std::move(release));
    usage::count(app.usage, ctl.settings().share_usage, "wrapped_command");
    return Result<void>();
  });
  return {id, std::move(s->status)};
}

void command_ended(App& app, std::uint32_t id, std::optional<ipc::Outcome> outcome) {
  std::optional<controller::CommandStatus> removed;
  auto s = app.change([&](Controller& ctl) {
    // removed stays empty for an id that is not registered, which also suppresses the
    // notification.
    removed = ctl.remove_command(id);
    return Result<void>();
  });
  const Status& status = s->status;
  // status is taken after the removal, so still_awake counts only the commands still running.
  if (!removed || !status.settings.notify_on_end || !outcome) return;
  const auto* exited = std::get_if<ipc::Outcome::Exited>(&outcome->kind);
  if (!exited) return;
  // For a command named "make", exit code 0 gives "make finished" and code 2 gives "make exited
  // with code 2".
  std::string title = exited->code == 0
                          ? format("{} finished", removed->name)
                          : format("{} exited with code {}", removed->name, exited->code);
  app.desktop.notify(title, format("Ran {}. {}", duration::format_ran(removed->elapsed_seconds),
                                   still_awake(status)));
}

std::string still_awake(const controller::Status& status) {
  // One command gives the singular sentence and three give "Still awake: 3 commands running.".
  // With no commands, the text depends on whether a session remains.
  std::size_t n = status.commands.size();
  if (n == 1) return "Still awake: 1 command running.";
  if (n >= 2) return format("Still awake: {} commands running.", n);
  if (status.session) return "Still awake: Wakelantern is still on.";
  return "Your computer can sleep again.";
}

void toggle_or_confirm(App& app) {
  // Confirmation is needed only while the controller is active and at least one wrapped command is
  // registered, read under the lock.
  const bool confirm = app.read([](const Controller& ctl) {
    auto s = ctl.status();
    return s.active && !s.commands.empty();
  });
  if (confirm) {
    // The page is asked to confirm instead, and nothing is turned off here.
    app.desktop.confirm_off();
    return;
  }
  if (auto toggled = dispatch(app, ipc::Request{ipc::Request::Toggle{}}); !toggled)
    app.desktop.notify("Wakelantern", toggled.error());
}

bool sharing_usage(App& app) {
  return app.read([](const Controller& ctl) { return ctl.settings().share_usage; });
}

bool installs_updates(App& app) {
  return app.read([](const Controller& ctl) { return ctl.settings().install_updates; });
}

namespace {

// The channel first, which takes its socket file with it: whatever it
// still carries out is done before `end`, under the controller's lock,
// covers it.
void stop(App& app, void (*end)(Controller&)) {
  app.stop_channel();
  (void)app.apply([end](Controller& ctl) {
    end(ctl);
    return Result<void>();
  });
}

}  // namespace

void stop_keeping_awake(App& app) {
  stop(app, [](Controller& ctl) { ctl.turn_off(); });
}

void quit(App& app) {
  stop_keeping_awake(app);
  app.desktop.quit_loop(0);
}

void stop_for_restart(App& app) {
  // Ends the session and forgets the commands instead of calling turn_off.
  stop(app, [](Controller& ctl) {
    ctl.end_session();
    ctl.forget_commands();
  });
}

void quit_for_restart(App& app) {
  stop_for_restart(app);
  app.desktop.quit_loop(0);
}

}  // namespace wl::lib
