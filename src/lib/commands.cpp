/*
 * Maps the page's command names to their handlers and answers each call through a webview::Reply.
 * handle_webview_command looks the name up in kCommands and passes the handler the argument
 * object, or an empty object when the arguments are not an object. The handler is a with_arguments
 * instantiation: it reads that object into the command's argument record through the record's
 * json_fields bindings, then calls the command function. Commands answer either directly or
 * through answer(), which turns a Result into JSON or an error. Only sign_up_later moves its reply
 * to another thread.
 */
#include "lib/commands.h"

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>
#include <utility>

#include "common/identity.h"
#include "common/text.h"
#include "controller/status.h"
#include "ipc/messages.h"
#include "json/fields.h"
#include "lib/dispatch.h"
#include "lib/signup.h"

namespace wl::lib {

// The sign-up form is the arguments of "sign_up" as they come.
static constexpr auto json_fields(std::type_identity<SignUpForm>) {
  // Binds the form's members to the page's key names, so consent_text is read from the key
  // "consentText".
  return std::tuple{json::field<&SignUpForm::name>("name"),
                    json::field<&SignUpForm::email>("email"),
                    json::field<&SignUpForm::consent_text>("consentText")};
}

namespace {

using controller::Status;
using webview::Reply;

// write_json below writes an AppInfo through these bindings, so the page sees these key names
// rather than the member names.
constexpr std::tuple kAppInfoFields{
    json::field<&AppInfo::platform>("platform"),
    json::field<&AppInfo::version>("version"),
    json::field<&AppInfo::edition>("edition"),
};

// The arguments of each command that takes any, bound to their keys; a
// command without a table here takes none and ignores what it is given.
struct NoArguments {};

// The single argument of "command" is a whole control-channel request under the key "request".
struct CommandArguments {
  ipc::Request request;
};
constexpr auto json_fields(std::type_identity<CommandArguments>) {
  return std::tuple{json::field<&CommandArguments::request>("request")};
}

struct ResizeArguments {
  double height = 0;
};
constexpr auto json_fields(std::type_identity<ResizeArguments>) {
  return std::tuple{json::field<&ResizeArguments::height>("height")};
}

struct DismissArguments {
  std::string version;
};
constexpr auto json_fields(std::type_identity<DismissArguments>) {
  return std::tuple{json::field<&DismissArguments::version>("version")};
}

// On success the reply carries the status as JSON; on failure it carries the error text unchanged.
void answer(Reply& reply, const Result<Status>& result) {
  if (result) {
    reply.ok(controller::status_to_json(*result));
  } else {
    reply.error(result.error());
  }
}

// A success without a value still answers with the JSON literal null, so the page always receives
// something.
void answer(Reply& reply, const Result<void>& result) {
  if (result) {
    reply.ok("null");
  } else {
    reply.error(result.error());
  }
}

// ---- the commands ------------------------------------------------------------

void get_status(App& app, NoArguments, Reply& reply) {
  // Reads the controller's status directly rather than through dispatch, so nothing is pushed.
  reply.ok(controller::status_to_json(app.status()));
}

void get_app_info(App&, NoArguments, Reply& reply) {
  reply.ok(app_info_json());
}

void command(App& app, CommandArguments args, Reply& reply) {
  // Quit is handled here because apply_request treats it as a no-op. quit stops the channel, turns
  // off and ends the loop, and the reply then carries the status left after turning off.
  if (std::holds_alternative<ipc::Request::Quit>(args.request.kind)) {
    quit(app);
    return answer(reply, app.status());
  }
  answer(reply, dispatch(app, args.request));
}

// The form goes out from a thread of its own; the page hears the outcome
// when it is there.
void sign_up_later(App& app, SignUpForm form, Reply& reply) {
  // The reply moves into a shared_ptr that the task owns, so it can answer after this function
  // returns; the caller's reply is left moved-from. The task captures app by reference, so app
  // must outlive the background thread.
  auto pending = std::make_shared<Reply>(std::move(reply));
  app.desktop.run_in_background([&app, form = std::move(form), pending] {
    // sign_up gets the poster, which sends the body through post_signup, and a step that stores
    // setting "signup" as "done" through dispatch; that step pushes the new status.
    auto result = sign_up(
        form, [&app](std::string_view body) { return app.desktop.post_signup(body); },
        [&app] {
          return dispatch(app, ipc::Request{ipc::Request::Set{"signup", "done"}});
        });
    // Answers from the background thread once sign_up has returned.
    answer(*pending, result);
  });
}

void hide_popover(App& app, NoArguments, Reply& reply) {
  app.desktop.hide_popover();
  reply.ok("null");
}

void resize_popover(App& app, ResizeArguments args, Reply& reply) {
  answer(reply, app.desktop.resize_popover(args.height));
}

void install_update(App& app, NoArguments, Reply& reply) {
  app.desktop.install_update();
  reply.ok("null");
}

void dismiss_update(App& app, DismissArguments args, Reply& reply) {
  app.desktop.dismiss_update(args.version);
  reply.ok("null");
}

void open_whats_new(App& app, NoArguments, Reply& reply) {
  const std::string page(identity::kProductPage);
  if (auto opened = app.desktop.open_uri(page); !opened) {
    // An opener failure such as "no handler" produces "Could not open <page>: no handler".
    reply.error(format("Could not open {}: {}", page, opened.error()));
  } else {
    reply.ok("null");
  }
}

// ---- the table -----------------------------------------------------------------

using Handler = void (*)(App& app, std::string_view name, const json::Value::Object& args,
                         Reply& reply);

// `run` over the arguments read into their record; arguments it cannot use
// are answered with the shell's argument error, and it does not run.
template <class Arguments, void (*run)(App&, Arguments, Reply&)>
void with_arguments(App& app, std::string_view name, const json::Value::Object& args,
                    Reply& reply) {
  // Fails on arguments that record_from cannot read; the reply then gets bad_arguments naming the
  // command, and run is never called.
  auto read = json::record_from<Arguments>(args);
  if (!read) return reply.error(webview::bad_arguments(name, read.error()));
  run(app, std::move(read).value(), reply);
}

struct Command {
  std::string_view name;
  Handler handler;
};

// Searched linearly by handle_webview_command; with duplicate names only the first would ever run.
// The order here is also the order that webview_command_names returns.
constexpr std::array kCommands{
    Command{"get_status", with_arguments<NoArguments, get_status>},
    Command{"app_info", with_arguments<NoArguments, get_app_info>},
    Command{"command", with_arguments<CommandArguments, command>},
    Command{"sign_up", with_arguments<SignUpForm, sign_up_later>},
    Command{"hide_popover", with_arguments<NoArguments, hide_popover>},
    Command{"resize_popover", with_arguments<ResizeArguments, resize_popover>},
    Command{"install_update", with_arguments<NoArguments, install_update>},
    Command{"dismiss_update", with_arguments<DismissArguments, dismiss_update>},
    Command{"open_whats_new", with_arguments<NoArguments, open_whats_new>},
};

}  // namespace

// The fields come in the order platform, version, edition, from kOs, kVersion and kEdition.
AppInfo app_info() {
  return {std::string(identity::kOs), std::string(identity::kVersion),
          std::string(identity::kEdition)};
}

void write_json(json::Writer& w, const AppInfo& info) {
  json::write_fields(w, info, kAppInfoFields);
}

std::string app_info_json() {
  return json::encode(app_info());
}

bool handle_webview_command(App& app, std::string_view name, const json::Value& args,
                            Reply& reply) {
  const auto* found = std::find_if(kCommands.begin(), kCommands.end(),
                                   [&](const Command& c) { return c.name == name; });
  // An unknown name returns before the reply is touched, so the caller can still answer it.
  if (found == kCommands.end()) return false;
  // The shell hands over objects only; anything else has no members.
  static const json::Value::Object kNoMembers;
  // The empty object is static, so the reference passed to the handler stays valid. Commands
  // taking NoArguments accept it; the others go through record_from and get bad_arguments if it
  // rejects the empty object.
  const json::Value::Object* members = args.as_object();
  found->handler(app, name, members ? *members : kNoMembers, reply);
  return true;
}

std::vector<std::string_view> webview_command_names() {
  std::vector<std::string_view> names;
  for (const Command& c : kCommands) names.push_back(c.name);
  return names;
}

}  // namespace wl::lib
