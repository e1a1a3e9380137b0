#pragma once

// The page's side of the command table: runs a command as the window shell
// does and keeps the envelope the page would have received ({"ok":…} or
// {"err":…}). The answer of a command that answers later, from a thread of
// its own, reaches the page through the UI thread's queue: the caller must be
// the UI thread (ui::init_ui_thread) and turn its main loop (await_answer).

#include <glib.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "webview/shell.h"

namespace wl::lib::test {

class PageCalls {
 public:
  PageCalls() {
    std::lock_guard lock(mutex());
    answers().clear();
  }

  // Runs `name` with the arguments `args_json`; false when the table has no
  // command of that name.
  bool run(App& app, std::string_view name, std::string_view args_json = "{}") {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    return args && run(app, name, *args);
  }
  bool run(App& app, std::string_view name, const json::Value& args) {
    webview::Reply reply(record, reinterpret_cast<wl_webview_call*>(&tag_));
    return handle_webview_command(app, name, args, reply);
  }

  // The answer that came after the last one seen, or none.
  std::optional<std::string> last() {
    std::lock_guard lock(mutex());
    if (answers().size() <= seen_) return std::nullopt;
    seen_ = answers().size();
    return answers().back();
  }

  // Turns the main loop until an answer comes from another thread; fails
  // the test after a deadline that only bounds a hang.
  std::string await_answer() {
    bool timed_out = false;
    guint timer = g_timeout_add_seconds(
        30, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
        &timed_out);
    std::optional<std::string> got;
    while (!(got = last()) && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    EXPECT_TRUE(got) << "no answer within 30 s";
    return got.value_or("");
  }

  static std::string ok(const std::string& json) { return "{\"ok\":" + json + "}"; }
  static std::string err(const std::string& text) {
    std::string e = "{\"err\":";
    json::append_string(e, text);
    return e + "}";
  }
  // The failure text of an envelope; empty for a success.
  static std::string error_of(const std::string& envelope) {
    auto parsed = json::parse(envelope);
    const json::Value* text = parsed ? parsed->find("err") : nullptr;
    const std::string* error = text ? text->as_string() : nullptr;
    return error ? *error : std::string();
  }

 private:
  // Process-wide: an answer may arrive through the UI thread's queue after
  // the object that asked is gone.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& answers() {
    static std::vector<std::string> a;  // guarded by mutex()
    return a;
  }
  static void record(wl_webview_call*, const char* envelope) {
    std::lock_guard lock(mutex());
    answers().emplace_back(envelope);
  }

  int tag_ = 0;
  std::size_t seen_ = 0;
};

}  // namespace wl::lib::test
