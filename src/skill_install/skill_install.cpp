/*
 * Installs the fixed skill text into the skills folder of each coding agent whose marker path
 * exists. install walks kAgents in order and keeps an agent only when its present path can be
 * stat-ed. Agents whose skills folders resolve to the same place are merged into one Target. Only
 * then does install_one decide, folder by folder, whether to write, leave or skip. refresh_pass
 * builds Roots from the environment, runs install and logs the failures; refresh_in_background
 * runs that pass on a detached thread.
 */
#include "skill_install/skill_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/env.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/io_error.h"
#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/utf8.h"
#include "paths/paths.h"

namespace wl::skill_install {

namespace {

constexpr std::string_view kLogTarget = "wakelantern_lib::skill_install";
constexpr std::string_view kFolderName = "wakelantern";
constexpr std::string_view kFileName = "SKILL.md";
// The second line of SKILL_TEXT: any SKILL.md holding it is a copy of ours.
constexpr std::string_view kOwnMarker = "name: wakelantern\n";
// Far more than any skill file holds.
constexpr std::size_t kMaxSkillFile = 1024 * 1024;

enum class Root { Home, Config, Claude, Codex };

struct Agent {
  std::string_view name;
  Root present_root;
  std::string_view present;  // relative to present_root; "" is the root itself
  Root skills_root;
  std::string_view skills;
};

// Order matters: targets and their agent lists follow it.
constexpr std::array<Agent, 24> kAgents{{
    {"Claude Code", Root::Claude, "", Root::Claude, "skills"},
    {"Codex", Root::Codex, "", Root::Home, ".agents/skills"},
    {"Cline", Root::Home, ".cline", Root::Home, ".agents/skills"},
    {"Warp", Root::Home, ".warp", Root::Home, ".agents/skills"},
    {"Zed", Root::Config, "zed", Root::Home, ".agents/skills"},
    {"Droid", Root::Home, ".factory", Root::Home, ".factory/skills"},
    {"Cursor", Root::Home, ".cursor", Root::Home, ".cursor/skills"},
    {"Gemini CLI", Root::Home, ".gemini", Root::Home, ".gemini/skills"},
    {"Antigravity", Root::Home, ".gemini/antigravity", Root::Home, ".gemini/config/skills"},
    {"GitHub Copilot", Root::Home, ".copilot", Root::Home, ".copilot/skills"},
    {"OpenCode", Root::Config, "opencode", Root::Config, "opencode/skills"},
    {"Amp", Root::Config, "amp", Root::Config, "agents/skills"},
    {"Goose", Root::Config, "goose", Root::Config, "goose/skills"},
    {"Crush", Root::Config, "crush", Root::Config, "crush/skills"},
    {"Windsurf", Root::Home, ".codeium/windsurf", Root::Home, ".codeium/windsurf/skills"},
    {"Kiro", Root::Home, ".kiro", Root::Home, ".kiro/skills"},
    {"Junie", Root::Home, ".junie", Root::Home, ".junie/skills"},
    {"Augment", Root::Home, ".augment", Root::Home, ".augment/skills"},
    {"Continue", Root::Home, ".continue", Root::Home, ".continue/skills"},
    {"Roo Code", Root::Home, ".roo", Root::Home, ".roo/skills"},
    {"Kilo Code", Root::Home, ".kilo", Root::Home, ".kilo/skills"},
    {"Qwen Code", Root::Home, ".qwen", Root::Home, ".qwen/skills"},
    {"Trae", Root::Home, ".trae", Root::Home, ".trae/skills"},
    {"OpenHands", Root::Home, ".openhands", Root::Home, ".openhands/skills"},
}};

const std::string& root_of(const Roots& roots, Root which) {
  switch (which) {
    case Root::Home: return roots.home;
    case Root::Config: return roots.config;
    case Root::Claude: return roots.claude;
    case Root::Codex: return roots.codex;
  }
  // Reached only by a value outside the four enumerators, which then resolves as Home.
  return roots.home;
}

std::string under(const Roots& roots, Root which, std::string_view rel) {
  const std::string& base = root_of(roots, which);
  // An empty rel yields the root unchanged, so Claude Code and Codex are found by their root
  // folders themselves.
  return rel.empty() ? base : fs::join(base, rel);
}

// The whole file as UTF-8 text. Whatever stands at the path, reading it
// neither hangs (a FIFO reads as empty) nor fills memory (a link to an endless
// device is cut off long after any skill file would have ended).
Result<std::string, IoError> read_text(const std::string& path) {
  // Errors from fs::read_file pass through unchanged, so a missing file still reports NotFound to
  // install_one.
  auto content = fs::read_file(path, kMaxSkillFile);
  if (!content) return content;
  // Text that fails UTF-8 validation becomes an InvalidData error. install_one reports that as a
  // failure rather than a skip.
  if (!utf8::is_valid(*content)) {
    return fail(IoError::of(IoError::Kind::InvalidData, "Not valid UTF-8"));
  }
  return content;
}

TargetResult install_one(const std::string& folder) {
  struct stat st {};
  // lstat, not stat, so the link itself is seen. A folder that does not exist yet fails lstat and
  // goes on to be created.
  if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return TargetResult::skipped("a link someone else manages");
  }
  const std::string file = fs::join(folder, kFileName);
  auto existing = read_text(file);
  if (existing) {
    // An exact match writes nothing. A different file that carries the marker line is an older
    // copy of ours and is replaced; a file without the marker is left alone.
    if (*existing == SKILL_TEXT) return TargetResult::unchanged();
    if (existing->find(kOwnMarker) == std::string::npos) {
      return TargetResult::skipped("another skill uses this folder");
    }
  } else if (existing.error().kind != IoError::Kind::NotFound) {
    return TargetResult::failed(existing.error().text);
  }
  // Folders are created only after any existing file has been judged, so skipped targets gain no
  // folders.
  if (auto made = paths::create_folders(folder); !made) {
    return TargetResult::failed(made.error().text);
  }
  // Written whole and renamed into place: a copy cut short would no longer
  // read as ours, and every later run would leave it alone. The name itself
  // is replaced, so a link there never sends the text outside the folder.
  if (auto written = fs::replace_file(file, SKILL_TEXT, fs::Durability::SurvivesPowerLoss,
                                      fs::Links::ReplaceName, fs::NewFile::Shared);
      !written) {
    return TargetResult::failed(written.error().text);
  }
  return TargetResult::written();
}

}  // namespace

std::optional<Roots> Roots::from_env() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  Roots roots;
  roots.home = *home;
  roots.config = env_value("XDG_CONFIG_HOME").value_or(fs::join(roots.home, ".config"));
  roots.claude = env_value("CLAUDE_CONFIG_DIR").value_or(fs::join(roots.home, ".claude"));
  roots.codex = env_value("CODEX_HOME").value_or(fs::join(roots.home, ".codex"));
  return roots;
}

std::vector<Target> install(const Roots& roots) {
  std::vector<Target> targets;
  for (const Agent& agent : kAgents) {
    struct stat st {};
    // stat follows links, so a present path that is a link to a folder counts. Any stat failure
    // means the agent is absent.
    if (stat(under(roots, agent.present_root, agent.present).c_str(), &st) != 0) continue;
    std::string folder = fs::join(under(roots, agent.skills_root, agent.skills), kFolderName);
    // Codex, Cline, Warp and Zed all use .agents/skills under home. When several of them are
    // present, they share one Target whose agents follow the table order, and the folder is
    // written once. Sameness is whatever fs::same_path decides, not string equality.
    auto same = std::find_if(targets.begin(), targets.end(),
                             [&](const Target& t) { return fs::same_path(t.path, folder); });
    if (same != targets.end()) {
      same->agents.emplace_back(agent.name);
    } else {
      // written() is only a placeholder here; the loop below replaces the result of every target.
      targets.push_back({TargetResult::written(), {std::string(agent.name)}, std::move(folder)});
    }
  }
  // Writing waits until grouping is done, so install_one sees each folder only once.
  for (Target& target : targets) target.result = install_one(target.path);
  return targets;
}

void refresh_pass() {
  auto roots = Roots::from_env();
  // Without a home folder nothing is installed and nothing is logged.
  if (!roots) return;
  for (const Target& target : install(*roots)) {
    // Skipped and unchanged targets go unlogged; only failures are reported.
    if (target.result.kind != TargetResult::Kind::Failed) continue;
    log::warn(kLogTarget, format("Could not install the skill in {}: {}", utf8::lossy(target.path),
                                 target.result.text));
  }
}

Finished refresh_in_background() {
  auto started = spawn_detached("skill refresh", refresh_pass);
  if (started) return *started;
  log::warn(kLogTarget, format("Could not refresh the skill: {}", started.error().text));
  // When the thread cannot start, the failure is logged and an already finished result is
  // returned, so a caller waiting on it does not block.
  return finished_now();
}

}  // namespace wl::skill_install
