/*
 * Serves the popover page's files from a table of brotli streams, decoding each on demand. respond
 * maps a request path to a key with key_for_path, fetches it with get, and falls back to
 * index.html when the key is missing or fails to decode. The content type comes from the key's
 * suffix. brotli_decode drives the streaming decoder into a string that grows as the output needs
 * it.
 */
#include "appctx/page_assets.h"

#include <brotli/decode.h>

#include <memory>

namespace wl::appctx {

namespace {

constexpr std::string_view kIndex = "/index.html";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The decoder state is destroyed on every return path of brotli_decode.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

PageAssets::PageAssets() : files_(page_files()) {}

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = data;
  std::size_t available_in = size;
  for (;;) {
    // Decode straight into the string's free room, growing it as needed.
    std::size_t used = out.size();
    // The first round gives 64 KiB of room, and later rounds double the string: 65536 bytes used
    // grows it to 131072.
    out.resize(used + (used < 65536 ? 65536 : used));
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    std::size_t available_out = out.size() - used;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    // Drops the unfilled room, so size() is always the number of bytes decoded so far.
    out.resize(out.size() - available_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // bytes after the stream's end
        return out;
      // Loops with more room; the decoder keeps its place in state.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      // All input is given at once, so a request for more means the stream is cut short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

std::optional<std::string> PageAssets::get(std::string_view key) const {
  for (const auto& f : files_)
    if (f.key == key) return brotli_decode(f.data, f.size);
  return std::nullopt;
}

std::string key_for_path(std::string_view path) {
  // "/a/b?x#y" becomes "/a/b"; "", "/" and "/?x" all map to "/index.html". Only one leading slash
  // is removed, so "//x" stays "//x".
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::string(kIndex);
  std::string key = "/";
  key += path;
  return key;
}

std::optional<PageResponse> PageAssets::respond(std::string_view path) const {
  std::string key = key_for_path(path);
  if (auto body = get(key)) return PageResponse{std::move(*body), content_type_for(key)};
  // A broken or missing index.html is not decoded a second time.
  if (key == kIndex) return std::nullopt;
  // A missing "/app.js" therefore gets index.html served as text/html.
  if (auto index = get(kIndex)) return PageResponse{std::move(*index), content_type_for(kIndex)};
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  // Suffixes are case-sensitive: ".HTML" gets application/octet-stream.
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace wl::appctx
