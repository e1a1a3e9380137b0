#include "tray/indicator.h"

#include <gio/gio.h>

#include <array>
#include <string_view>
#include <type_traits>

#include "common/dl.h"
#include "common/log.h"
#include "common/text.h"

namespace wl::tray {

namespace {

// From the library's public interface.
using AppIndicator = GObject;
enum AppIndicatorCategory { kCategoryApplicationStatus = 0 };
enum AppIndicatorStatus { kStatusPassive = 0, kStatusActive = 1 };

constexpr std::string_view kTarget = "wakelantern_lib::tray";

// One line per write to the item, for tracing how often a host is disturbed.
void trace(std::string_view what, std::string_view value) {
  if (log::enabled(log::Level::Debug)) log::debug(kTarget, format("icon {}: {}", what, value));
}

// Tried in this order: the Ayatana library and the original one, by their
// run-time names first, then by the development links.
constexpr std::array<const char*, 4> kLibraryNames = {
    "libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
    "libappindicator3.so"};

}  // namespace

struct Indicator::Api {
  AppIndicator* (*new_item)(const gchar* id, const gchar* icon_name,
                            AppIndicatorCategory category) = nullptr;
  void (*set_status)(AppIndicator*, AppIndicatorStatus) = nullptr;
  void (*set_icon_theme_path)(AppIndicator*, const gchar* path) = nullptr;
  void (*set_icon_full)(AppIndicator*, const gchar* icon_name, const gchar* desc) = nullptr;
  void (*set_title)(AppIndicator*, const gchar* title) = nullptr;
  void (*set_label)(AppIndicator*, const gchar* label, const gchar* guide) = nullptr;
  void (*set_menu)(AppIndicator*, GtkMenu* menu) = nullptr;

  // The name of the first symbol that is missing, or empty.
  std::string resolve(const DlLibrary& lib) {
    std::string missing;
    auto load = [&](auto& fn, const char* name) {
      fn = lib.symbol<std::remove_reference_t<decltype(fn)>>(name);
      if (!fn && missing.empty()) missing = name;
    };
    load(new_item, "app_indicator_new");
    load(set_status, "app_indicator_set_status");
    load(set_icon_theme_path, "app_indicator_set_icon_theme_path");
    load(set_icon_full, "app_indicator_set_icon_full");
    load(set_title, "app_indicator_set_title");
    load(set_label, "app_indicator_set_label");
    load(set_menu, "app_indicator_set_menu");
    return missing;
  }
};

Result<std::unique_ptr<Indicator>> Indicator::create(const std::string& id,
                                                     const std::string& icon_folder,
                                                     const std::string& icon_name) {
  std::string errors;
  for (const char* name : kLibraryNames) {
    auto lib = DlLibrary::open(name);
    if (!lib) {
      if (errors.empty()) errors = lib.error();
      continue;
    }
    auto api = std::make_unique<Api>();
    if (auto missing = api->resolve(*lib); !missing.empty()) {
      if (errors.empty()) errors = format("{} has no {}", name, missing);
      continue;
    }
    // The library registers GObject types, which cannot be unregistered, and
    // leaves D-Bus callbacks behind: it stays loaded for the life of the process.
    lib->leak();
    // The library asks for the session bus and for the tray host's name in two
    // separate calls; when the name answers first it never registers the icon
    // (libayatana-appindicator 0.5.92). With the bus connected beforehand the
    // bus always answers first.
    GErrorPtr bus_error;
    GRef<GDBusConnection> bus = GRef<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out_ptr()));
    if (!bus) return fail(format("Could not reach the session bus: {}", bus_error.message()));
    AppIndicator* item = api->new_item(id.c_str(), icon_name.c_str(), kCategoryApplicationStatus);
    if (!item) return fail(std::string("Could not create the tray icon."));
    api->set_icon_theme_path(item, icon_folder.c_str());
    api->set_status(item, kStatusActive);
    return std::unique_ptr<Indicator>(new Indicator(std::move(api), item, std::move(bus)));
  }
  return fail(format(
      "Could not load the tray icon library (libayatana-appindicator3 or libappindicator3): {}",
      errors));
}

Indicator::Indicator(std::unique_ptr<Api> api, GObject* item, GRef<GDBusConnection> bus)
    : api_(std::move(api)), bus_(std::move(bus)), item_(GRef<GObject>::adopt(item)) {}

Indicator::~Indicator() {
  if (item_) api_->set_status(item_.get(), kStatusPassive);
}

void Indicator::set_title(const std::string& title) {
  trace("title", title);
  api_->set_title(item_.get(), title.c_str());
}

void Indicator::set_label(const std::string& label) {
  trace("label", label);
  // The guide is the widest text the label will show; hosts that reserve room
  // for it would leave a gap beside a short clock, so none is given.
  api_->set_label(item_.get(), label.c_str(), "");
}

void Indicator::set_icon(const std::string& icon_name, const std::string& description) {
  trace("image", icon_name);
  api_->set_icon_full(item_.get(), icon_name.c_str(), description.c_str());
}

void Indicator::set_menu(GtkMenu* menu) {
  trace("menu", "set");
  api_->set_menu(item_.get(), menu);
}

}  // namespace wl::tray
