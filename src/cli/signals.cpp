#include "cli/signals.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace wl::cli::wrap::signals {

namespace {

// The handler's end. It outlives every inbox, since a caught signal stays
// caught: a handler that runs once the reader is closed gets EPIPE from a
// send with MSG_NOSIGNAL, where a write to a pipe would raise SIGPIPE and end
// the runner before it could report its program.
int g_writer = -1;

void on_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full socket already holds enough to wake the reader.
  (void)::send(g_writer, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  errno = saved;
}

struct Previous {
  int signal;
  struct sigaction action;
};

void restore(const std::vector<Previous>& previous) {
  for (const auto& p : previous) sigaction(p.signal, &p.action, nullptr);
}

}  // namespace

std::optional<Inbox> Inbox::open() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
    return std::nullopt;
  Fd reader(fds[0]);
  const int old_writer = std::exchange(g_writer, fds[1]);

  std::vector<Previous> previous;
  std::vector<int> caught;
  for (int sig : kCaught) {
    struct sigaction old {};
    bool ok = sigaction(sig, nullptr, &old) == 0;
    if (ok && sig != SIGCHLD && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART | (sig == SIGCHLD ? SA_NOCLDSTOP : 0);
    ok = ok && sigaction(sig, &act, nullptr) == 0;
    if (!ok) {
      restore(previous);
      g_writer = old_writer;
      ::close(fds[1]);
      return std::nullopt;
    }
    previous.push_back({sig, old});
    if (sig != SIGCHLD) caught.push_back(sig);
  }
  if (old_writer >= 0) ::close(old_writer);
  return Inbox(std::move(reader), std::move(caught));
}

std::vector<int> Inbox::take() {
  std::vector<int> arrived;
  unsigned char bytes[64];
  for (;;) {
    const ssize_t n = ::recv(reader_.get(), bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return arrived;
    arrived.insert(arrived.end(), bytes, bytes + n);
  }
}

std::vector<int> Inbox::peek() const {
  int queued = 0;
  if (::ioctl(reader_.get(), FIONREAD, &queued) != 0 || queued <= 0) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(queued));
  ssize_t n;
  do {
    n = ::recv(reader_.get(), bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  return std::vector<int>(bytes.begin(), bytes.begin() + n);
}

}  // namespace wl::cli::wrap::signals
