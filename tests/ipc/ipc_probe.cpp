// Runs one side of the control channel in its own process, for tests that
// need another process or another user:
//   ipc_probe serve   write a token, bind ctl.sock and serve with the stand-in
//                     application; prints "ready", then one line per call
//                     that reaches the application; runs until killed.
//   ipc_probe send    sends a status request and prints the reply as JSON,
//                     or "error: {text}" and exits 1.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ipc/client.h"
#include "ipc/server.h"
#include "ipc/test_hooks.h"
#include "paths/paths.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int serve() {
  // Binding first, so that an instance refused here leaves the running
  // one's token alone (the application's single-instance guard sees to
  // that before either step).
  auto listener = wl::ipc::bind();
  if (!listener) {
    std::fprintf(stderr, "bind: %s\n", listener.error().text.c_str());
    return 1;
  }
  auto token = wl::paths::write_token();
  if (!token) {
    std::fprintf(stderr, "token: %s\n", token.error().text.c_str());
    return 1;
  }
  auto hooks = std::make_shared<wl::ipc::test::TestHooks>();
  hooks->report = say;
  auto served = wl::ipc::serve(std::move(*listener), hooks, *token);
  if (!served) {
    std::fprintf(stderr, "serve: %s\n", served.error().text.c_str());
    return 1;
  }
  say("ready");
  for (;;) ::pause();
}

int send() {
  auto reply = wl::ipc::send(wl::ipc::Request{wl::ipc::Request::Status{}});
  if (!reply) {
    say("error: " + reply.error().text);
    return 1;
  }
  say(wl::ipc::response_to_json(*reply));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve();
  if (argc == 2 && std::strcmp(argv[1], "send") == 0) return send();
  std::fprintf(stderr, "usage: ipc_probe serve|send\n");
  return 2;
}
