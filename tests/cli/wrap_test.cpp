/*
 * Table-driven checks that turn how a wrapped program ended into the reported outcome, the exit
 * code and the closing line, and that turn a failed exec into a 127 or 126 exit with its message.
 * finish_of maps an Ended to a Finish, and final_line builds the line from that Finish's outcome
 * with the program name and elapsed text, so each row checks the whole chain.
 */
#include "cli/wrap.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <optional>
#include <string>

namespace wl::cli::wrap {
namespace {

using ipc::Outcome;
using output::Tone;

// Exits keep their own code; a signal gives 128 plus its number, so SIGINT (2) gives 130, SIGTERM
// (15) gives 143 and signal 16 gives 144; a lost wait becomes exit 1.
TEST(Wrap, HowTheProgramEndedGivesTheOutcomeTheCodeAndTheLastLine) {
  struct Case {
    Ended ended;
    Outcome outcome;
    int code;
    Line line;
  };
  const Case cases[] = {
      {{Ended::How::Exited, 0},
       {Outcome::Exited{0}},
       0,
       {Tone::Success, "\"make\" finished after 5s"}},
      {{Ended::How::Exited, 3},
       {Outcome::Exited{3}},
       3,
       {Tone::Failure, "\"make\" exited with code 3 after 5s"}},
      // The program's own 126 and 127 are its codes, not ours.
      {{Ended::How::Exited, 126},
       {Outcome::Exited{126}},
       126,
       {Tone::Failure, "\"make\" exited with code 126 after 5s"}},
      {{Ended::How::Exited, 255},
       {Outcome::Exited{255}},
       255,
       {Tone::Failure, "\"make\" exited with code 255 after 5s"}},
      {{Ended::How::Signaled, SIGINT},
       {Outcome::Interrupted{}},
       130,
       {Tone::Notice, "\"make\" stopped (Ctrl+C) after 5s"}},
      {{Ended::How::Signaled, SIGTERM},
       {Outcome::Signaled{"SIGTERM"}},
       143,
       {Tone::Failure, "\"make\" stopped by SIGTERM after 5s"}},
      {{Ended::How::Signaled, SIGKILL},
       {Outcome::Signaled{"SIGKILL"}},
       137,
       {Tone::Failure, "\"make\" stopped by SIGKILL after 5s"}},
      // Signals without a conventional name go by their number.
      {{Ended::How::Signaled, 16},
       {Outcome::Signaled{"signal 16"}},
       144,
       {Tone::Failure, "\"make\" stopped by signal 16 after 5s"}},
      {{Ended::How::Signaled, SIGRTMIN},
       {Outcome::Signaled{"signal " + std::to_string(SIGRTMIN)}},
       128 + SIGRTMIN,
       {Tone::Failure, "\"make\" stopped by signal " + std::to_string(SIGRTMIN) + " after 5s"}},
      // A wait that failed is reported as a failure of ours.
      {{Ended::How::Lost, ECHILD},
       {Outcome::Exited{1}},
       1,
       {Tone::Failure, "\"make\" exited with code 1 after 5s"}},
  };
  for (const auto& c : cases) {
    // Every row's expected line differs, so the trace names the failing row.
    SCOPED_TRACE(c.line.text);
    const Finish finish = finish_of(c.ended);
    EXPECT_EQ(finish.outcome, c.outcome);
    EXPECT_EQ(finish.code, c.code);
    // The line comes from the outcome alone, so the lost wait reads exactly like a plain exit with
    // code 1.
    EXPECT_EQ(final_line(finish.outcome, "make", "5s"), c.line);
  }
}

TEST(Wrap, AProgramThatNeverRanGives127Or126) {
  struct Case {
    std::optional<int> exec_error;
    NotRun expected;
  };
  // No exec error means the program was not found and gives 127; every reported exec error gives
  // 126, with EACCES and EPERM phrased alike and the rest carrying the system's error text.
  const Case cases[] = {
      {std::nullopt, {127, "command not found: tool"}},
      {EACCES, {126, "permission denied: tool"}},
      {EPERM, {126, "permission denied: tool"}},
      {ENOEXEC, {126, "could not run tool: Exec format error"}},
      {ENOENT, {126, "could not run tool: No such file or directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.message);
    EXPECT_EQ(not_run(c.exec_error, "tool"), c.expected);
  }
}

}  // namespace
}  // namespace wl::cli::wrap
