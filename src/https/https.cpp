#include "https/https.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <utility>

#include "common/identity.h"
#include "common/text.h"

namespace wl::https {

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

// One request, set up with the options every request of ours shares. Set
// the request's own options on handle(), then perform() it. Not shared
// between threads.
class Request {
 public:
  // The error is the client's text.
  static Result<Request> create(const std::string& url, const std::string& ca_file);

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
  explicit Request(std::unique_ptr<State> state) : state_(std::move(state)) {}

  std::unique_ptr<State> state_;
};

Result<Request> Request::create(const std::string& url, const std::string& ca_file) {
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
  return Request(std::move(state));
}

Result<long> Request::perform() {
  state_->error[0] = '\0';
  const CURLcode rc = state_->code = curl_easy_perform(handle());
  if (rc != CURLE_OK)
    return fail(state_->error[0] ? std::string(state_->error) : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

std::string unsuccessful(long status) {
  return format("the server answered {} {}", status, reason_phrase(status));
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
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
  auto request = Request::create(fetch.url, fetch.ca_file);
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

namespace {

struct HeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Headers = std::unique_ptr<curl_slist, HeadersDeleter>;

// The answer's body means nothing to the caller; without a sink curl would
// print it.
size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

Result<void> post(const Post& post) {
  auto request = Request::create(post.url, post.ca_file);
  if (!request) return fail(std::move(request).error());

  // curl would otherwise hold larger bodies back for a second, waiting for
  // "100 Continue".
  Headers headers;
  for (const char* line : {"Content-Type: application/json", "Expect:"}) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) return fail("could not create an HTTP client");
    if (!headers) headers.reset(grown);  // later appends keep the same head
  }

  CURL* h = request->handle();
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode step) {
    if (rc == CURLE_OK) rc = step;
  };
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(post.timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_POST, 1L));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, post.body_json.data()));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(post.body_json.size())));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard));
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));

  auto status = request->perform();
  if (!status) return fail(std::move(status).error());
  if (*status >= 200 && *status <= 299) return ok();
  return fail(unsuccessful(*status));
}

}  // namespace wl::https
