#pragma once

// The HTTPS client under every request to the maker's hosts (the usage
// service, the update host): one libcurl handle per request, HTTPS only,
// redirects included, certificates checked against the system store (or the
// one file given), our User-Agent. Every call blocks the calling thread and
// holds no lock of ours; safe from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace wl::https {

// "the server answered 404 Not Found".
std::string unsuccessful(long status);

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// What a GET may cost before it is given up.
struct Fetch {
  std::string url;
  // A PEM file holding the only certificates to trust; empty for the
  // system's store.
  std::string ca_file;
  // A larger answer fails ("... is larger than N bytes") before more of it is
  // kept; one that announces a larger size fails before its body is read.
  std::size_t max_bytes = 0;
  std::chrono::seconds connect_timeout{20};
  // A transfer slower than `stall_bytes` a second for `stall_time` is given
  // up: a server that stops sending cannot hold the caller for long.
  long stall_bytes = 1024;
  std::chrono::seconds stall_time{60};
  std::chrono::seconds total_timeout{3600};
  // Called for every chunk received: its size and the size the answer
  // announced (none when it announced none). On the requesting thread.
  std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk;
};

// The body of a successful (2xx) answer to a GET, or a one-line error.
Result<std::string> fetch(const Fetch& fetch);

// One POST of a JSON body, whose answer means nothing to the caller.
struct Post {
  std::string url;
  std::string ca_file;  // as for Fetch
  std::string body_json;
  // The whole exchange, connecting included.
  std::chrono::milliseconds timeout{15000};
};

// Succeeds on any 2xx status; fails with unsuccessful() for other statuses,
// or with the client's own text for transport failures. Never retries.
Result<void> post(const Post& post);

}  // namespace wl::https
