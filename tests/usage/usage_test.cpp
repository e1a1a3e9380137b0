// The usage counters, their file and the daily report, with a real HTTPS
// server on loopback standing in for the usage service.

#include "usage/usage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/scratch.h"
#include "https/https_server.h"
#include "insights/insights.h"
#include "json/decode.h"

namespace wl::usage {
namespace {

using wl::testing::HttpsServer;
using wl::testing::TempDir;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Store store_of(std::optional<std::string> last_sent, std::map<std::string, std::uint32_t> counts) {
  return Store{std::move(last_sent), std::move(counts)};
}

// Each case decodes raw file text, and a decode failure stands for "start from the default". Extra
// top-level keys, surrounding whitespace and missing fields are accepted, and 4294967295 is the
// largest count taken. Overflow, negative, fractional or quoted counts, repeated names, a
// non-object counts or top level, a non-string lastSent, trailing text, truncation, empty text and
// null are all refused.
TEST(UsageFile, ReadsOnlyWellFormedStores) {
  struct Case {
    const char* text;
    std::optional<Store> expected;
  };
  const Case cases[] = {
      {R"({"lastSent":null,"counts":{"cli_command":2,"turned_on":1}})",
       store_of(std::nullopt, {{"cli_command", 2}, {"turned_on", 1}})},
      {R"({"lastSent":"2024-05-01","counts":{}})", store_of("2024-05-01", {})},
      {" {\"counts\":{\"a\":0},\"other\":[1,{}]}\n", store_of(std::nullopt, {{"a", 0}})},
      {R"({"lastSent":"x"})", store_of("x", {})},
      {R"({})", Store{}},
      {R"({"counts":{"a":4294967295}})", store_of(std::nullopt, {{"a", 4294967295u}})},
      // Anything else starts over from the default.
      {R"({"counts":{"a":4294967296}})", std::nullopt},
      {R"({"counts":{"a":-1}})", std::nullopt},
      {R"({"counts":{"a":1.5}})", std::nullopt},
      {R"({"counts":{"a":"1"}})", std::nullopt},
      {R"({"counts":{"a":1,"a":2}})", std::nullopt},
      {R"({"counts":[]})", std::nullopt},
      {R"({"lastSent":5})", std::nullopt},
      {R"({"lastSent":null,"lastSent":null})", std::nullopt},
      {R"([null,{}])", std::nullopt},
      {R"({} x)", std::nullopt},
      {R"({"counts":{"a":1})", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = json::decode_text<Store>(c.text);
    if (c.expected) {
      // On an unexpected failure, the decoder's own message is printed so the failing case can be
      // seen.
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

// Names come out sorted by raw bytes, so 'Z' (0x5A) comes before '_' (0x5F), then 'a' (0x61), then
// the name whose first byte is 0xC3. Whitespace is omitted, and an empty store still writes
// lastSent as null.
TEST(UsageFile, WritesCompactWithNamesInByteOrder) {
  EXPECT_EQ(json::encode(Store{}), R"({"lastSent":null,"counts":{}})");
  EXPECT_EQ(
      json::encode(
          store_of("2024-05-01", {{"\xC3\xA9t\xC3\xA9", 1}, {"a", 2}, {"Z", 3}, {"_", 4}})),
      "{\"lastSent\":\"2024-05-01\",\"counts\":{\"Z\":3,\"_\":4,\"a\":2,\"\xC3\xA9t\xC3\xA9\":1}}");
}

// Each test gets its own support folder and its own store, which reads the
// file there on first use.
class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the config home and the proxy variables go through env_, so the test changes only its
    // own process environment, and no outer proxy setting applies to requests made to the loopback
    // server.
    env_.set("XDG_CONFIG_HOME", dir_.path());
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.set(name, std::nullopt);
  }

  std::string support() const { return dir_ / "app.marrowby.wakelantern"; }
  std::string file() const { return support() + "/usage.json"; }
  // mkdir's result is ignored so the folder may already exist, and a new one gets the private mode
  // the store itself uses.
  void write_file(const std::string& text) const {
    ::mkdir(support().c_str(), 0700);
    std::ofstream(file(), std::ios::binary) << text;
  }

  TempDir dir_;
  wl::test::ScopedEnv env_;
  // Built before SetUp sets XDG_CONFIG_HOME; that works only because the store reads the file on
  // first use rather than on construction.
  SharedStore shared_;
};

// A case with no file, unparseable text or an invalid count starts from the default, which also
// drops the stored lastSent. A valid file's counts are kept and incremented, 4 becoming 5. At
// 4294967295 the counter stays put instead of wrapping to 0.
TEST_F(UsageTest, FirstCountReadsTheFileOrStartsFromTheDefault) {
  struct Case {
    std::optional<std::string> file;
    const char* after;
  };
  const Case cases[] = {
      {std::nullopt, R"({"lastSent":null,"counts":{"hotkey":1}})"},
      {"not json", R"({"lastSent":null,"counts":{"hotkey":1}})"},
      {R"({"lastSent":"2024-01-01","counts":{"a":-1}})",
       R"({"lastSent":null,"counts":{"hotkey":1}})"},
      {R"({"lastSent":"2024-01-01","counts":{"hotkey":4,"x":1}})",
       R"({"lastSent":"2024-01-01","counts":{"hotkey":5,"x":1}})"},
      {R"({"counts":{"hotkey":4294967295}})",
       R"({"lastSent":null,"counts":{"hotkey":4294967295}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("(no file)"));
    TempDir dir;
    // Each case uses a fresh folder and a fresh SharedStore, so every count here is a first use.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    if (c.file) {
      ::mkdir((dir.path() + "/app.marrowby.wakelantern").c_str(), 0700);
      std::ofstream(dir.path() + "/app.marrowby.wakelantern/usage.json") << *c.file;
    }
    SharedStore shared;
    count(shared, true, "hotkey");
    EXPECT_EQ(read(dir.path() + "/app.marrowby.wakelantern/usage.json"), c.after);
  }
}

// The file is overwritten between the two counts with hotkey at 40, but memory already holds 1, so
// the second count writes 2 and discards the outside edit.
TEST_F(UsageTest, MemoryIsTheTruthAfterTheFirstUse) {
  count(shared_, true, "hotkey");
  write_file(R"({"lastSent":"2024-01-01","counts":{"hotkey":40}})");
  count(shared_, true, "hotkey");
  EXPECT_EQ(read(file()), R"({"lastSent":null,"counts":{"hotkey":2}})");
}

// With counting off, no support folder is created, and an existing file is left byte for byte.
TEST_F(UsageTest, DisabledCountingTouchesNothing) {
  count(shared_, false, "hotkey");
  EXPECT_FALSE(exists(support()));

  write_file(R"({"lastSent":null,"counts":{"hotkey":1}})");
  count(shared_, false, "hotkey");
  EXPECT_EQ(read(file()), R"({"lastSent":null,"counts":{"hotkey":1}})");
  // The in-memory store still shows the file's value, 1, unchanged by the disabled count.
  EXPECT_EQ(shared_.lock()->counts.at("hotkey"), 1u);
}

// The plain file blocks the save, but the count stays in memory. Once the file is removed, the
// next save writes both counts of 1.
TEST_F(UsageTest, FailedSaveKeepsTheCountForTheNextSave) {
  // A plain file where the support folder should be.
  std::ofstream(support()) << "in the way";
  count(shared_, true, "hotkey");
  EXPECT_EQ(read(support()), "in the way");
  ::unlink(support().c_str());
  count(shared_, true, "popover_opened");
  EXPECT_EQ(read(file()), R"({"lastSent":null,"counts":{"hotkey":1,"popover_opened":1}})");
}

TEST_F(UsageTest, SupportFolderIsPrivate) {
  count(shared_, true, "hotkey");
  struct stat st {};
  ASSERT_EQ(::stat(support().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Needs root to hand the folder to another user id and open it to everyone. The store then starts
// from the default and leaves that user's file unchanged.
TEST_F(UsageTest, AFolderOfAnotherUserIsNotReadOrWritten) {
  WL_REQUIRE_ROOT("to give the support folder to another user");
  write_file(R"({"lastSent":"2024-01-01","counts":{"hotkey":40}})");
  ASSERT_EQ(::chmod(support().c_str(), 0777), 0);
  ASSERT_EQ(::chown(support().c_str(), 65534, 65534), 0);
  count(shared_, true, "hotkey");
  EXPECT_EQ(*shared_.lock(), store_of(std::nullopt, {{"hotkey", 1}}));
  EXPECT_EQ(read(file()), R"({"lastSent":"2024-01-01","counts":{"hotkey":40}})");
}

class ReportTest : public wl::testing::WithCertificate<UsageTest> {
 protected:
  // The returned Sender owns a copy of the endpoint: the loopback server's origin, the test
  // certificate and a 30-second timeout.
  Sender to(const HttpsServer& server) const {
    insights::Endpoint endpoint{server.origin(), cert_->cert, std::chrono::seconds(30)};
    return [endpoint](std::string_view path, std::string_view body) {
      return insights::post_to(endpoint, path, body);
    };
  }
};

// A lastSent equal to today sends nothing. On a new day, the first pass sends and records the
// date, so the second pass that day finds nothing due.
TEST_F(ReportTest, NothingIsSentTwiceADay) {
  HttpsServer server(*cert_);
  write_file(R"({"lastSent":"2024-05-01","counts":{"hotkey":2}})");
  send_if_due(shared_, "2024-05-01", to(server));
  EXPECT_TRUE(server.received().empty());

  send_if_due(shared_, "2024-05-02", to(server));
  send_if_due(shared_, "2024-05-02", to(server));
  EXPECT_EQ(server.received().size(), 1u);
}

// Even with no counters, a due report is posted with an empty counters object and marks the day as
// sent.
TEST_F(ReportTest, EmptyStoreStillReports) {
  HttpsServer server(*cert_);
  send_if_due(shared_, "2024-05-02", to(server));
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/usage");
  EXPECT_EQ(got[0].user_agent, "Wakelantern/0.3.0");
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].body, R"({"app":"wakelantern","version":"0.3.0","os":"linux","arch":"x86_64",)"
                         R"("edition":"direct","date":"2024-05-02","counters":{}})");
  EXPECT_EQ(read(file()), R"({"lastSent":"2024-05-02","counts":{}})");
}

// The handler counts while the request is in flight, so the store must not stay locked during the
// post or this would stall. The carried amounts are subtracted afterwards. hotkey goes from 3+1−3
// to 1, turned_on and zero reach 0 and disappear, and extended, which was never carried, keeps its
// 1.
TEST_F(ReportTest, AcceptedReportSubtractsOnlyWhatItCarried) {
  write_file(R"({"lastSent":"2024-05-01","counts":{"hotkey":3,"turned_on":1,"zero":0}})");
  // Counted while the report is on its way.
  HttpsServer server(*cert_, [this](const httplib::Request&, httplib::Response&) {
    count(shared_, true, "hotkey");
    count(shared_, true, "extended");
  });
  send_if_due(shared_, "2024-05-02", to(server));
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(
      server.received()[0].body,
      R"({"app":"wakelantern","version":"0.3.0","os":"linux","arch":"x86_64",)"
      R"("edition":"direct","date":"2024-05-02","counters":{"hotkey":3,"turned_on":1,"zero":0}})");
  EXPECT_EQ(read(file()), R"({"lastSent":"2024-05-02","counts":{"extended":1,"hotkey":1}})");
}

// After the handler clears the counts, subtracting the carried 3 does not bring hotkey back or
// push it below zero. Only lastSent changes.
TEST_F(ReportTest, CountersClearedInFlightStayEmpty) {
  write_file(R"({"lastSent":null,"counts":{"hotkey":3}})");
  HttpsServer server(*cert_, [this](const httplib::Request&, httplib::Response&) {
    StoreGuard guard = shared_.lock();
    guard->counts.clear();
    save(*guard);
  });
  send_if_due(shared_, "2024-05-02", to(server));
  EXPECT_EQ(read(file()), R"({"lastSent":"2024-05-02","counts":{}})");
}

// A 500 reply leaves both the file and memory exactly as before, so lastSent stays on the previous
// day. A second pass on the same day is still due and sends again.
TEST_F(ReportTest, FailedReportChangesNothing) {
  const std::string before = R"({"lastSent":"2024-05-01","counts":{"hotkey":3}})";
  write_file(before);
  HttpsServer refusing(*cert_,
                       [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  send_if_due(shared_, "2024-05-02", to(refusing));
  EXPECT_EQ(refusing.received().size(), 1u);
  EXPECT_EQ(read(file()), before);
  EXPECT_EQ(*shared_.lock(), store_of("2024-05-01", {{"hotkey", 3}}));

  // The next pass tries again.
  HttpsServer accepting(*cert_);
  send_if_due(shared_, "2024-05-02", to(accepting));
  EXPECT_EQ(accepting.received().size(), 1u);
  EXPECT_EQ(read(file()), R"({"lastSent":"2024-05-02","counts":{}})");
}

// POSIX TZ offsets count hours west, so "-14" is fourteen hours east. 10:30 UTC becomes 00:30 on
// the 11th there, and 22:30 on the 9th at twelve hours west. Returning to UTC0 at the end shows no
// zone is cached between calls.
TEST(UsageDate, FollowsTheTimeZoneAtEachCall) {
  const std::optional<std::string> saved =
      getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
  // 2024-03-10 10:30 UTC.
  const std::time_t instant = 1710066600;
  struct Case {
    const char* zone;
    const char* date;
  };
  const Case cases[] = {
      {"UTC0", "2024-03-10"},
      {"<+14>-14", "2024-03-11"},  // fourteen hours east
      {"<-12>12", "2024-03-09"},   // twelve hours west
      {"UTC0", "2024-03-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone, 1);
    EXPECT_EQ(local_date(instant), c.date);
  }
  // Restores the caller's TZ and reloads it, so later tests see their original zone.
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(UsageThread, FirstPassRunsAtOnce) {
  // The thread outlives the test: it shares what it touches.
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    bool asked = false;
  };
  // Held by shared_ptr so the callback can still safely touch the flag after this test returns.
  auto seen = std::make_shared<Seen>();
  start([seen] {
    std::lock_guard lock(seen->m);
    seen->asked = true;
    seen->cv.notify_all();
    return false;
  });
  std::unique_lock lock(seen->m);
  // The predicate covers a notification that arrives before the wait begins, and spurious wakeups.
  // The 30-second limit keeps a missing first pass from hanging the suite.
  EXPECT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen->asked; }));
}

}  // namespace
}  // namespace wl::usage
