#include "webview/page.h"

#include <optional>
#include <string>
#include <utility>

#include "appctx/grant.h"
#include "build_settings.h"
#include "common/env.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/modules.h"
#include "common/text.h"
#include "json/decode.h"
#include "json/writer.h"
#include "ui/notify.h"
#include "webview/window.h"

namespace wl::webview {

namespace {

constexpr std::string_view kTarget = "wakelantern_lib::webview";

// The module's entry points, resolved once per process. The module stays
// loaded for good: WebKit cannot be unloaded.
struct Module {
  wl_webview_create_fn create = nullptr;
  wl_webview_answer_fn answer = nullptr;
  wl_webview_deliver_fn deliver = nullptr;
  wl_webview_set_background_fn set_background = nullptr;
  std::string error;
};

const Module& module() {
  static const Module loaded = [] {
    Module m;
    auto found = load_entry_points(kModuleFile, EntryPoint{kCreateSymbol, &m.create},
                                   EntryPoint{kAnswerSymbol, &m.answer},
                                   EntryPoint{kDeliverSymbol, &m.deliver},
                                   EntryPoint{kSetBackgroundSymbol, &m.set_background});
    if (!found) m.error = std::move(found).error();
    return m;
  }();
  return loaded;
}

std::string user_folder(const char* base) {
  return fs::join(fs::join(base, identity::kIdentifier), "webview");
}

// The page files, or in test builds a folder standing in for them.
std::optional<appctx::PageResponse> page_response(const std::string& test_dir,
                                                  std::string_view path) {
#if WL_TEST_SEAMS
  if (!test_dir.empty()) {
    std::string key = appctx::key_for_path(path);
    if (key.find("/..") != std::string::npos) key = "/index.html";
    auto body = fs::read_plain_file(test_dir + key);
    if (!body) body = fs::read_plain_file(test_dir + (key = "/index.html"));
    if (!body) return std::nullopt;
    return appctx::PageResponse{std::move(*body), appctx::content_type_for(key)};
  }
#else
  (void)test_dir;
#endif
  const appctx::AppContext* ctx = context();
  if (!ctx) return std::nullopt;
  return ctx->assets.respond(path);
}

// A hook of the end-to-end tests from the environment; none in a release
// build.
std::optional<std::string> test_hook(const char* name) {
#if WL_TEST_SEAMS
  return env_value(name);
#else
  (void)name;
  return std::nullopt;
#endif
}

std::string not_supported(std::string_view key) {
  return format("{} does not support {}.", identity::kName, key);
}

// One argument of a shell facility's call.
template <class T>
using Arg = Result<T, std::string>;

Arg<std::string> string_arg(const json::Value& args, std::string_view name) {
  const json::Value* v = args.find(name);
  if (!v) return fail(json::missing_field(name));
  return json::string_from(*v);
}

Arg<std::uint64_t> id_arg(const json::Value& args, std::string_view name) {
  const json::Value* v = args.find(name);
  if (!v) return fail(json::missing_field(name));
  return json::unsigned_from(*v, (std::uint64_t{1} << 53) - 1, "u53");
}

std::string payload_of(const json::Value& args) {
  const json::Value* payload = args.find("payload");
  return payload ? json::to_text(*payload) : "null";
}

}  // namespace

Result<std::unique_ptr<Page>> Page::create(Window& window, GtkContainer* parent) {
  const Module& m = module();
  if (!m.create) return fail(m.error);
  const appctx::AppContext* ctx = context();
  const appctx::WindowConfig* config = ctx ? ctx->window(window.label()) : nullptr;
  if (!config) return fail("no configuration for the window " + window.label());

  std::unique_ptr<Page> page(new Page(window));
  std::string start = format("{}/{}", appctx::kPageOrigin, config->url);
  if (auto dir = test_hook("WL_TEST_PAGE_DIR")) page->test_page_dir_ = std::move(*dir);
  const auto test_url = test_hook("WL_TEST_PAGE_URL");
  if (test_url) start = *test_url;
  const char* also_allowed = test_url ? test_url->c_str() : nullptr;
  // Lets a test see where the page's elements are, to click them with real
  // input; unreadable, it would silently leave the test blind.
  std::optional<std::string> test_script;
  if (auto path = test_hook("WL_TEST_PAGE_SCRIPT")) {
    test_script = fs::read_plain_file(*path);
    if (!test_script) return fail(format("cannot read the test script {}", *path));
  }

  const std::string scheme(appctx::kPageScheme);
  const std::string origin(appctx::kPageOrigin);
  const std::string data_dir = user_folder(g_get_user_data_dir());
  const std::string cache_dir = user_folder(g_get_user_cache_dir());
  GdkRGBA clear{0, 0, 0, 0};
  wl_webview_options options{scheme.c_str(),   origin.c_str(),
                             start.c_str(),    &clear,
                             data_dir.c_str(), cache_dir.c_str(),
                             also_allowed,     test_script ? test_script->c_str() : nullptr};
  wl_webview_host host{page.get(), page_file, call, load_changed};
  char error[512] = "";
  page->view_ = m.create(parent, &options, &host, error, sizeof error);
  if (!page->view_) return fail(std::string(error[0] ? error : "the web view could not be made"));
  return page;
}

void Page::set_background(const GdkRGBA& background) {
  module().set_background(view_, &background);
}

void Page::emit(std::string_view event, const std::string& payload_json) {
  // Each status replaces the one before, so a page nobody sees needs only the
  // newest, when its window shows. Carrying one every second into a hidden
  // page cost WebKit's processes more than the rest of the application.
  if (event == kStatusEvent && !window_.visible()) {
    held_status_ = payload_json;
    return;
  }
  // The hot key or the menu shows the popover and asks to confirm at once,
  // maybe before the page has loaded: the page hears it when it listens.
  if (!deliver(event, payload_json) && event == kConfirmOffEvent) pending_confirm_off_ = true;
}

void Page::showing() {
  // Before the window maps: the page has it before it becomes visible.
  if (auto held = std::exchange(held_status_, std::nullopt)) deliver(kStatusEvent, *held);
}

bool Page::deliver(std::string_view event, const std::string& payload_json) {
  bool delivered = false;
  // A listener may unlisten from inside; deliver to a copy.
  auto subscriptions = subscriptions_;
  for (const auto& [id, s] : subscriptions)
    if (s.event == event) {
      deliver(id, s, payload_json);
      delivered = true;
    }
  return delivered;
}

void Page::deliver(std::uint64_t id, const Subscription& s, const std::string& payload_json) {
  std::string message = "{\"event\":";
  json::append_string(message, s.event);
  message += format(",\"id\":{},\"payload\":", id);
  message += payload_json;
  message += '}';
  module().deliver(view_, s.handler, message.c_str());
}

int Page::page_file(void* data, const char* path, wl_webview_file* out) {
  auto* self = static_cast<Page*>(data);
  auto response = page_response(self->test_page_dir_, path ? path : "");
  if (!response) return 0;
  auto* body = new std::string(std::move(response->body));
  out->bytes = body->data();
  out->size = body->size();
  // content_type_for's texts are literals, so they end in a NUL.
  out->content_type = response->content_type.data();
  out->release = [](void* d) { delete static_cast<std::string*>(d); };
  out->data = body;
  return 1;
}

void Page::call(void* data, const char* command, const char* args_json, const char* page_address,
                wl_webview_call* c) {
  auto* self = static_cast<Page*>(data);
  Reply reply(module().answer, c);
  try {
    self->route(command ? command : "", args_json ? args_json : "null",
                page_address ? page_address : "", std::move(reply));
  } catch (const std::exception& e) {
    log::error(kTarget, format("page call {} failed: {}", command ? command : "", e.what()));
  } catch (...) {
    log::error(kTarget, format("page call {} failed", command ? command : ""));
  }
}

void Page::load_changed(void* data, int finished) {
  // A new document: the old one's callbacks are gone with it.
  if (!finished) static_cast<Page*>(data)->subscriptions_.clear();
}

void Page::route(std::string_view command, std::string_view args_json, std::string_view address,
                 Reply reply) {
  const appctx::AppContext* ctx = context();
  if (!ctx) return reply.error(appctx::not_allowed_text(command));
  appctx::Verdict verdict =
      appctx::judge(ctx->grant, command, appctx::classify_page(address), window_.label());
  if (verdict.kind == appctx::Verdict::Kind::Refused) return reply.error(verdict.error);

  auto args = json::parse(args_json);
  if (!args || !args->as_object())
    return reply.error(bad_arguments(command, "the arguments are not an object"));
  if (verdict.kind == appctx::Verdict::Kind::Plugin) return plugin(command, *args, reply);
  if (!handle_own_command(command, *args, reply)) reply.error(appctx::not_found_text(command));
}

void Page::plugin(std::string_view key, const json::Value& args, Reply& reply) {
  auto bad = [&](const std::string& detail) { reply.error(bad_arguments(key, detail)); };
  if (key == "plugin:event|listen") {
    auto event = string_arg(args, "event");
    if (!event) return bad(event.error());
    auto handler = id_arg(args, "handler");
    if (!handler) return bad(handler.error());
    const std::uint64_t id = next_event_id_++;
    Subscription s{std::move(*event), static_cast<std::int64_t>(*handler)};
    subscriptions_[id] = s;
    reply.ok(std::to_string(id));
    if (s.event == kConfirmOffEvent && std::exchange(pending_confirm_off_, false))
      deliver(id, s, "null");
  } else if (key == "plugin:event|unlisten") {
    auto id = id_arg(args, "eventId");
    if (!id) return bad(id.error());
    subscriptions_.erase(*id);
    reply.ok("null");
  } else if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
    auto event = string_arg(args, "event");
    if (!event) return bad(event.error());
    reply.ok("null");
    webview::emit(*event, payload_of(args));
  } else if (key == "plugin:notification|is_permission_granted") {
    reply.ok("true");
  } else if (key == "plugin:notification|request_permission") {
    reply.ok("\"granted\"");
  } else if (key == "plugin:notification|notify") {
    auto title = string_arg(args, "title");
    if (!title) return bad(title.error());
    std::string body;
    if (args.find("body")) {
      auto b = string_arg(args, "body");
      if (!b) return bad(b.error());
      body = std::move(*b);
    }
    ui::notify(*title, body);
    reply.ok("null");
  } else if (key == "plugin:window|is_focused") {
    reply.ok(window_.focused() ? "true" : "false");
  } else {
    // Granted, but nothing the page does needs it.
    reply.error(not_supported(key));
  }
}

}  // namespace wl::webview
