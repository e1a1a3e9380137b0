#include "tray/tray.h"

#include <cassert>
#include <exception>

#include "common/identity.h"
#include "common/log.h"
#include "common/never_destroyed.h"
#include "common/text.h"
#include "tray/icons.h"
#include "tray/item.h"
#include "tray/popover.h"
#include "tray/state.h"
#include "ui/thread.h"

namespace wl::tray {

namespace {

using controller::Status;

constexpr std::string_view kTarget = "wakelantern_lib::tray";

// The icon and what goes with it. Created by `build`; touched only on the UI
// thread, so it needs no lock of its own.
struct Tray {
  std::unique_ptr<Item> icon;
  MenuRef menu;  // the menu on the icon
  std::shared_ptr<Actions> actions;
  std::shared_ptr<TrayState> state;
  std::optional<std::uint64_t> last_seq;  // of the last snapshot applied
};

// UI thread only. The tray lives until the process ends: no static
// destructor takes its GTK objects down once the loop has stopped.
constinit NeverDestroyed<std::optional<Tray>> g_tray;

Tray* the_tray() {
  return *g_tray ? &**g_tray : nullptr;
}

void assert_ui_thread() {
  assert(ui::on_ui_thread());
}

gboolean run_menu_item(gpointer data) {
  try {
    on_menu(static_cast<const char*>(data));
  } catch (const std::exception& e) {
    log::error(kTarget, format("menu action failed: {}", e.what()));
  } catch (...) {
    log::error(kTarget, "menu action failed");
  }
  return G_SOURCE_REMOVE;
}

// The action may rebuild the menu and destroy the item that is still
// emitting "activate"; it runs once the emission is over.
void on_activate(GtkMenuItem* item, gpointer id) {
  // The exported menu activates a disabled item too when a peer asks for it.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_menu_item, g_strdup(static_cast<const char*>(id)),
                  g_free);
}

class MenuBuilder {
 public:
  explicit MenuBuilder(GtkMenu* menu) : menu_(menu) {}

  // `id` is null for items that only show something.
  GtkMenuItem* item(const std::string& label, bool enabled, const char* id = nullptr) {
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(escape_mnemonics(label).c_str());
    if (!widget) {
      failed_ = true;
      return nullptr;
    }
    gtk_widget_set_sensitive(widget, enabled);
    if (id)
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(on_activate), g_strdup(id),
          [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
    return append(widget) ? GTK_MENU_ITEM(widget) : nullptr;
  }

  void separator() { append(gtk_separator_menu_item_new()); }

  bool failed() const { return failed_; }

 private:
  bool append(GtkWidget* widget) {
    if (!widget) {
      failed_ = true;
      return false;
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    return true;
  }

  GtkMenu* menu_;
  bool failed_ = false;
};

std::string toggle_label(const Status& s) {
  if (!s.active) return "Turn On";
  return s.commands.empty() ? "Turn Off" : "Turn Off…";
}

// Replaces the items of the menu on the icon with those of `from`. The icon
// keeps its one menu for good: a tray host (xfce4-panel 4.18) crashes when an
// item swaps its menu a few times in a row, while it follows changes to the
// items of one menu without trouble.
void move_items(GtkMenu* from, GtkMenu* to) {
  GList* old_items = gtk_container_get_children(GTK_CONTAINER(to));
  for (GList* l = old_items; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old_items);
  GList* new_items = gtk_container_get_children(GTK_CONTAINER(from));
  for (GList* l = new_items; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(g_object_ref(l->data));
    gtk_container_remove(GTK_CONTAINER(from), item);
    gtk_menu_shell_append(GTK_MENU_SHELL(to), item);
    g_object_unref(item);
  }
  g_list_free(new_items);
}

void set_text(const GRef<GtkMenuItem>& item, const std::string& text) {
  gtk_menu_item_set_label(item.get(), escape_mnemonics(text).c_str());
}

void rewrite_texts(const Live& live, const Status& status) {
  if (live.header_item)
    if (auto header = header_for(status)) set_text(live.header_item, *header);
  for (const auto& [id, item] : live.command_items)
    for (const auto& c : status.commands)
      if (c.id == id) {
        set_text(item, command_label(c.name, c.elapsed_seconds));
        break;
      }
}

void apply(const Status& status, std::uint64_t seq) {
  Tray* tray = the_tray();
  if (!tray || !tray->icon || !tray->state) return;
  if (tray->last_seq && seq < *tray->last_seq) return;
  tray->last_seq = seq;
  TrayState& state = *tray->state;

  Shape shape = shape_of(status);
  bool same_shape;
  {
    std::lock_guard lock(state.shape_mutex);
    same_shape = state.shape && *state.shape == shape;
  }
  if (!same_shape) {
    // Built aside first, so that a failure leaves the shown menu as it was.
    if (auto built = build_menu(status)) {
      move_items(built->menu.get(), tray->menu.get());
      {
        std::lock_guard lock(state.live_mutex);
        state.live = std::move(built->live);
      }
      std::lock_guard lock(state.shape_mutex);
      state.shape = std::move(shape);
    } else {
      log::warn(kTarget, format("tray menu not rebuilt: {}", built.error()));
    }
  } else {
    std::optional<Live> live;
    {
      std::lock_guard lock(state.live_mutex);
      live = state.live;
    }
    if (live) rewrite_texts(*live, status);
  }

  Rendered next{status.active, title_for(status), tooltip_for(status)};
  std::optional<Rendered> previous;
  {
    std::lock_guard lock(state.rendered_mutex);
    previous = std::exchange(state.rendered, next);
  }
  if (previous && *previous == next) return;
  tray->icon->set_label(next.title);
  tray->icon->set_tooltip(next.tooltip);
  if (!previous || previous->active != next.active) tray->icon->set_active(next.active);
}

// A left click on the icon (its release).
void left_click() {
  Tray* tray = the_tray();
  if (!tray || !tray->actions) return;
  std::shared_ptr<Actions> keep = tray->actions;
  toggle_popover([&keep] { keep->show_popover(); });
}

void dispatch_from_menu(Actions& actions, const ipc::Request& request) {
  if (auto result = actions.dispatch(request); !result)
    actions.notify(std::string(identity::kName), result.error());
}

}  // namespace

void destroy_menu(GtkMenu* menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
}

MenuRef new_menu() {
  GtkWidget* menu = gtk_menu_new();
  return MenuRef(menu ? GTK_MENU(g_object_ref_sink(menu)) : nullptr);
}

Result<BuiltMenu> build_menu(const Status& status) {
  assert_ui_thread();
  BuiltMenu built{new_menu(), {}};
  if (!built.menu) return fail("Could not create the tray menu.");
  MenuBuilder m(built.menu.get());

  m.item("Open Wakelantern", true, "open");
  m.separator();
  if (!status.commands.empty()) {
    m.item("Awake while running:", false);
    for (const auto& c : status.commands)
      if (GtkMenuItem* item = m.item(command_label(c.name, c.elapsed_seconds), false))
        built.live.command_items.emplace_back(c.id, GRef<GtkMenuItem>::retain(item));
    m.separator();
  }
  if (auto header = header_for(status))
    if (GtkMenuItem* item = m.item(*header, false))
      built.live.header_item = GRef<GtkMenuItem>::retain(item);
  m.item(toggle_label(status), true, "toggle");
  m.separator();
  m.item("Keep Awake ∞", true, "on-forever");
  m.item("15 Minutes", true, "on-900");
  m.item("30 Minutes", true, "on-1800");
  m.item("1 Hour", true, "on-3600");
  m.item("2 Hours", true, "on-7200");
  m.item("4 Hours", true, "on-14400");
  m.item("8 Hours", true, "on-28800");
  m.separator();
  m.item("Add 15 Minutes", status.session && !status.forever, "extend-900");
  m.separator();
  if (auto update = update_item(status)) m.item(update->label, update->enabled, "update");
  m.item("Contact Support…", true, "support");
  m.item("Quit Wakelantern", true, "quit");

  if (m.failed()) return fail("Could not create the tray menu.");
  return built;
}

Result<void> build(std::shared_ptr<Actions> actions) {
  assert_ui_thread();
  Status status = actions->current_status();
  auto menu = build_menu(status);
  if (!menu) return fail(menu.error());
  auto images = icons::decode();
  if (!images) return fail(images.error());
  // No text beside the icon until the first update.
  auto icon = Item::create({.images = std::move(*images),
                            .active = false,
                            .tooltip = tooltip_for(status),
                            .menu = menu->menu.get(),
                            .on_left_click = left_click});
  if (!icon) return fail(icon.error());

  auto state = std::make_shared<TrayState>();
  state->shape = shape_of(status);
  state->live = std::move(menu->live);
  g_tray->emplace(Tray{std::move(*icon), std::move(menu->menu), std::move(actions),
                       std::move(state), std::nullopt});
  return ok();
}

void update(Status status, std::uint64_t seq) {
  ui::post([status = std::move(status), seq] { apply(status, seq); });
}

void on_menu(std::string_view id) {
  assert_ui_thread();
  Tray* tray = the_tray();
  if (!tray || !tray->actions) return;
  // The actions may rebuild the tray; hold them on our own.
  std::shared_ptr<Actions> keep = tray->actions;
  Actions& actions = *keep;
  if (id == "quit") {
    actions.quit();
  } else if (id == "open") {
    actions.show_popover();
  } else if (id == "toggle") {
    actions.toggle_or_confirm();
  } else if (id == "update") {
    Status status = actions.current_status();
    if (status.update && !status.update->ready) actions.show_popover();
    actions.install_update();
  } else if (id == "support") {
    std::string uri = format("mailto:{}?subject={}%20{}", identity::kSupportEmail, identity::kName,
                             identity::kVersion);
    if (auto opened = actions.open_uri(uri); !opened)
      actions.notify("Contact Support",
                     format("Write to {} ({}).", identity::kSupportEmail, opened.error()));
  } else if (id == "on-forever") {
    dispatch_from_menu(actions, ipc::Request{ipc::Request::On{ipc::Length::forever()}});
  } else if (id == "extend-900") {
    dispatch_from_menu(actions, ipc::Request{ipc::Request::Extend{900}});
  } else if (auto seconds = on_id_seconds(id)) {
    dispatch_from_menu(actions, ipc::Request{ipc::Request::On{ipc::Length::of_seconds(*seconds)}});
  }
}

void confirm_off() {
  assert_ui_thread();
  Tray* tray = the_tray();
  if (!tray || !tray->actions) return;
  std::shared_ptr<Actions> keep = tray->actions;
  keep->show_popover();
  keep->emit_confirm_off();
}

}  // namespace wl::tray
