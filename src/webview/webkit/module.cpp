// wakelantern-webview.so: the popover's web view over WebKitGTK. The only
// code of the program that links WebKit; the desktop module loads it at the
// popover's first show. It serves the page files from the app-private
// scheme, keeps the page on its origin, carries the page's calls to the host
// and the host's answers and events back, and decides nothing else: what a
// call may do is the host's business.

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "glib_common/gobject.h"
#include "webview/module_abi.h"

namespace {

using wl::GCharPtr;
using wl::GErrorPtr;
using wl::GHandle;
using wl::GRef;

constexpr char kHandler[] = "wakelantern";
constexpr double kMemoryPollSeconds = 300;

// Installed before the page's own scripts, top frame only. The page gets one
// object, window.__wakelantern__; the host's events come in through a
// function that the page cannot replace. Data is never turned into script:
// calls go out as values, replies and events come back as JSON values or
// JSON text handed to JSON.parse.
constexpr char kBridgeScript[] = R"JS((() => {
  if (window.__wakelantern__) return;
  const channel = window.webkit.messageHandlers.wakelantern;
  const text = (e) => String(e && e.message !== undefined ? e.message : e);
  const invoke = (cmd, args) => {
    let sent;
    try {
      sent = channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return sent.then(
      (reply) => (reply && "err" in reply ? Promise.reject(reply.err) : reply && reply.ok),
      (e) => Promise.reject(text(e)));
  };
  const callbacks = new Map();
  let next = 1;
  const callback = (fn) => {
    const id = next++;
    callbacks.set(id, fn);
    return id;
  };
  const uncallback = (id) => {
    callbacks.delete(id);
  };
  Object.defineProperty(window, "__wakelantern__", {
    value: Object.freeze({ invoke, callback, uncallback }),
    enumerable: true,
  });
  Object.defineProperty(window, "__wakelantern_deliver__", {
    value: (handler, message) => {
      const fn = callbacks.get(handler);
      if (fn) fn(JSON.parse(message));
    },
  });

  class Notification {
    constructor(title, options) {
      const body = options && options.body !== undefined ? String(options.body) : "";
      invoke("plugin:notification|notify", { title: String(title), body }).catch(() => {});
    }
    static requestPermission(done) {
      return invoke("plugin:notification|request_permission", {}).then((answer) => {
        Notification.permission = answer === "granted" ? "granted" : answer === "denied" ? "denied" : "default";
        if (typeof done === "function") done(answer);
        return answer;
      });
    }
  }
  Notification.permission = "default";
  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
  invoke("plugin:notification|is_permission_granted", {}).then(
    (granted) => {
      if (granted === true) Notification.permission = "granted";
    },
    () => {});
})();
)JS";

struct View {
  WebKitWebView* view = nullptr;
  wl_webview_host host{};
  std::string scheme;
  std::string origin;
  std::string start;
  std::string also_allowed;
};

void copy_error(char* error, size_t size, const char* text) {
  if (size == 0) return;
  std::snprintf(error, size, "%s", text);
}

// Under the page origin: the origin itself, or followed by a path, a query
// or a fragment (so "wakelantern://app.evil" is not).
bool under_origin(const View& v, std::string_view uri) {
  if (uri.substr(0, v.origin.size()) != v.origin) return false;
  return uri.size() == v.origin.size() || std::strchr("/?#", uri[v.origin.size()]) != nullptr;
}

bool may_show(const View& v, std::string_view uri) {
  return under_origin(v, uri) || (!v.also_allowed.empty() && uri == v.also_allowed);
}

struct LentFile {
  wl_webview_file file;
};

void release_lent(gpointer data) {
  auto* lent = static_cast<LentFile*>(data);
  if (lent->file.release) lent->file.release(lent->file.data);
  delete lent;
}

// WebKit reads a response's stream 8 KiB at a time and sends each read to
// the web process as one message; a message over 4 KiB travels through a
// shared memory segment made, mapped and unmapped for it alone, which costs
// far more than copying the bytes. This stream hands out at most kPiece bytes
// per read, so that every piece fits inside its message: here a 412 KB
// script reached the web process in about 16 ms instead of 27.
constexpr gsize kPiece = 3584;

struct PieceStream {
  GInputStream parent;
  GBytes* bytes;
  gsize at;
};
struct PieceStreamClass {
  GInputStreamClass parent;
};

PieceStream* as_piece_stream(GInputStream* stream) {
  return reinterpret_cast<PieceStream*>(stream);
}

gssize piece_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  PieceStream* s = as_piece_stream(stream);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(s->bytes, &size));
  const gsize n = std::min({count, kPiece, size - s->at});
  if (n) std::memcpy(buffer, data + s->at, n);
  s->at += n;
  return static_cast<gssize>(n);
}

// The read is done at once; GTask still calls back from the main loop.
void piece_read_async(GInputStream* stream, void* buffer, gsize count, int priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  GError* error = nullptr;
  const gssize n = piece_read(stream, buffer, count, cancellable, &error);
  if (n < 0)
    g_task_return_error(task, error);
  else
    g_task_return_int(task, n);
  g_object_unref(task);
}

gssize piece_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

GObjectClass* piece_stream_parent = nullptr;

void piece_stream_finalize(GObject* object) {
  g_bytes_unref(reinterpret_cast<PieceStream*>(object)->bytes);
  piece_stream_parent->finalize(object);
}

GType piece_stream_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(PieceStreamClass);
    info.class_init = [](gpointer klass, gpointer) {
      piece_stream_parent = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
      auto* c = static_cast<PieceStreamClass*>(klass);
      reinterpret_cast<GObjectClass*>(c)->finalize = piece_stream_finalize;
      c->parent.read_fn = piece_read;
      c->parent.read_async = piece_read_async;
      c->parent.read_finish = piece_read_finish;
    };
    info.instance_size = sizeof(PieceStream);
    return g_type_register_static(G_TYPE_INPUT_STREAM, "WlPieceStream", &info, GTypeFlags{});
  }();
  return type;
}

GInputStream* piece_stream_new(GBytes* bytes) {
  auto* s = static_cast<PieceStream*>(g_object_new(piece_stream_type(), nullptr));
  s->bytes = g_bytes_ref(bytes);
  s->at = 0;
  return reinterpret_cast<GInputStream*>(s);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* v = static_cast<View*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [request](const char* why) {
    GErrorPtr e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
    webkit_uri_scheme_request_finish_error(request, e.get());
  };
  // Only the page origin's requests; another host under the scheme is not ours.
  if (!uri || !under_origin(*v, uri)) return fail("not a page address");
  auto lent = std::make_unique<LentFile>();
  if (!v->host.page_file(v->host.data, uri + v->origin.size(), &lent->file))
    return fail("no page file");
  const char* content_type = lent->file.content_type;
  // The bytes give the file back when the last of their readers is done.
  GHandle<GBytes, g_bytes_unref> bytes(
      g_bytes_new_with_free_func(lent->file.bytes, lent->file.size, release_lent, lent.get()));
  lent.release();
  auto stream = GRef<GInputStream>::adopt(piece_stream_new(bytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // The page's module script and style sheet are requested in CORS mode.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", v->origin.c_str());
  soup_message_headers_append(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The pending answer to one call of the page.
struct wl_webview_call {
  GHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GRef<JSCContext> context;
};

struct wl_webview {
  View v;
};

namespace {

void answer_now(WebKitScriptMessageReply* reply, JSCContext* context, const char* envelope) {
  if (auto value = GRef<JSCValue>::adopt(jsc_value_new_from_json(context, envelope))) {
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, "the shell sent no answer");
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* v = static_cast<View*>(data);
  JSCContext* context = jsc_value_get_context(message);
  std::string command;
  std::string args = "null";
  if (jsc_value_is_object(message)) {
    auto cmd = GRef<JSCValue>::adopt(jsc_value_object_get_property(message, "cmd"));
    if (cmd && jsc_value_is_string(cmd.get())) {
      GCharPtr s(jsc_value_to_string(cmd.get()));
      command = s ? s.get() : "";
    }
    if (auto a = GRef<JSCValue>::adopt(jsc_value_object_get_property(message, "args"))) {
      if (GCharPtr json{jsc_value_to_json(a.get(), 0)}) args = json.get();
    }
  }
  if (command.empty()) {
    answer_now(reply, context, R"({"err":"A call names no command."})");
    return TRUE;
  }
  auto* call =
      new wl_webview_call{GHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>(
                              webkit_script_message_reply_ref(reply)),
                          GRef<JSCContext>::retain(context)};
  const char* address = webkit_web_view_get_uri(v->view);
  v->host.call(v->host.data, command.c_str(), args.c_str(), address ? address : "", call);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* v = static_cast<View*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && may_show(*v, uri)) return FALSE;  // the default: go on
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default: return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* v = static_cast<View*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) v->host.load_changed(v->host.data, 0);
  if (event == WEBKIT_LOAD_FINISHED) v->host.load_changed(v->host.data, 1);
}

// A crashed or killed web process leaves an empty view: load the page again.
void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* v = static_cast<View*>(data);
  webkit_web_view_load_uri(view, v->start.c_str());
}

void set_background(WebKitWebView* view, const GdkRGBA* background) {
  const GdkRGBA white{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, background ? background : &white);
}

wl_webview* create(GtkContainer* parent, const wl_webview_options* o, const wl_webview_host* host,
                   char* error, size_t error_size) {
  if (!parent || !o || !host || !host->page_file || !host->call || !host->load_changed) {
    copy_error(error, error_size, "incomplete web view options");
    return nullptr;
  }
  auto w = std::make_unique<wl_webview>();
  View& v = w->v;
  v.host = *host;
  v.scheme = o->scheme;
  v.origin = o->origin;
  v.start = o->start;
  if (o->also_allowed) v.also_allowed = o->also_allowed;

  auto data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", o->data_dir, "base-cache-directory", o->cache_dir, nullptr));
  // WebKit's web process measures its own memory every 30 s by default, by
  // reading its whole memory map: the most it did while the popover stayed
  // hidden. The page is small and stays as it is; every few minutes is ample.
  GHandle<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> memory(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_poll_interval(memory.get(), kMemoryPollSeconds);
  auto context = GRef<WebKitWebContext>::adopt(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                      "memory-pressure-settings", memory.get(), nullptr)));
  // Off by default in this API; the page needs nothing it would take away.
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  // One small page that stays loaded: no page or resource caches.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context.get(), o->scheme, serve, &v, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, o->scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, o->scheme);

  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandler,
                                                                         nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::wakelantern",
                   G_CALLBACK(on_message), &v);
  GHandle<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
#if WL_TEST_SEAMS
  if (o->test_script) {
    GHandle<WebKitUserScript, webkit_user_script_unref> test_script(
        webkit_user_script_new(o->test_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), test_script.get());
  }
#endif

  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  // Software drawing: the popover is small, and GL costs the web process
  // about a third of its memory.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The view keeps what it needs of the context, the content and the settings.
  v.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                        "user-content-manager", content.get(), "settings",
                                        settings.get(), nullptr));

  set_background(v.view, o->background);
  g_signal_connect(v.view, "decide-policy", G_CALLBACK(on_decide_policy), &v);
  g_signal_connect(v.view, "create", G_CALLBACK(on_create), &v);
  g_signal_connect(v.view, "load-changed", G_CALLBACK(on_load_changed), &v);
  g_signal_connect(v.view, "web-process-terminated", G_CALLBACK(on_terminated), &v);
  gtk_container_add(parent, GTK_WIDGET(v.view));
  gtk_widget_show(GTK_WIDGET(v.view));
  webkit_web_view_load_uri(v.view, v.start.c_str());
  return w.release();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) wl_webview* wl_webview_create(
    GtkContainer* parent, const wl_webview_options* options, const wl_webview_host* host,
    char* error, size_t error_size) {
  try {
    return create(parent, options, host, error, error_size);
  } catch (const std::exception& e) {
    copy_error(error, error_size, e.what());
  } catch (...) {
    copy_error(error, error_size, "the web view could not be made");
  }
  return nullptr;
}

__attribute__((visibility("default"))) void wl_webview_answer(wl_webview_call* call,
                                                              const char* envelope_json) {
  if (!call) return;
  const std::unique_ptr<wl_webview_call> owned(call);
  answer_now(call->reply.get(), call->context.get(), envelope_json ? envelope_json : "");
}

__attribute__((visibility("default"))) void wl_webview_deliver(wl_webview* view, int64_t handler,
                                                               const char* message_json) {
  if (!view || !message_json) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "handler",
                        g_variant_new_double(static_cast<double>(handler)));
  g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message_json));
  webkit_web_view_call_async_javascript_function(
      view->v.view, "window.__wakelantern_deliver__(handler, message);", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

__attribute__((visibility("default"))) void wl_webview_set_background(wl_webview* view,
                                                                      const GdkRGBA* background) {
  if (view) set_background(view->v.view, background);
}
}
