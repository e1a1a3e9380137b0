#include "cli/mod.h"

#include <cstdio>
#include <variant>

#include "cli/control.h"
#include "cli/grammar.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/wrap.h"
#include "json/writer.h"
#include "paths/paths.h"
#include "skill_install/skill_install.h"

namespace wl::cli {

namespace {

const char* result_word(skill_install::TargetResult::Kind kind) {
  using K = skill_install::TargetResult::Kind;
  switch (kind) {
    case K::Written: return "written";
    case K::Unchanged: return "unchanged";
    case K::Skipped: return "skipped";
    case K::Failed: return "failed";
  }
  return "";
}

int skill(bool install, bool json) {
  if (!install) {
    std::fwrite(skill_install::SKILL_TEXT.data(), 1, skill_install::SKILL_TEXT.size(), stdout);
    return 0;
  }
  auto roots = skill_install::Roots::from_env();
  if (!roots) {
    output::error_line("Could not find your home folder.");
    return 1;
  }
  auto targets = skill_install::install(*roots);
  using K = skill_install::TargetResult::Kind;
  bool failed = false;
  for (const auto& t : targets) failed |= t.result.kind == K::Failed;

  if (json) {
    // Keys in sorted order.
    json::Writer w;
    w.begin_object();
    w.key("ok");
    w.boolean(!failed);
    w.key("targets");
    w.begin_array();
    for (const auto& t : targets) {
      w.begin_object();
      w.key("agents");
      w.begin_array();
      for (const auto& a : t.agents) w.string(a);
      w.end_array();
      w.key("path");
      w.string(t.path + "/SKILL.md");
      w.key("reason");
      if (t.result.kind == K::Skipped || t.result.kind == K::Failed)
        w.string(t.result.text);
      else
        w.null();
      w.key("result");
      w.string(result_word(t.result.kind));
      w.end_object();
    }
    w.end_array();
    w.end_object();
    std::string text = w.take() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return failed ? 1 : 0;
  }

  if (targets.empty()) {
    std::fputs("No coding agents found. Run `wakelantern skill` to print the skill instead.\n",
               stdout);
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : targets) {
    std::string agents;
    for (const auto& a : t.agents) agents += (agents.empty() ? "" : ", ") + a;
    std::string status;
    switch (t.result.kind) {
      case K::Written: status = "installed"; break;
      case K::Unchanged: status = "up to date"; break;
      case K::Skipped: status = "skipped: " + t.result.text; break;
      case K::Failed: status = "failed: " + t.result.text; break;
    }
    rows.push_back({agents, paths::tilde(t.path), status});
  }
  std::string table = output::render_table(rows) + "\n";
  std::fwrite(table.data(), 1, table.size(), stdout);
  return failed ? 1 : 0;
}

bool is_leading_option(const std::string& a) {
  return a == "-q" || a == "-h" || a == "--json" || a == "--help" || a == "--quiet" ||
         a == "--display";
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // 1-2. Options before a "--" make it the start of a command to wrap.
  std::vector<std::string> words = args;
  std::optional<std::vector<std::string>> pre_split;
  std::size_t i = 0;
  while (i < words.size() && is_leading_option(words[i])) ++i;
  if (i < words.size() && words[i] == "--") {
    pre_split.emplace(words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
    words.resize(i);
  }

  // 3. Parse.
  auto parsed = parse(words);
  if (!parsed) {
    if (parsed.error().version) {
      std::fputs(parsed.error().message.c_str(), stdout);
      return 0;
    }
    return output::usage_error(parsed.error().message);
  }
  const Cli& cli = *parsed;

  // 4-5. Choose and do.
  auto wrap = [&](const std::vector<std::string>& program) {
    if (program.empty())
      return output::usage_error("run needs a command, e.g. 'wakelantern run -- status'.");
    return wrap::run(program, cli.quiet, cli.display);
  };
  if (cli.help) {
    print_help();
    return 0;
  }
  if (!cli.command) {
    if (!pre_split || pre_split->empty()) {
      print_help();
      return 0;
    }
    return wrap(*pre_split);
  }
  return std::visit(
      [&](const auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Command::Run>) {
          return wrap(c.program);
        } else if constexpr (std::is_same_v<T, Command::External>) {
          return wrap(c.words);
        } else if constexpr (std::is_same_v<T, Command::Help>) {
          print_help();
          return 0;
        } else if constexpr (std::is_same_v<T, Command::Skill>) {
          return skill(c.install, cli.json);
        } else {
          return control::run(*cli.command, cli.json);
        }
      },
      cli.command->v);
}

}  // namespace wl::cli
