/*
 * Checks that lookup_asset picks a table entry for a request path by a fixed fallback order,
 * unpacks its Brotli body and names its MIME type, and that mime_type_for goes by the extension.
 * AssetTable compresses content and builds the table, and the AssetLookup fixture fills it in
 * SetUp so each test sees the same six entries. The helper served reduces a lookup to the chosen
 * entry's path, or "(none)" when nothing comes back. The corrupt-entry test uses its own raw
 * one-entry table outside the fixture.
 */
#include "platform/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace orvane {
namespace {

// A small asset table compressed the way the build does it.
class AssetTable {
 public:
  // Sizes the buffer to Brotli's worst-case bound plus slack, compresses at quality 5 into it,
  // then shrinks the buffer to the length the encoder reports.
  void add(std::string_view path, std::string_view content) {
    // std::list keeps every stored string at a fixed address as more are added, so the views held
    // in entries_ stay valid across later add calls.
    std::string& stored = blobs_.emplace_back(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    // The encoder reads size as the buffer's capacity and writes back the compressed length
    // through the same variable.
    size_t size = stored.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const uint8_t*>(content.data()), &size,
                          reinterpret_cast<uint8_t*>(stored.data()));
    stored.resize(size);
    paths_.emplace_back(path);
    // The entry views the path and blob kept in the lists rather than owning them, so the table
    // must outlive any lookup made on its entries.
    entries_.push_back({paths_.back(), {reinterpret_cast<const unsigned char*>(stored.data()), size}});
  }
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::list<std::string> blobs_, paths_;
  std::vector<EmbeddedAsset> entries_;
};

class AssetLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.add("/index.html", "<!doctype html><div id=app></div>");
    table_.add("/favicon.ico", "ICON");
    table_.add("/assets/index-abc.js", std::string(200000, 'x'));  // several output blocks
    table_.add("/about.html", "ABOUT");
    table_.add("/docs/index.html", "DOCS");
    table_.add("/ü space.txt", "UNICODE");
  }
  // Returns the matched entry's path rather than its body, so each case can name which fallback
  // step was taken.
  std::string served(std::string_view request) {
    auto asset = lookup_asset(table_.entries(), request);
    return asset ? asset->path : "(none)";
  }
  AssetTable table_;
};

TEST_F(AssetLookup, FollowsTheFallbackOrder) {
  struct Case {
    const char* request;
    const char* entry;
  };
  // The cases show the order: exact path, then one trailing slash dropped, then ".html" added,
  // then "/index.html" added, and any other path, including an empty one, falls back to
  // /index.html. Matching is case-sensitive, so a differently cased name also falls back.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/favicon.ico", "/favicon.ico"},
      {"/favicon.ico/", "/favicon.ico"},            // one trailing slash dropped
      {"/about", "/about.html"},                    // + ".html"
      {"/docs", "/docs/index.html"},                // + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/storage/sync", "/index.html"},             // a front-end route
      {"/assets/missing.js", "/index.html"},
      {"/%C3%BC%20space.txt", "/ü space.txt"},      // percent-decoded
      {"/FAVICON.ICO", "/index.html"},              // case-sensitive
  };
  for (const Case& c : cases) EXPECT_EQ(served(c.request), c.entry) << c.request;
}

TEST_F(AssetLookup, UnpacksContentAndNamesItsType) {
  // A front-end route is answered with the index page's decoded body typed text/html. The
  // 200000-byte script checks decoding across several Brotli output blocks.
  auto page = lookup_asset(table_.entries(), "/storage/sync");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<!doctype html><div id=app></div>");
  EXPECT_EQ(page->mime_type, "text/html");
  auto script = lookup_asset(table_.entries(), "/assets/index-abc.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, std::string(200000, 'x'));
  EXPECT_EQ(script->mime_type, "text/javascript");
}

TEST(AssetMime, ByExtension) {
  EXPECT_EQ(mime_type_for("/a/b.css"), "text/css");
  // The extension's case is ignored here, unlike the path's case in lookup, and a dot in a folder
  // name does not count as an extension.
  EXPECT_EQ(mime_type_for("/x.WOFF2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/x.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/dir.v2/file"), "application/octet-stream");
}

TEST(AssetLookupErrors, CorruptEntryIsNotServed) {
  // The decoder rejects these bytes, so even the fallback entry yields no asset.
  static const unsigned char kGarbage[] = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset table[] = {{"/index.html", kGarbage}};
  EXPECT_FALSE(lookup_asset(table, "/"));
}

}  // namespace
}  // namespace orvane
