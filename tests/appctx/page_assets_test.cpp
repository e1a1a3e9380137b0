// The page files: lookup, what a request is answered with, and the table the
// build packed.

#include "appctx/page_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file.h"
#include "json/value.h"

namespace wl::appctx {
namespace {

// Quality 5, a 22-bit window and generic mode. The buffer starts at the largest possible output
// and is cut to the size the encoder reports.
std::string compress(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The entry points into the string's bytes, so the string must outlive every use of the entry.
PageFile entry(std::string_view key, const std::string& stream) {
  return {key, reinterpret_cast<const unsigned char*>(stream.data()), stream.size()};
}

const std::string kIndex = "<!doctype html><title>t</title>";
const std::string kScript = "console.log('page');";

// Members are built in declaration order, so script exists before truncated and trailing are made
// from it. files borrows from all five strings, so a Table is used where it is built.
struct Table {
  std::string index = compress(kIndex);
  std::string script = compress(kScript);
  // Dropping the last two bytes leaves a stream that ends before it is complete.
  std::string truncated = script.substr(0, script.size() - 2);
  // One byte past the end of a valid stream, which get must also refuse.
  std::string trailing = script + "x";
  std::string garbage = "not brotli at all";
  std::vector<PageFile> files{
      entry("/index.html", index),           entry("/assets/app.js", script),
      entry("/assets/cut.js", truncated),    entry("/assets/tail.js", trailing),
      entry("/assets/garbage.css", garbage),
  };
};

// get takes a key exactly as stored. It returns the decompressed body, or nothing when the key is
// absent or its bytes do not decode completely.
TEST(PageAssets, GetDecodesExactKeysOnly) {
  Table t;
  PageAssets assets(t.files);
  struct Case {
    const char* key;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"/index.html", kIndex},
      {"/assets/app.js", kScript},
      {"index.html", std::nullopt},        // keys begin with "/"
      {"/Index.html", std::nullopt},       // letter case counts
      {"/assets/app.js?x", std::nullopt},  // a key, not a request
      {"/assets/cut.js", std::nullopt},    // stream ends early
      {"/assets/tail.js", std::nullopt},   // bytes after the stream
      {"/assets/garbage.css", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(assets.get(c.key), c.body);
  }
}

// respond drops any query or fragment and accepts a path with or without the leading slash, with
// the empty path meaning the index. Any path that is not a key, or whose file does not decode, is
// answered with the index as HTML. The content type follows the file name's extension.
TEST(PageAssets, RequestsAreAnsweredWithTheFileOrIndex) {
  Table t;
  PageAssets assets(t.files);
  struct Case {
    const char* path;
    const std::string* body;
    const char* type;
  };
  const Case cases[] = {
      {"", &kIndex, "text/html"},
      {"/", &kIndex, "text/html"},
      {"/index.html", &kIndex, "text/html"},
      {"/?first=1", &kIndex, "text/html"},
      {"/assets/app.js", &kScript, "text/javascript"},
      {"assets/app.js", &kScript, "text/javascript"},
      {"/assets/app.js?v=2", &kScript, "text/javascript"},
      {"/assets/app.js#top", &kScript, "text/javascript"},
      {"/assets/app.js?a#b", &kScript, "text/javascript"},
      {"/ASSETS/APP.JS", &kIndex, "text/html"},
      {"/settings", &kIndex, "text/html"},
      {"/assets/", &kIndex, "text/html"},
      {"/assets/cut.js", &kIndex, "text/html"},
      {"/assets/garbage.css", &kIndex, "text/html"},
      {"/../index.html", &kIndex, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = assets.respond(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, *c.body);
    EXPECT_EQ(r->content_type, c.type);
  }
}

// The fallback needs the index itself to decode. When it cannot, paths that are not keys get no
// answer, but intact files are still served.
TEST(PageAssets, WithoutAnIntactIndexThereIsNothingToServe) {
  std::string broken = "broken";
  std::string script = compress(kScript);
  const PageFile files[] = {entry("/index.html", broken), entry("/app.js", script)};
  PageAssets assets(files);
  EXPECT_FALSE(assets.respond("/"));
  EXPECT_FALSE(assets.respond("/missing"));
  ASSERT_TRUE(assets.respond("/app.js"));
  EXPECT_EQ(assets.respond("/app.js")->body, kScript);
}

// The page's file names, as the page's build and the packing read them.
std::vector<std::string> page_file_names() {
  // Any failure to read or parse the list leaves it empty, which the size check below then
  // reports.
  std::vector<std::string> names;
  auto listed = fs::read_plain_file(WL_PAGE_NAMES_FILE);
  if (!listed) return names;
  auto parsed = json::parse(*listed);
  if (!parsed) return names;
  // Only members of a JSON object that are strings are taken, in the order the object holds them,
  // and that order is matched by index against the packed table.
  if (const json::Value::Object* members = parsed->as_object())
    for (const json::Member& m : *members)
      if (const std::string* name = m.value.as_string()) names.push_back(*name);
  return names;
}

TEST(PageAssets, TheBuiltTableHoldsThePageBuildByteForByte) {
  const std::vector<std::string> names = page_file_names();
  auto files = page_files();
  ASSERT_EQ(files.size(), 3u);
  ASSERT_EQ(names.size(), files.size());
  // Built with no file list, the assets are expected to find every key of the built table, as the
  // checks below require.
  PageAssets assets;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(files[i].key, "/" + names[i]);
    // The stream header's window bits: 1, then 5 for 17 + 5 = 22.
    ASSERT_GT(files[i].size, 0u);
    // The same 22-bit window that compress uses in this file.
    EXPECT_EQ(files[i].data[0] & 0x0f, 0x0b);
    auto body = assets.get(files[i].key);
    ASSERT_TRUE(body);
    // The decoded body must equal the file read from the page's build directory, byte for byte.
    EXPECT_EQ(body, fs::read_plain_file(std::string(WL_PAGE_ROOT) + "/" + names[i]));
  }
}

}  // namespace
}  // namespace wl::appctx
