#include "lib/commands.h"

#include <memory>
#include <utility>

#include "common/identity.h"
#include "common/text.h"
#include "controller/status.h"
#include "ipc/messages.h"
#include "json/decode.h"
#include "json/writer.h"
#include "lib/dispatch.h"
#include "lib/signup.h"

namespace wl::lib {

namespace {

using controller::Status;
using webview::Reply;

// One argument by its key: the decoder's text when it is missing or of
// another type.
Result<const json::Value*, std::string> arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v) return fail(json::missing_field(key));
  return v;
}

Result<std::string, std::string> text_arg(const json::Value& args, std::string_view key) {
  auto v = arg(args, key);
  if (!v) return fail(v.error());
  return json::string_from(**v);
}

Result<double, std::string> number_arg(const json::Value& args, std::string_view key) {
  auto v = arg(args, key);
  if (!v) return fail(v.error());
  const json::Number* n = (*v)->as_number();
  if (!n) return fail(json::invalid_type((*v)->unexpected(), "f64"));
  return std::visit([](auto x) { return static_cast<double>(x); }, *n);
}

void answer(Reply& reply, const Result<Status>& result) {
  if (result) {
    reply.ok(controller::status_to_json(*result));
  } else {
    reply.error(result.error());
  }
}

void answer(Reply& reply, const Result<void>& result) {
  if (result) {
    reply.ok("null");
  } else {
    reply.error(result.error());
  }
}

Result<Status> command(App& app, const ipc::Request& request) {
  if (std::holds_alternative<ipc::Request::Quit>(request.kind)) {
    quit(app);
    return app.status();
  }
  return dispatch(app, request);
}

// The form goes out from a thread of its own; the page hears the outcome
// when it is there.
void sign_up_later(App& app, SignUpForm form, Reply& reply) {
  auto pending = std::make_shared<Reply>(std::move(reply));
  app.desktop.run_in_background([&app, form = std::move(form), pending] {
    auto result = sign_up(
        form, [&app](std::string_view body) { return app.desktop.post_signup(body); },
        [&app] {
          return dispatch(app, ipc::Request{ipc::Request::Set{"signup", "done"}});
        });
    answer(*pending, result);
  });
}

}  // namespace

std::string app_info_json() {
  json::Writer w;
  w.begin_object();
  w.key("platform");
  w.string(identity::kOs);
  w.key("version");
  w.string(identity::kVersion);
  w.key("edition");
  w.string(identity::kEdition);
  w.end_object();
  return w.take();
}

bool handle_webview_command(App& app, std::string_view name, const json::Value& args,
                            Reply& reply) {
  // Answered, the command not run.
  auto bad = [&](const std::string& detail) {
    reply.error(webview::bad_arguments(name, detail));
    return true;
  };
  if (name == "get_status") {
    reply.ok(controller::status_to_json(app.status()));
  } else if (name == "app_info") {
    reply.ok(app_info_json());
  } else if (name == "command") {
    auto given = arg(args, "request");
    if (!given) return bad(given.error());
    auto request = ipc::read_request_from_value(**given);
    if (!request) return bad(request.error());
    answer(reply, command(app, *request));
  } else if (name == "sign_up") {
    SignUpForm form;
    for (auto [key, field] : {std::pair{"name", &form.name}, std::pair{"email", &form.email},
                              std::pair{"consentText", &form.consent_text}}) {
      auto value = text_arg(args, key);
      if (!value) return bad(value.error());
      *field = std::move(*value);
    }
    sign_up_later(app, std::move(form), reply);
  } else if (name == "hide_popover") {
    app.desktop.hide_popover();
    reply.ok("null");
  } else if (name == "resize_popover") {
    auto height = number_arg(args, "height");
    if (!height) return bad(height.error());
    answer(reply, app.desktop.resize_popover(*height));
  } else if (name == "install_update") {
    app.desktop.install_update();
    reply.ok("null");
  } else if (name == "dismiss_update") {
    auto version = text_arg(args, "version");
    if (!version) return bad(version.error());
    app.desktop.dismiss_update(*version);
    reply.ok("null");
  } else if (name == "open_whats_new") {
    const std::string page(identity::kProductPage);
    if (auto opened = app.desktop.open_uri(page); !opened) {
      reply.error(format("Could not open {}: {}", page, opened.error()));
    } else {
      reply.ok("null");
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace wl::lib
