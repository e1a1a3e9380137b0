#pragma once

// The popover's page files, built into the program compressed (one brotli
// stream per file) and decompressed anew for every request. Nothing here
// touches GTK or WebKit; the window shell asks `respond` for what to serve.
//
// Thread-safety: the table is constant and every call decodes into its own
// buffer, so any thread may call anything here at any time.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wl::appctx {

// One file of the table: its path from the page's root ("/index.html") and
// its bytes as one brotli stream.
struct PageFile {
  std::string_view key;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// The table built from the page's build output (generated at build time).
std::span<const PageFile> page_files();

// What the shell answers for one request under the page's origin.
struct PageResponse {
  std::string body;
  std::string_view content_type;
};

class PageAssets {
 public:
  // Over the built-in table.
  PageAssets();
  // Over another table (tests); `files` must outlive the provider.
  explicit PageAssets(std::span<const PageFile> files) : files_(files) {}

  // The decompressed file at exactly `key`, or none when no entry has that
  // key or its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;

  // The answer to a request for `path` (what follows the origin, "/a/b?x#y"
  // or empty): query and fragment are ignored, the root and every path that
  // names no file (or no intact file) get index.html. None only when
  // index.html itself is missing or broken.
  std::optional<PageResponse> respond(std::string_view path) const;

  std::span<const PageFile> files() const { return files_; }

 private:
  std::span<const PageFile> files_;
};

// The content type served for a key: "text/html", "text/javascript",
// "text/css", or "application/octet-stream" for anything else.
std::string_view content_type_for(std::string_view key);

// The key a request path names: "/" + the path without its leading "/",
// query and fragment; "/index.html" for the root.
std::string key_for_path(std::string_view path);

// The whole brotli stream decoded, or none when it is broken, truncated or
// followed by anything.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

}  // namespace wl::appctx
