// The page's contract with the program, in golden files in tests/contract
// that the page's type check reads too (page/src/data/contract.check.ts), so
// that a name changed on one side only fails one of the two.
//
// What the program sends: its real output for a set of states. After a
// deliberate change of the output, run this test with WL_UPDATE_CONTRACT=1
// to write the files anew, and review their diff. events.json names the
// events the program sends, exactly those, each with the golden files of the
// payloads it is heard with here; the page's type check holds its events to
// the same names, both ways.
//
// What the page sends: in calls/, one file per command of the program's
// table, named after it, holding the arguments of the page's calls as the
// page sends them; the calls of "command" grouped by the request's kind,
// so that a kind missing on either side is named as such. The page's type
// check holds its fixed words (lengths, settings' names, values) to these
// files both ways. The table must take each call, and refuse it with any key
// renamed.
//
// The fixed words the program sends (the sign-up state, the platform, the
// edition): words.json lists them by their place in each record, under
// "thisBuild" exactly the words this program can send, read from its real
// output; under "otherBuilds" those that builds for other systems send in the
// same places, which the page knows too. The page's type check holds its
// types for those places to the same lists, both ways.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/controller.h"
#include "controller/fakes.h"
#include "controller/status.h"
#include "lib/commands.h"
#include "lib/events.h"
#include "lib/fixture.h"
#include "lib/page_calls.h"
#include "ui/thread.h"

namespace wl {
namespace {

using controller::Controller;
using controller::Status;
using controller::UpdateStatus;
using controller::test::FacilityScope;
using controller::test::FakeClock;
using namespace std::chrono_literals;

std::string golden_path(std::string_view name) {
  return std::string(WL_CONTRACT_DIR) + "/" + std::string(name);
}

std::string read_golden(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "no golden file " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares `json` with the golden file `name`, or writes it there when asked.
void expect_golden(std::string_view name, const std::string& json) {
  const std::string text = json + "\n";
  const char* update = std::getenv("WL_UPDATE_CONTRACT");
  if (update && std::string_view(update) == "1") {
    std::ofstream(golden_path(name), std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, read_golden(golden_path(name)))
      << "the program's JSON differs from " << golden_path(name)
      << "; the page reads that file as its contract";
}

// The events as the page's listener receives them.
struct Heard {
  std::string name;
  std::string payload;
};

std::vector<Heard>& heard() {
  static std::vector<Heard> events;
  return events;
}

// The texts of a list in a golden file; `where` names the list in a failure.
std::set<std::string> texts_of(const json::Value::Array& items, const std::string& where) {
  std::set<std::string> texts;
  for (const json::Value& item : items) {
    const std::string* text = item.as_string();
    if (text) texts.insert(*text);
    EXPECT_TRUE(text) << where << ": a list of texts expected";
  }
  return texts;
}

// The events that events.json lists, by name, each with the golden files of
// its payloads.
std::map<std::string, std::set<std::string>> listed_events() {
  std::map<std::string, std::set<std::string>> events;
  auto parsed = json::parse(read_golden(golden_path("events.json")));
  const json::Value::Object* members = parsed ? parsed->as_object() : nullptr;
  if (!members) {
    ADD_FAILURE() << "events.json: an object of events expected";
    return events;
  }
  for (const json::Member& m : *members) {
    const std::string where = "events.json: \"" + m.key + "\"";
    if (const auto* files = m.value.as_array())
      events[m.key] = texts_of(*files, where);
    else
      ADD_FAILURE() << where << ": a list of golden files expected";
  }
  return events;
}

// `event` as the page hears it: its payload is the golden file `file`, which
// events.json lists under the event's name, so that the page's type check
// reads that file as the payload of that event.
void expect_event(const Heard& event, std::string_view file) {
  expect_golden(file, event.payload);
  const auto events = listed_events();
  const auto found = events.find(event.name);
  if (found == events.end())
    ADD_FAILURE() << "events.json: no event \"" << event.name
                  << "\", which the program sends with the payload of " << file;
  else
    EXPECT_TRUE(found->second.count(std::string(file)))
        << "events.json: \"" << event.name << "\" does not list " << file
        << ", a payload the program sends with it";
}

class Contract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Events are delivered on the UI thread; this one is it.
    ui::init_ui_thread();
    lib::events::listen([](std::string_view name, const std::string& payload) {
      heard().push_back({std::string(name), payload});
    });
  }

  // Snapshots are numbered for the whole process: an older one is dropped.
  static std::uint64_t next_seq() {
    static std::uint64_t seq = 0;
    return ++seq;
  }

  // The status as the page gets it from get_status and from its event: the
  // controller's snapshot with the update state added.
  void expect_status(std::string_view name, Status status) {
    expect_golden(name, controller::status_to_json(status));
    heard().clear();
    lib::events::emit_status({status, next_seq()});
    ASSERT_EQ(heard().size(), 1u);
    expect_event(heard()[0], name);
  }

  FacilityScope facility_;
  FakeClock clock_;
};

std::uint32_t seconds(std::chrono::seconds s) {
  return static_cast<std::uint32_t>(s.count());
}

TEST_F(Contract, Off) {
  Controller ctl({}, clock_.reader());
  expect_status("status-off.json", ctl.status());
}

TEST_F(Contract, TimedSession) {
  Controller ctl({}, clock_.reader());
  ASSERT_TRUE(ctl.start(seconds(90min)));
  ASSERT_TRUE(ctl.extend(seconds(15min)));
  clock_.advance(20min);
  expect_status("status-timed.json", ctl.status());
}

TEST_F(Contract, NoTimeLimit) {
  controller::Settings settings;
  settings.default_seconds = std::nullopt;
  settings.signup = controller::Signup::Done;
  Controller ctl(settings, clock_.reader());
  ctl.set_start_at_login(true);
  ASSERT_TRUE(ctl.start(std::nullopt));
  expect_status("status-no-time-limit.json", ctl.status());
}

TEST_F(Contract, HeldCommandsOnly) {
  Controller ctl({}, clock_.reader());
  ctl.add_command("bun run dev", "~/src/site", 4100, [] {});
  clock_.advance(12min);
  ctl.add_command("cargo build --release", "/srv/build", 4101, [] {});
  clock_.advance(34s);
  expect_status("status-commands.json", ctl.status());
}

TEST_F(Contract, UpdateKnown) {
  Controller ctl({}, clock_.reader());
  UpdateStatus downloading;
  downloading.version = "0.4.0";
  downloading.notes = "Fixes:\n  - the tray title keeps its place\n";
  downloading.installing = true;
  downloading.progress = 42;
  Status status = ctl.status();
  status.update = downloading;
  expect_status("status-update-downloading.json", status);

  UpdateStatus failed;
  failed.version = "0.4.0";
  failed.dismissed = true;
  failed.ready = true;
  failed.error = "Could not install the update. Check your connection and try again.";
  status.update = failed;
  expect_status("status-update-failed.json", status);
}

TEST_F(Contract, ConfirmOffCarriesNull) {
  heard().clear();
  lib::events::emit_confirm_off();
  ASSERT_EQ(heard().size(), 1u);
  expect_event(heard()[0], "confirm-off.json");
}

TEST_F(Contract, EventsFileListsEveryEventTheProgramSendsAndNoOther) {
  heard().clear();
  // Every event the program has.
  lib::events::emit_status({Status{}, next_seq()});
  lib::events::emit_confirm_off();
  std::set<std::string> sent;
  for (const Heard& event : heard()) sent.insert(event.name);
  const auto listed = listed_events();
  for (const std::string& name : sent)
    EXPECT_TRUE(listed.count(name))
        << "events.json: the program sends \"" << name << "\", which the file does not list";
  for (const auto& [name, files] : listed)
    EXPECT_TRUE(sent.count(name)) << "events.json: \"" << name
                                  << "\", which the program never sends";
}

TEST_F(Contract, AppInfo) {
  expect_golden("app-info.json", lib::app_info_json());
}

// ---- the words the program sends ---------------------------------------------

// Fixed words by their place in a record: "status.settings.signup".
using Words = std::map<std::string, std::set<std::string>>;

// Adds the text at `place` of `json`, the record `record` as the program
// writes it.
void add_word(Words& words, const std::string& record, std::string_view place,
              const std::string& json) {
  auto parsed = json::parse(json);
  ASSERT_TRUE(parsed) << json;
  const json::Value* value = &*parsed;
  for (std::string_view rest = place; value && !rest.empty();) {
    const std::size_t dot = rest.find('.');
    value = value->find(rest.substr(0, dot));
    rest = dot == std::string_view::npos ? "" : rest.substr(dot + 1);
  }
  const std::string* word = value ? value->as_string() : nullptr;
  ASSERT_TRUE(word) << record << "." << place << " is no text in " << json;
  words[record + "." + std::string(place)].insert(*word);
}

// Every fixed word that this program can send, at its place: a Status for
// each sign-up state, and this build's app info.
Words program_words() {
  Words words;
  for (std::size_t i = 0; i < controller::signup_words().size(); ++i) {
    Status status;
    status.settings.signup = static_cast<controller::Signup>(i);
    add_word(words, "status", "settings.signup", controller::status_to_json(status));
  }
  const std::string info = lib::app_info_json();
  add_word(words, "app-info", "platform", info);
  add_word(words, "app-info", "edition", info);
  return words;
}

// The words that a section of words.json lists: objects down to the place,
// a list of texts there.
void listed_words(const json::Value& node, const std::string& place, Words& words) {
  if (const auto* items = node.as_array()) {
    words[place].merge(texts_of(*items, "words.json: " + place));
  } else if (const auto* members = node.as_object()) {
    for (const json::Member& m : *members)
      listed_words(m.value, place.empty() ? m.key : place + "." + m.key, words);
  } else {
    ADD_FAILURE() << "words.json: " << place << ": an object or a list of texts expected";
  }
}

TEST(ContractWords, TheFileListsEveryWordTheProgramSendsAndNoOther) {
  auto parsed = json::parse(read_golden(golden_path("words.json")));
  ASSERT_TRUE(parsed) << "words.json is no JSON";
  const json::Value* this_build = parsed->find("thisBuild");
  const json::Value* other_builds = parsed->find("otherBuilds");
  ASSERT_TRUE(this_build && other_builds) << "words.json: thisBuild and otherBuilds expected";
  Words listed;
  listed_words(*this_build, "", listed);
  Words others;
  listed_words(*other_builds, "", others);

  const Words sent = program_words();
  for (const auto& [place, words] : sent) {
    const auto found = listed.find(place);
    if (found == listed.end()) {
      ADD_FAILURE() << "words.json: " << place << ": missing; the program sends fixed words there";
      continue;
    }
    for (const std::string& word : words)
      EXPECT_TRUE(found->second.count(word)) << "words.json: " << place << ": the program sends '"
                                             << word << "', which the file does not list";
    for (const std::string& word : found->second)
      EXPECT_TRUE(words.count(word))
          << "words.json: " << place << ": '" << word << "', which the program never sends";
  }
  for (const auto& [place, words] : listed)
    EXPECT_TRUE(sent.count(place))
        << "words.json: " << place << ": listed, where the program sends no fixed words";
  // The page reads the words of other builds only where this one sends some.
  for (const auto& [place, words] : others)
    EXPECT_TRUE(sent.count(place))
        << "words.json: otherBuilds." << place << ": a place where this build sends no fixed words";
}

// ---- what the page sends -----------------------------------------------------

// One call of the page: the arguments it sends, and where they are written.
struct Call {
  std::string where;
  json::Value args;
};

// The calls of every golden file in calls/, by the command its name names.
std::map<std::string, std::vector<Call>> page_calls() {
  std::map<std::string, std::vector<Call>> calls;
  for (const auto& entry : std::filesystem::directory_iterator(golden_path("calls"))) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".json") continue;
    const std::string command = path.stem();
    const std::string file = "calls/" + path.filename().string();
    auto parsed = json::parse(read_golden(path));
    if (!parsed) {
      ADD_FAILURE() << file << " is no JSON";
      continue;
    }
    calls[command];
    auto add = [&](const json::Value& list, const std::string& where) {
      const auto* items = list.as_array();
      if (!items) {
        ADD_FAILURE() << where << ": a list of arguments expected";
        return;
      }
      for (std::size_t i = 0; i < items->size(); ++i)
        calls[command].push_back({where + "[" + std::to_string(i) + "]", (*items)[i]});
    };
    const auto* groups = parsed->as_object();
    if (command != "command" || !groups) {
      add(*parsed, file);
      continue;
    }
    for (const auto& [kind, list] : *groups) {
      add(list, file + ": " + kind);
      const auto* items = list.as_array();
      for (std::size_t i = 0; items && i < items->size(); ++i) {
        const json::Value* request = (*items)[i].find("request");
        const json::Value* cmd = request ? request->find("cmd") : nullptr;
        const std::string* name = cmd ? cmd->as_string() : nullptr;
        EXPECT_TRUE(name && *name == kind)
            << file << ": " << kind << "[" << i << "] is not a request \"" << kind << "\"";
      }
    }
  }
  return calls;
}

// Copies of the object `v`, each with one key renamed, at every depth; with
// the path of the renamed key.
std::vector<std::pair<std::string, json::Value>> with_a_key_renamed(const json::Value& v) {
  std::vector<std::pair<std::string, json::Value>> copies;
  const auto* members = v.as_object();
  if (!members) return copies;
  for (std::size_t i = 0; i < members->size(); ++i) {
    const json::Member& m = (*members)[i];
    json::Value::Object renamed = *members;
    renamed[i].key = "renamed_" + m.key;
    copies.emplace_back(m.key, json::Value(std::move(renamed)));
    for (auto& [path, inner] : with_a_key_renamed(m.value)) {
      json::Value::Object deeper = *members;
      deeper[i].value = std::move(inner);
      copies.emplace_back(m.key + "." + path, json::Value(std::move(deeper)));
    }
  }
  return copies;
}

class PageSends : public lib::test::AppTest {
 protected:
  PageSends() { ui::init_ui_thread(); }

  // What the page gets for `args` from an application of its own, so that no
  // call's effect (a quit, a session without a time limit) changes what
  // another one gets.
  std::string answer(const std::string& command, const json::Value& args) {
    lib::App app(controller::Controller({}, clock_.reader()), desktop_, counters_);
    if (!page_.run(app, command, args)) return "no command " + command;
    auto got = page_.last();
    // Commands that answer later do so from a thread of their own.
    std::string envelope = got ? *got : page_.await_answer();
    desktop_.join_background();
    return envelope;
  }

  lib::test::PageCalls page_;
};

TEST_F(PageSends, EveryCommandOfTheTableHasItsGoldenFileAndNoOtherHasOne) {
  std::set<std::string> table;
  for (std::string_view name : lib::webview_command_names()) table.emplace(name);
  std::set<std::string> files;
  for (const auto& [command, calls] : page_calls()) {
    files.insert(command);
    EXPECT_FALSE(calls.empty()) << "calls/" << command << ".json holds no call";
  }
  for (const auto& name : table)
    EXPECT_TRUE(files.count(name)) << "no golden file calls/" << name << ".json";
  for (const auto& name : files)
    EXPECT_TRUE(table.count(name)) << "calls/" << name << ".json: no command " << name;
}

TEST_F(PageSends, TheTableTakesEveryCallOfThePage) {
  for (const auto& [command, calls] : page_calls())
    for (const Call& call : calls) {
      const std::string got = answer(command, call.args);
      EXPECT_EQ(got.rfind("{\"ok\":", 0), 0u) << call.where << " is answered " << got;
    }
}

TEST_F(PageSends, TheTableRefusesACallWithAKeyRenamed) {
  for (const auto& [command, calls] : page_calls())
    for (const Call& call : calls)
      for (const auto& [key, args] : with_a_key_renamed(call.args)) {
        const std::string got = answer(command, args);
        const std::string error = lib::test::PageCalls::error_of(got);
        EXPECT_EQ(error.rfind(webview::bad_arguments(command, ""), 0), 0u)
            << call.where << " with " << key << " renamed is answered " << got;
      }
}

}  // namespace
}  // namespace wl
