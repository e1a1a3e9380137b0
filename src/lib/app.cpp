#include "lib/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "cli_link/cli_link.h"
#include "common/identity.h"
#include "common/log.h"
#include "controller/controller.h"
#include "hotkey/hotkey.h"
#include "ipc/server.h"
#include "lib/dispatch.h"
#include "lib/events.h"
#include "lib/monitor.h"
#include "lib/state.h"
#include "login/platform.h"
#include "paths/paths.h"
#include "power/power.h"
#include "shell/notify.h"
#include "shell/opener.h"
#include "shell/single_instance.h"
#include "shell/ui.h"
#include "skill_install/skill_install.h"
#include "tray/tray.h"
#include "usage/usage.h"

namespace wl::lib {

namespace {

constexpr char kTarget[] = "wakelantern_lib";

// The real desktop around the controller: the tray, the page, the GTK loop,
// the X11 hot-key grab, sysfs and the notification service.
class RealDesktop : public Desktop {
 public:
  void push(const Snapshot& s) override {
    tray::update(s.status, s.seq);
    events::emit_status(s);
  }
  std::optional<controller::UpdateStatus> update_status() override { return std::nullopt; }
  void notify(const std::string& title, const std::string& body) override {
    shell::notify(title, body);
  }
  void run_on_ui(const std::function<void()>& fn) override { shell::run_sync(fn); }
  Result<void> register_hotkey(const std::string& text) override {
    return hotkey::register_shortcut(text);
  }
  bool on_battery() override { return power::on_battery(); }
  void confirm_off() override { tray::confirm_off(); }
  void quit_loop(int code) override { shell::quit(code); }
};

// The control channel's view of the application.
class ChannelHooks : public ipc::Hooks {
 public:
  explicit ChannelHooks(App& app) : app_(app) {}
  bool sharing_usage() override { return lib::sharing_usage(app_); }
  void count(bool enabled, std::string_view name) override {
    usage::count(app_.usage, enabled, name);
  }
  Result<controller::Status> dispatch(const ipc::Request& request) override {
    return lib::dispatch(app_, request);
  }
  void quit() override { lib::quit(app_); }
  ipc::AddedCommand add_command(std::string name, std::string cwd, std::uint32_t pid,
                                ipc::ReleaseCallback release) override {
    auto [id, status] =
        lib::add_command(app_, std::move(name), std::move(cwd), pid, std::move(release));
    return {id, std::move(status)};
  }
  void command_ended(std::uint32_t id, std::optional<ipc::Outcome> outcome) override {
    lib::command_ended(app_, id, std::move(outcome));
  }

 private:
  App& app_;
};

// The tray menu's view of the application.
class TrayActions : public tray::Actions {
 public:
  explicit TrayActions(App& app) : app_(app) {}
  controller::Status current_status() override { return app_.status(); }
  Result<controller::Status> dispatch(const ipc::Request& request) override {
    return lib::dispatch(app_, request);
  }
  void toggle_or_confirm() override { lib::toggle_or_confirm(app_); }
  void quit() override { lib::quit(app_); }
  // The popover window comes with the page; until then there is nothing to
  // show, which every caller tolerates.
  void show_popover() override {}
  void emit_confirm_off() override { events::emit_confirm_off(); }
  void install_update() override {}
  Result<void> open_uri(const std::string& uri) override { return shell::open_uri(uri); }
  void notify(const std::string& title, const std::string& body) override {
    app_.desktop.notify(title, body);
  }

 private:
  App& app_;
};

App* g_app = nullptr;

// Ends like a normal exit: a logout sends SIGTERM.
gboolean on_quit_signal(gpointer) {
  shell::quit(0);
  return G_SOURCE_CONTINUE;
}

// What start-up needs of the settings.
struct StartSettings {
  std::string hotkey;
  bool activate_at_launch = false;
};

// Refreshes the cached flags (the monitor's first pass shows them) and reads
// what start-up needs of the settings.
StartSettings refresh_cached_flags(App& app) {
  StartSettings start;
  (void)app.apply([&](controller::Controller& ctl) {
    ctl.set_on_battery_cached(app.desktop.on_battery());
    ctl.set_start_at_login(login::platform::is_enabled());
    start.hotkey = ctl.settings().hotkey;
    start.activate_at_launch = ctl.settings().activate_at_launch;
    return Result<void>();
  });
  return start;
}

void start_background_services(App& app) {
  cli_link::ensure();
  skill_install::refresh_in_background();
  usage::start([&app] { return sharing_usage(app); });
}

// Without a shortcut the application still works.
void register_hotkey(App& app, const std::string& text) {
  hotkey::set_handler([&app] {
    usage::count(app.usage, sharing_usage(app), "hotkey");
    toggle_or_confirm(app);
  });
  if (auto registered = app.desktop.register_hotkey(text); !registered)
    log::warn(kTarget, registered.error());
}

void turn_on_at_launch(App& app) {
  auto on = dispatch(app, ipc::Request{ipc::Request::On{ipc::Length::stored_default()}});
  if (!on) log::warn(kTarget, on.error());
}

Result<void> setup(App& app) {
  // A new token before the socket: a client that reads the token before we
  // answer on the socket simply retries.
  auto token = paths::write_token();
  if (!token) return fail(token.error().text);
  auto listener = ipc::bind();
  if (!listener) return fail(listener.error().text);

  const StartSettings start = refresh_cached_flags(app);
  // A tray that cannot be built takes the socket file with it (the
  // listener's destructor removes it).
  if (auto built = tray::build(std::make_shared<TrayActions>(app)); !built)
    return fail(built.error());
  start_background_services(app);
  register_hotkey(app, start.hotkey);
  if (start.activate_at_launch) turn_on_at_launch(app);

  // Requests from the command line, and the clock.
  if (auto served =
          ipc::serve(std::move(*listener), std::make_shared<ChannelHooks>(app), std::move(*token));
      !served)
    return fail(served.error().text);
  start_monitor(app);
  return ok();
}

}  // namespace

int run() {
  log::set_level(log::Level::Info);

  // The one instance, decided before the token is rewritten or the socket
  // bound.
  auto lock_file = paths::ensure_support_file(paths::kLockFile);
  if (!lock_file) {
    std::fprintf(stderr, "Failed to setup app: %s\n", lock_file.error().text.c_str());
    return 1;
  }
  auto claim = shell::SingleInstance::claim(std::string(identity::kIdentifier) + ".SingleInstance",
                                            *lock_file);
  if (!claim) {
    std::fprintf(stderr, "Failed to setup app: %s\n", claim.error().c_str());
    return 1;
  }
  if (*claim == shell::SingleInstance::Outcome::AlreadyRunning) return 0;

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Failed to setup app: cannot open the display\n");
    return 1;
  }
  shell::init_ui_thread();

  // The application and its desktop live as long as the process: background
  // threads keep references to them until the very end.
  auto* desktop = new RealDesktop();
  g_app = new App(controller::Controller::load(), *desktop);
  App& app = *g_app;

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, nullptr);

  if (auto done = setup(app); !done) {
    std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
    return 1;
  }
  int code = shell::run_loop();
  // The end of the event loop, however it came (quit, a signal): nothing
  // stays awake, no wrapper keeps waiting, no socket file is left behind.
  stop_keeping_awake(app);
  return code;
}

}  // namespace wl::lib
