#include "cli/control.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <variant>

#include "cli/launch.h"
#include "cli/output.h"
#include "common/text.h"
#include "duration/duration.h"
#include "ipc/client.h"
#include "ipc/messages.h"

namespace wl::cli::control {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr int kRetries = 50;
// A starting application takes requests in as soon as it has bound the
// socket but answers only at the end of its start-up, which a slow login
// manager or a loaded machine stretches beyond the usual wait.
constexpr auto kStartingReplyWait = ipc::kReadTimeOut + std::chrono::seconds(10);

void out_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// What the subcommand asks of the application.
struct Plan {
  ipc::Request request;
  bool may_launch = false;
  enum class Show { Status, Settings, Quit } show = Show::Status;
};

Result<Plan> plan_for(const Command& command) {
  return std::visit(
      [](const auto& c) -> Result<Plan> {
        using T = std::decay_t<decltype(c)>;
        using R = ipc::Request;
        if constexpr (std::is_same_v<T, Command::On>) {
          if (!c.duration) return Plan{R{R::On{ipc::Length::stored_default()}}, true};
          auto length = duration::parse_length(*c.duration);
          if (!length) return fail(length.error());
          return Plan{
              R{R::On{*length ? ipc::Length::of_seconds(**length) : ipc::Length::forever()}}, true};
        } else if constexpr (std::is_same_v<T, Command::Extend>) {
          auto length = duration::parse_length(c.duration);
          if (!length) return fail(length.error());
          if (!*length) return fail("extend needs a finite DURATION, e.g. 'extend 30m'.");
          return Plan{R{R::Extend{**length}}, true};
        } else if constexpr (std::is_same_v<T, Command::Set>) {
          std::string value;
          for (const auto& word : c.value) value += (value.empty() ? "" : " ") + word;
          return Plan{R{R::Set{std::string(controller::setting_key_word(c.key)), value}}, true};
        } else if constexpr (std::is_same_v<T, Command::Off>) {
          return Plan{R{R::Off{}}, false};
        } else if constexpr (std::is_same_v<T, Command::Toggle>) {
          return Plan{R{R::Toggle{}}, true};
        } else if constexpr (std::is_same_v<T, Command::Status>) {
          return Plan{R{R::Status{}}, false};
        } else if constexpr (std::is_same_v<T, Command::Settings>) {
          return Plan{R{R::Status{}}, true, Plan::Show::Settings};
        } else if constexpr (std::is_same_v<T, Command::Quit>) {
          return Plan{R{R::Quit{}}, false, Plan::Show::Quit};
        } else {
          return fail("Not a control command.");
        }
      },
      command.v);
}

// Only a connect that finds no socket file, or nobody listening on it, means
// that no application is there. Anything else (a hung or broken application,
// an unreadable token) is a failure to report, never "not running": the
// machine may well be held awake.
bool not_running(const ipc::SendError& e) {
  return e.step == ipc::SendError::Step::Connect &&
         (e.kind == IoError::Kind::NotFound || e.kind == IoError::Kind::ConnectionRefused);
}

// Failed before the request was written: sending it again cannot make it
// happen twice.
bool unsent(const ipc::SendError& e) {
  return e.step != ipc::SendError::Step::Exchange;
}

// An application was there, or its listener, and gave no usable answer.
bool did_not_respond(const ipc::SendError& e) {
  return e.step == ipc::SendError::Step::Exchange ||
         (e.step == ipc::SendError::Step::Connect && e.kind == IoError::Kind::WouldBlock);
}

}  // namespace

int run(const Command& command, bool json) {
  auto plan = plan_for(command);
  if (!plan) return output::usage_error(plan.error());

  auto reply = ipc::send(plan->request);
  if (!reply) {
    // An application that is there but does not answer is not started again.
    if (!not_running(reply.error())) {
      if (did_not_respond(reply.error()))
        output::error_line("Wakelantern did not respond: " + reply.error().text);
      else
        output::error_line(reply.error().text);
      return 1;
    }
    if (!plan->may_launch) {
      if (json)
        out_line(R"({"ok":true,"running":false})");
      else if (plan->show == Plan::Show::Quit)
        out_line("Wakelantern is not running.");
      else
        out_line("Off (app not running)");
      return 0;
    }
    if (auto launched = launch::launch_app(); !launched) {
      output::error_line("Could not launch Wakelantern: " + launched.error().text);
      return 1;
    }
    // The starting application writes a new token: every attempt reads it
    // afresh and uses a new connection.
    reply = ipc::send(plan->request, kStartingReplyWait);
    for (int retry = 0; !reply && unsent(reply.error()) && retry < kRetries; ++retry) {
      std::this_thread::sleep_for(kRetryPause);
      reply = ipc::send(plan->request, kStartingReplyWait);
    }
    if (!reply) {
      output::error_line("Wakelantern did not respond: " + reply.error().text);
      return 1;
    }
  }

  const ipc::Response& r = *reply;
  if (json) {
    out_line(ipc::response_to_json(r));
    return r.ok ? 0 : 1;
  }
  if (r.ok && r.status) {
    switch (plan->show) {
      case Plan::Show::Quit: out_line("Wakelantern quit."); break;
      case Plan::Show::Settings: out_line(output::settings_table(*r.status)); break;
      case Plan::Show::Status: out_line(output::describe(*r.status)); break;
    }
    return 0;
  }
  output::error_line(r.error ? *r.error : "No response.");
  return 1;
}

}  // namespace wl::cli::control
