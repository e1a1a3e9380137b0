#include "insights/https.h"

#include <sys/socket.h>

#include <mutex>

#include "common/identity.h"
#include "common/text.h"
#include "insights/insights.h"

namespace wl::insights {

namespace {

// curl_global_init is not safe to race with itself or with the TLS library's
// own set-up, so the first request of the process runs it for everyone.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

constexpr long kMaxRedirects = 5;

// curl leaves its sockets open across exec: a program we start while a
// request is under way (the restart after an update) would hold the
// connection open, and the server waiting on it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

Result<HttpsRequest> HttpsRequest::create(const std::string& url, const std::string& ca_file) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  auto state = std::make_unique<State>();
  state->easy.reset(curl_easy_init());
  if (!state->easy) return fail("could not create an HTTP client");

  const std::string agent = format("{}/{}", identity::kName, identity::kVersion);
  CURL* h = state->easy.get();
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode step) {
    if (rc == CURLE_OK) rc = step;
  };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->error));
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  // Our hosts speak HTTPS only; nothing else may be reached through a
  // misconfigured address or a redirect.
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
  set(curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket));
  // Worker threads must not receive SIGALRM from name resolution time-outs.
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()));
  if (!ca_file.empty()) {
    set(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()));
    set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  }
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return HttpsRequest(std::move(state));
}

Result<long> HttpsRequest::perform() {
  state_->error[0] = '\0';
  const CURLcode rc = state_->code = curl_easy_perform(handle());
  if (rc != CURLE_OK)
    return fail(state_->error[0] ? std::string(state_->error) : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string unsuccessful(long status) {
  return format("the server answered {} {}", status, reason_phrase(status));
}

namespace {

struct Sink {
  const Fetch& fetch;
  CURL* handle;
  std::string body;
  bool too_large = false;
  bool failed = false;  // the chunk callback threw
};

size_t keep(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (n > sink->fetch.max_bytes - sink->body.size()) {
    sink->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // No exception may unwind through curl.
  try {
    sink->body.append(data, n);
    if (sink->fetch.on_chunk) {
      curl_off_t length = -1;
      std::optional<std::uint64_t> total;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
              CURLE_OK &&
          length >= 0)
        total = static_cast<std::uint64_t>(length);
      sink->fetch.on_chunk(n, total);
    }
  } catch (...) {
    sink->failed = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

Result<std::string> fetch(const Fetch& fetch) {
  auto request = HttpsRequest::create(fetch.url, fetch.ca_file);
  if (!request) return fail(std::move(request).error());
  CURL* h = request->handle();
  Sink sink{fetch, h, {}};
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode step) {
    if (rc == CURLE_OK) rc = step;
  };
  set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                       static_cast<long>(fetch.connect_timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, fetch.stall_bytes));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(fetch.stall_time.count())));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(fetch.total_timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(fetch.max_bytes)));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));

  auto status = request->perform();
  const std::string too_large = format("{} is larger than {} bytes", fetch.url, fetch.max_bytes);
  if (!status) {
    if (sink.too_large || request->code() == CURLE_FILESIZE_EXCEEDED) return fail(too_large);
    if (sink.failed) return fail("the download was abandoned");
    return fail(std::move(status).error());
  }
  if (*status < 200 || *status > 299) return fail(unsuccessful(*status));
  return std::move(sink.body);
}

}  // namespace wl::insights
