#include "lib/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "appctx/context.h"
#include "appctx/popover_window.h"
#include "cli_link/cli_link.h"
#include "common/children.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/stack_thread.h"
#include "common/thread.h"
#include "controller/controller.h"
#include "hotkey/hotkey.h"
#include "insights/insights.h"
#include "ipc/server.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "lib/dispatch.h"
#include "lib/events.h"
#include "lib/monitor.h"
#include "lib/tray_actions.h"
#include "login/platform.h"
#include "paths/paths.h"
#include "power/power.h"
#include "skill_install/skill_install.h"
#include "tray/popover.h"
#include "tray/tray.h"
#include "ui/notify.h"
#include "ui/opener.h"
#include "ui/single_instance.h"
#include "ui/thread.h"
#include "updater/updater.h"
#include "usage/usage.h"
#include "webview/shell.h"
#include "webview/window.h"

namespace wl::lib {

namespace {

constexpr char kTarget[] = "wakelantern_lib";
constexpr std::size_t kContextStack = 8 << 20;

// The real desktop around the controller: the tray, the page, the GTK loop,
// the X11 hot-key grab, sysfs and the notification service.
class RealDesktop : public Desktop {
 public:
  void push(const Snapshot& s) override {
    tray::update(s.status, s.seq);
    events::emit_status(s);
  }
  std::optional<controller::UpdateStatus> update_status() override { return updater::status(); }
  void notify(const std::string& title, const std::string& body) override {
    ui::notify(title, body);
  }
  void run_on_ui(const std::function<void()>& fn) override { ui::run_sync(fn); }
  Result<void> register_hotkey(const std::string& text) override {
    return hotkey::register_shortcut(text);
  }
  bool on_battery() override { return power::on_battery(); }
  void confirm_off() override { tray::confirm_off(); }
  // The page hears the application's events from its first show on; before
  // that nothing is serialised for an audience that is not there.
  void show_popover() override {
    if (!std::exchange(listening_, true))
      events::listen(
          [](std::string_view name, const std::string& payload) { webview::emit(name, payload); });
    tray::show_popover();
  }
  void quit_loop(int code) override { ui::quit(code); }
  void hide_popover() override { tray::hide(); }
  Result<void> resize_popover(double height) override { return tray::resize_popover(height); }
  Result<void> open_uri(const std::string& uri) override { return ui::open_uri(uri); }
  void install_update() override { updater::install(); }
  void dismiss_update(const std::string& version) override { updater::dismiss(version); }
  Result<void> post_signup(std::string_view body_json) override {
    return insights::post("/v1/signup", body_json);
  }
  void run_in_background(std::function<void()> fn) override {
    // A task that cannot start is dropped: whatever it owns (a reply to the
    // page) answers as abandoned.
    if (auto started = spawn_detached("background task", std::move(fn)); !started)
      log::error(kTarget, "no thread for a background task: " + started.error().text);
  }

 private:
  bool listening_ = false;  // UI thread
};

// The page's view of the application.
class PageCommands : public webview::Commands {
 public:
  explicit PageCommands(App& app) : app_(app) {}
  bool handle(std::string_view name, const json::Value& args, webview::Reply& reply) override {
    return handle_webview_command(app_, name, args, reply);
  }

 private:
  App& app_;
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

// What the updater needs of the application.
class UpdaterHost : public updater::Host {
 public:
  explicit UpdaterHost(App& app) : app_(app) {}
  void refresh() override { lib::refresh(app_); }
  bool installs_updates() override { return lib::installs_updates(app_); }
  void notify(const std::string& title, const std::string& body) override {
    app_.desktop.notify(title, body);
  }
  void restart(const updater::Installed& installed) override;

 private:
  App& app_;
};

App* g_app = nullptr;

// The program to start in place of this one once the loop has ended; set by
// an installed update.
std::mutex g_restart_mutex;
std::optional<updater::Installed> g_restart;  // guarded by g_restart_mutex

std::optional<updater::Installed> restart_wanted() {
  std::lock_guard lock(g_restart_mutex);
  return g_restart;
}

// A restart is no turn-off: the wrappers keep their own holds.
void UpdaterHost::restart(const updater::Installed& installed) {
  {
    std::lock_guard lock(g_restart_mutex);
    g_restart = installed;
  }
  lib::quit_for_restart(app_);
}

gboolean hide_unless_focused(gpointer) {
  webview::Window* popover = webview::find_window(appctx::kPopoverLabel);
  if (popover && !popover->focused()) tray::hide();
  return G_SOURCE_REMOVE;
}

// Ends like a normal exit: a logout sends SIGTERM.
gboolean on_quit_signal(gpointer) {
  ui::quit(0);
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
  // The window shell holds the application context from build_windows on.
  updater::start(std::make_shared<UpdaterHost>(app), *webview::context());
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
  if (auto built = tray::build(tray_actions(app)); !built) return fail(built.error());
  start_background_services(app);
  register_hotkey(app, start.hotkey);
  if (start.activate_at_launch) turn_on_at_launch(app);

  // Requests from the command line, and the clock.
  auto served =
      ipc::serve(std::move(*listener), std::make_shared<ChannelHooks>(app), std::move(*token));
  if (!served) return fail(served.error().text);
  app.set_channel(std::move(*served));
  // The program has started: an update that brought it here may let go of
  // the old files it kept to undo itself.
  updater::remove_leftovers();
  start_monitor(app);
  return ok();
}

// The application context, on a thread with room for it. Prints why it
// could not be built; the error is the exit code.
Result<appctx::AppContext, int> build_context() {
  std::optional<appctx::AppContext> context;
  std::string context_error;
  bool started = run_with_stack(kContextStack, [&] {
    try {
      auto built = appctx::build_app_context(appctx::PageAssets());
      if (built) {
        context.emplace(std::move(*built));
      } else {
        context_error = built.error();
      }
    } catch (const std::exception& e) {
      context_error = e.what();
    } catch (...) {
      context_error = "unknown failure";
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return fail(1);
  }
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 context_error.c_str());
    return fail(101);
  }
  return std::move(*context);
}

// GTK, and the window "main", hidden until asked for, wired to the tray and
// the page's commands. Prints why it could not be built.
bool build_windows(App& app, appctx::AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while building %s: cannot open the display\n",
                 std::string(identity::kName).c_str());
    return false;
  }
  ui::init_ui_thread();
  if (auto built = webview::build(std::move(context)); !built) {
    std::fprintf(stderr, "error while building %s: %s\n", std::string(identity::kName).c_str(),
                 built.error().c_str());
    return false;
  }
  // The popover hides when it loses the focus; the menu and the hot key
  // show it again. Without a window manager, X hands the focus to a window
  // shown under the pointer in two steps (the pointer's implicit focus goes,
  // then the real focus comes) and GTK reports the first as a loss: judge
  // only once the events already queued have been handled.
  if (webview::Window* popover = webview::find_window(appctx::kPopoverLabel))
    popover->on_focus_changed([](webview::Window&, bool focused) {
      if (!focused) g_idle_add(hide_unless_focused, nullptr);
    });
  webview::set_commands(std::make_shared<PageCommands>(app));
  tray::set_counter(
      [&app](std::string_view name) { usage::count(app.usage, sharing_usage(app), name); });
  return true;
}

// After the loop: an installed update's program takes this one's place.
void restart_if_updated() {
  std::optional<updater::Installed> restart = restart_wanted();
  if (!restart) return;
  // Otherwise the new program would find us still holding the name, hand
  // over and quit.
  ui::SingleInstance::release();
  updater::exec_program(*restart);
}

}  // namespace

int run() {
  log::set_level(log::Level::Info);
  // Started by an update in place of the old program, this process is the
  // parent of that program's web view processes, which end a moment later.
  reap_inherited_children();

  // The one instance, decided before the token is rewritten or the socket
  // bound.
  auto lock_file = paths::ensure_support_file(paths::kLockFile);
  if (!lock_file) {
    std::fprintf(stderr, "Failed to setup app: %s\n", lock_file.error().text.c_str());
    return 1;
  }
  auto claim =
      ui::SingleInstance::claim(std::string(identity::kIdentifier) + ".SingleInstance", *lock_file);
  if (!claim) {
    std::fprintf(stderr, "Failed to setup app: %s\n", claim.error().c_str());
    return 1;
  }
  if (*claim == ui::SingleInstance::Outcome::AlreadyRunning) return 0;

  // The application and its desktop live as long as the process: background
  // threads keep references to them until the very end.
  auto* desktop = new RealDesktop();
  g_app = new App(controller::Controller::load(), *desktop);
  App& app = *g_app;

  auto context = build_context();
  if (!context) return context.error();
  if (!build_windows(app, std::move(*context))) return 1;

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, nullptr);

  if (auto done = setup(app); !done) {
    std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
    return 1;
  }
  int code = ui::run_loop();
  // The end of the event loop, however it came (quit, a signal): nothing
  // stays awake, no wrapper keeps waiting, no socket file is left behind;
  // but a restart into an update leaves each wrapper its own hold.
  if (restart_wanted()) {
    stop_for_restart(app);
  } else {
    stop_keeping_awake(app);
  }
  updater::install_on_exit();
  restart_if_updated();
  return code;
}

}  // namespace wl::lib
