/*
 * Renders what the command line shows: coloured status lines and error lines on standard error,
 * each one write, the status paragraph and settings table of a reply, and the report of installing
 * the agent skill. Text from other programs goes through printable before reaching the terminal,
 * and render_table measures cells with display_width so wide characters line up. skill joins the
 * skill installer to this output and picks the exit code.
 */
#include "cli/output.h"

#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "cli/color.h"
#include "common/fd.h"
#include "common/text.h"
#include "common/utf8.h"
#include "controller/setting_keys.h"
#include "duration/duration.h"
#include "json/writer.h"
#include "paths/paths.h"

namespace wl::cli::output {

namespace {

using duration::clock_text;
using duration::ClockForm;

// The triples fill the 24-bit foreground escape in status_line_text; Failure breaks out to the
// shared return, so any other value gets the same triple.
std::string_view tone_color(Tone tone) {
  switch (tone) {
    case Tone::Notice: return "255;179;64";
    case Tone::Success: return "127;217;154";
    case Tone::Failure: break;
  }
  return "255;138;128";
}

// Terminal columns taken by a text: wide characters count two, combining
// marks none.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // An invalid sequence counts one column because printable shows it as a single U+FFFD.
    auto d = utf8::decode(text, pos);
    pos += d.length;
    if (!d.valid) {
      width += 1;  // shown as U+FFFD
      continue;
    }
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(d.code_point));
    // utf8proc gives 0 for combining marks and 2 for wide characters; the max keeps a negative
    // width from subtracting.
    width += static_cast<std::size_t>(std::max(w, 0));
  }
  return width;
}

std::string hex2(std::uint32_t n) {
  constexpr char kHex[] = "0123456789abcdef";
  // Only the low byte, in lowercase: 0x1B gives "1b".
  return {kHex[(n >> 4) & 0xF], kHex[n & 0xF]};
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = utf8::decode(text, pos);
    if (!d.valid)
      out += "\uFFFD";
    else if (d.code_point < 0x20 || d.code_point == 0x7F)
      out += "\\x" + hex2(d.code_point);
    else if (d.code_point >= 0x80 && d.code_point < 0xA0)
      out += "\\u00" + hex2(d.code_point);
    else
      out.append(text.substr(pos, d.length));
    pos += d.length;
  }
  return out;
}

std::string status_line_text(Tone tone, std::string_view message, bool color) {
  std::string text = format("wakelantern \u203a {}", message);
  if (!color) return text + "\n";
  // The line feed comes after the reset, so the colour stops before the next line.
  return format("\x1b[38;2;{}m{}\x1b[39m\n", tone_color(tone), text);
}

void status_line(Tone tone, std::string_view message) {
  // Colour is judged on standard error, where the line goes, not on standard output.
  std::string line = status_line_text(tone, message, stderr_has_color());
  // One write per line, so lines from the runner and its release listener
  // never interleave.
  (void)write_all(STDERR_FILENO, line);
}

void error_line(std::string_view message) {
  (void)write_all(STDERR_FILENO, format("wakelantern: {}\n", message));
}

int usage_error(std::string_view message) {
  (void)write_all(STDERR_FILENO,
                  format("wakelantern: {}\nRun 'wakelantern help' for usage.\n", message));
  return 2;
}

std::string describe_awake(const controller::Status& s) {
  std::string text;
  // Without a session the state rests only on running commands, with singular and plural wording.
  if (!s.session) {
    if (s.commands.empty())
      text = "Off";
    else if (s.commands.size() == 1)
      text = "On while 1 command runs";
    else
      text = format("On while {} commands run", s.commands.size());
  } else if (s.forever) {
    text = "On \u221e (no time limit)";
  } else if (s.remaining_seconds) {
    text = format("On {} left", clock_text(*s.remaining_seconds, ClockForm::Long));
  } else {
    text = "On";
  }
  // The running list follows either form as "Running: " and "name (elapsed)" pairs joined by ", ",
  // each name made printable.
  if (!s.commands.empty()) {
    text += "\nRunning: ";
    bool first = true;
    for (const auto& c : s.commands) {
      if (!first) text += ", ";
      first = false;
      text +=
          format("{} ({})", printable(c.name), clock_text(c.elapsed_seconds, ClockForm::Adaptive));
    }
  }
  return text;
}

std::string describe(const controller::Status& s) {
  std::string text = describe_awake(s);
  if (s.update)
    text += format("\nUpdate available: Wakelantern {} (Update in the menu bar app)",
                   printable(s.update->version));
  return text;
}

std::string render_table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; widths grows to the longest row and missing cells count as empty.
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], display_width(row[i]));
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      std::string_view cell = i < rows[r].size() ? std::string_view(rows[r][i]) : "";
      line.append(cell);
      // Each cell is padded to its column width plus two, then trailing blanks are cut: rows
      // [["a","bb"],["ccc"]] give widths 3 and 2 and lines "a    bb" and "ccc".
      line.append(widths[i] - display_width(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Line feeds only between lines, none after the last.
    if (r) out += "\n";
    out += line;
  }
  return out;
}

std::string settings_table(const controller::Status& s) {
  using K = controller::SettingKey;
  // Two settings a row, each its key word beside its value.
  constexpr std::array<std::array<std::optional<K>, 2>, 5> kLayout = {{
      {K::Display, K::Battery},
      {K::Launch, K::Notify},
      {K::Login, K::Default},
      {K::Update, K::Hotkey},
      {K::Usage, std::nullopt},
  }};
  std::vector<std::vector<std::string>> rows;
  // Each layout row holds two settings, so a full row has four cells; the empty slot of the last
  // row adds none.
  for (const auto& layout_row : kLayout) {
    auto& row = rows.emplace_back();
    for (const auto& key : layout_row) {
      if (!key) continue;
      row.emplace_back(controller::setting_key_word(*key));
      // The hot key is the user's own text: shown printable like the rest.
      row.push_back(printable(controller::setting_text(*key, s)));
    }
  }
  return render_table(rows);
}

namespace {

const char* result_word(skill_install::TargetResult::Kind kind) {
  using K = skill_install::TargetResult::Kind;
  switch (kind) {
    case K::Written: return "written";
    case K::Unchanged: return "unchanged";
    case K::Skipped: return "skipped";
    case K::Failed: return "failed";
  }
  // Reached only by a value outside the four kinds.
  return "";
}

bool any_failed(const std::vector<skill_install::Target>& targets) {
  return std::any_of(targets.begin(), targets.end(), [](const skill_install::Target& t) {
    return t.result.kind == skill_install::TargetResult::Kind::Failed;
  });
}

std::string skill_report_json(const std::vector<skill_install::Target>& targets) {
  using K = skill_install::TargetResult::Kind;
  // Keys in sorted order.
  json::Writer w;
  w.begin_object();
  w.key("ok");
  w.boolean(!any_failed(targets));
  w.key("targets");
  w.begin_array();
  for (const auto& t : targets) {
    w.begin_object();
    w.key("agents");
    w.begin_array();
    for (const auto& a : t.agents) w.string(a);
    w.end_array();
    w.key("path");
    // The path names the skill file inside the folder, not just the folder.
    w.string(t.path + "/SKILL.md");
    w.key("reason");
    // A reason only for skipped or failed targets; written and unchanged ones get null, so every
    // target has the same keys.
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
  return w.take() + "\n";
}

std::string skill_report_table(const std::vector<skill_install::Target>& targets) {
  using K = skill_install::TargetResult::Kind;
  if (targets.empty())
    return "No coding agents found. Run `wakelantern skill` to print the skill instead.\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : targets) {
    std::string agents;
    for (const auto& a : t.agents) agents += (agents.empty() ? "" : ", ") + a;
    std::string status;
    // The table words differ from the JSON result words: written shows as "installed", unchanged
    // as "up to date".
    switch (t.result.kind) {
      case K::Written: status = "installed"; break;
      case K::Unchanged: status = "up to date"; break;
      case K::Skipped: status = "skipped: " + t.result.text; break;
      case K::Failed: status = "failed: " + t.result.text; break;
    }
    rows.push_back({agents, paths::tilde(t.path), status});
  }
  return render_table(rows) + "\n";
}

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

std::string skill_report(const std::vector<skill_install::Target>& targets, bool json) {
  return json ? skill_report_json(targets) : skill_report_table(targets);
}

int skill(bool install, bool json) {
  if (!install) {
    // Without --install nothing is looked up or written: just the skill text and exit code 0.
    write_stdout(skill_install::SKILL_TEXT);
    return 0;
  }
  auto roots = skill_install::Roots::from_env();
  // No install is tried when the roots cannot be found from the environment.
  if (!roots) {
    error_line("Could not find your home folder.");
    return 1;
  }
  const auto targets = skill_install::install(*roots);
  write_stdout(skill_report(targets, json));
  // The report is printed in full even when a target failed; the exit code alone carries the
  // failure.
  return any_failed(targets) ? 1 : 0;
}

}  // namespace wl::cli::output
