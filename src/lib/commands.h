#pragma once

// The page's own commands: what the popover's page calls by name with one
// JSON object of arguments, and what it gets back. Run on the UI thread;
// only "sign_up" answers later, from a thread of its own.

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "lib/app.h"
#include "webview/shell.h"

namespace wl::lib {

// Build constants for the page.
struct AppInfo {
  std::string platform;  // "linux" here; "mac" and "windows" exist
  std::string version;
  std::string edition;  // "direct" here; "app-store" exists
};

// This build's.
AppInfo app_info();
void write_json(json::Writer& w, const AppInfo& info);
// {"platform":"linux","version":"0.3.0","edition":"direct"}
std::string app_info_json();

// Runs the command `name` and answers through `reply`. Returns false, with
// `reply` untouched, for a name this table does not define. Arguments that
// are missing or of the wrong type are answered with the shell's argument
// error, and the command does not run.
bool handle_webview_command(App& app, std::string_view name, const json::Value& args,
                            webview::Reply& reply);

// Every name that handle_webview_command runs, in the table's order.
std::vector<std::string_view> webview_command_names();

}  // namespace wl::lib
