/*
 * Adapts an App to the tray's Actions interface: each override forwards to the App itself, to a
 * lib function taking the App, to its desktop, or to the events module. The tray therefore reaches
 * the application only through these calls.
 */
#include "lib/tray_actions.h"

#include "lib/dispatch.h"
#include "lib/events.h"

namespace wl::lib {

namespace {

class TrayActions : public tray::Actions {
 public:
  explicit TrayActions(App& app) : app_(app) {}
  controller::Status current_status() override { return app_.status(); }
  Result<controller::Status> dispatch(const ipc::Request& request) override {
    return lib::dispatch(app_, request);
  }
  void toggle_or_confirm() override { lib::toggle_or_confirm(app_); }
  void quit() override { lib::quit(app_); }
  void show_popover() override { app_.desktop.show_popover(); }
  void emit_confirm_off() override { events::emit_confirm_off(); }
  void install_update() override { app_.desktop.install_update(); }
  Result<void> open_uri(const std::string& uri) override { return app_.desktop.open_uri(uri); }
  void notify(const std::string& title, const std::string& body) override {
    app_.desktop.notify(title, body);
  }

 private:
  // Held by reference: the App must outlive every shared_ptr that tray_actions hands out, since
  // nothing here keeps it alive.
  App& app_;
};

}  // namespace

std::shared_ptr<tray::Actions> tray_actions(App& app) {
  return std::make_shared<TrayActions>(app);
}

}  // namespace wl::lib
