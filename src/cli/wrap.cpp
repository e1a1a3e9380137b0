#include "cli/wrap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <variant>

#include "awake/awake.h"
#include "common/fs.h"
#include "common/io_error.h"
#include "common/signals_blocked.h"
#include "common/text.h"
#include "common/utf8.h"
#include "duration/duration.h"
#include "ipc/client.h"
#include "paths/paths.h"

namespace wl::cli::wrap {

namespace {

using output::Tone;

// The runner's own keep-awake handle, shared with the release callback: the
// first of them to let go of it releases the inhibitors.
struct AwakeCell {
  std::mutex mutex;
  std::optional<awake::Awake> handle;  // guarded by mutex
};

// Our own hold, so the machine stays awake even without the application.
std::shared_ptr<AwakeCell> hold_awake(bool display, const std::string& label, bool quiet) {
  auto cell = std::make_shared<AwakeCell>();
  auto awake = awake::Awake::create(display, "Running " + label);
  if (awake)
    cell->handle.emplace(std::move(*awake));
  else if (!quiet)
    output::status_line(Tone::Failure, awake.error());
  return cell;
}

// The working folder, as the application shows it.
std::string working_folder() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? paths::tilde(cwd) : std::string();
}

// When the application turns keeping awake off, we give up our own hold; the
// program keeps running.
void give_up_hold_on_release(ipc::HoldLink& link, std::shared_ptr<AwakeCell> cell,
                             const std::string& label, bool quiet) {
  SignalsBlocked for_the_listener(Child::caught_signals());
  link.on_release([cell = std::move(cell), label, quiet] {
    {
      std::lock_guard lock(cell->mutex);
      cell->handle.reset();
    }
    if (!quiet)
      output::status_line(Tone::Notice,
                          format("turned off in the app; \"{}\" keeps running", label));
  });
}

std::string ran_since(std::chrono::steady_clock::time_point started) {
  const auto ran =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  return duration::format_ran(static_cast<std::uint32_t>(std::min<long long>(ran, 4294967295LL)));
}

int report(const NotRun& not_run) {
  output::error_line(not_run.message);
  return not_run.code;
}

}  // namespace

std::string label_of(const std::vector<std::string>& words) {
  std::string label;
  std::size_t taken = 0;
  for (const auto& word : words) {
    if (taken == 3 || (!word.empty() && word[0] == '-')) break;
    if (taken++) label += ' ';
    label += utf8::lossy(word);
  }
  return label;
}

std::optional<std::string> find_program(const std::string& word) {
  auto runnable = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (word.empty()) return std::nullopt;
  if (word.find('/') != std::string::npos) {
    if (!runnable(word)) return std::nullopt;
    if (word[0] == '/') return word;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return word;
    return fs::join(cwd, word);
  }
  std::string search;
  if (const char* path = std::getenv("PATH")) {
    search = path;
  } else {
    char buf[PATH_MAX];
    std::size_t n = confstr(_CS_PATH, buf, sizeof buf);
    search = n > 0 && n <= sizeof buf ? buf : "/bin:/usr/bin";
  }
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    if (dir.empty()) dir = ".";  // an empty entry is the current folder
    std::string candidate = fs::join(dir, word);
    if (runnable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string signal_name(int signal) {
  static const char* const kNames[] = {
      nullptr,   "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      nullptr,   "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   nullptr,   "SIGSYS"};
  if (signal > 0 && signal < static_cast<int>(std::size(kNames)) && kNames[signal])
    return kNames[signal];
  return format("signal {}", signal);
}

NotRun not_run(std::optional<int> exec_error, std::string_view first) {
  if (!exec_error) return {127, format("command not found: {}", first)};
  if (*exec_error == EACCES || *exec_error == EPERM)
    return {126, format("permission denied: {}", first)};
  return {126, format("could not run {}: {}", first, errno_text(*exec_error))};
}

Finish finish_of(const Ended& ended) {
  switch (ended.how) {
    case Ended::How::Exited:
      return {ipc::Outcome{ipc::Outcome::Exited{ended.number}}, ended.number};
    case Ended::How::Signaled:
      if (ended.number == SIGINT) return {ipc::Outcome{ipc::Outcome::Interrupted{}}, 130};
      return {ipc::Outcome{ipc::Outcome::Signaled{signal_name(ended.number)}}, 128 + ended.number};
    case Ended::How::Lost: break;
  }
  return {ipc::Outcome{ipc::Outcome::Exited{1}}, 1};
}

Line final_line(const ipc::Outcome& outcome, std::string_view label, std::string_view ran) {
  return std::visit(
      [&](const auto& o) -> Line {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, ipc::Outcome::Exited>) {
          if (o.code == 0) return {Tone::Success, format("\"{}\" finished after {}", label, ran)};
          return {Tone::Failure, format("\"{}\" exited with code {} after {}", label, o.code, ran)};
        } else if constexpr (std::is_same_v<T, ipc::Outcome::Interrupted>) {
          return {Tone::Notice, format("\"{}\" stopped (Ctrl+C) after {}", label, ran)};
        } else {
          return {Tone::Failure, format("\"{}\" stopped by {} after {}", label, o.name, ran)};
        }
      },
      outcome.kind);
}

int run(const std::vector<std::string>& words, bool quiet, bool display) {
  // Before anything loads a library that changes our own dispositions.
  const Inheritance inheritance = Inheritance::now();

  const std::string label = label_of(words);
  const std::string first = utf8::lossy(words.front());
  // A program that is not there costs nothing else.
  auto program = find_program(words.front());
  if (!program) return report(not_run(std::nullopt, first));

  auto cell = hold_awake(display, label, quiet);
  auto link =
      ipc::HoldLink::register_hold(label, working_folder(), static_cast<std::uint32_t>(getpid()));
  if (!quiet)
    output::status_line(Tone::Notice, format("awake while \"{}\" runs{}", label,
                                             link ? "" : " (app not running, holding it here)"));
  if (link) give_up_hold_on_release(*link, cell, label, quiet);

  // Ctrl+C no longer ends us from here: it ends the program, or, coming
  // before the program exists, the run.
  auto inbox = signals::Inbox::open();
  const auto started = std::chrono::steady_clock::now();
  auto child = Child::start(inheritance, std::move(inbox), std::move(*program), words);
  if (!child) {
    if (link) std::move(*link).done(ipc::Outcome{ipc::Outcome::Exited{126}});
    return report(not_run(child.error(), first));
  }
  const Ended ended = child->wait();
  // The program has ended: a release from now on changes nothing, and a
  // notice being printed comes before the final line.
  if (link) link->stop_listening();
  const std::string ran = ran_since(started);

  const Finish finish = finish_of(ended);
  if (ended.how == Ended::How::Lost) {
    // A failed wait is ours, not the program's: always say so.
    output::status_line(Tone::Failure,
                        format("lost track of \"{}\": {}", label, errno_text(ended.number)));
  }
  if (!quiet) {
    const Line line = final_line(finish.outcome, label, ran);
    output::status_line(line.tone, line.text);
  }
  if (link) std::move(*link).done(finish.outcome);
  // Our share of the hold goes with the cell; the process ends next.
  return finish.code;
}

}  // namespace wl::cli::wrap
