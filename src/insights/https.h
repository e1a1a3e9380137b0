#pragma once

// The HTTPS client under every request to the maker's hosts (usage service,
// update host): one libcurl handle per request, HTTPS only, redirects
// included, certificates checked against the system store, our User-Agent.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace wl::insights {

// One request, set up with the options every request of ours shares. Set
// the request's own options on handle(), then perform() it. Not shared
// between threads.
class HttpsRequest {
 public:
  // `ca_file`: a PEM file holding the only certificates to trust; empty for
  // the system's store. The error is the client's text.
  static Result<HttpsRequest> create(const std::string& url, const std::string& ca_file);

  CURL* handle() const { return state_->easy.get(); }

  // Runs the request. The status of the final answer, or the transport
  // error's text.
  Result<long> perform();
  // What the last perform() ended with.
  CURLcode code() const { return state_->code; }

 private:
  struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  // Heap-held: curl keeps the address of the error buffer.
  struct State {
    std::unique_ptr<CURL, EasyDeleter> easy;
    char error[CURL_ERROR_SIZE] = {};
    CURLcode code = CURLE_OK;
  };
  explicit HttpsRequest(std::unique_ptr<State> state) : state_(std::move(state)) {}

  std::unique_ptr<State> state_;
};

// "the server answered 404 Not Found".
std::string unsuccessful(long status);

// What a GET may cost before it is given up.
struct Fetch {
  std::string url;
  std::string ca_file;  // as for HttpsRequest::create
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
// Blocks the calling thread.
Result<std::string> fetch(const Fetch& fetch);

}  // namespace wl::insights
