#pragma once
// The front end, embedded in the binary at build time as brotli-compressed files and unpacked
// when served.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

struct EmbeddedAsset {
  std::string_view path;  // always begins with "/"
  std::span<const unsigned char> compressed;
};

struct ServedAsset {
  std::string path;  // the table entry that answered
  std::string body;  // unpacked
  std::string mime_type;
};

// Produced by the build (see cmake/embed_assets.cpp).
std::span<const EmbeddedAsset> embedded_assets();
std::span<const unsigned char> embedded_icon_png();

// Finds the file for a request path the way a history-routed single-page app needs it: one
// trailing "/" dropped and the path percent-decoded; then the path itself, the path + ".html",
// the path + "/index.html", and finally "/index.html". Empty when even the entry page is missing
// or an entry fails to unpack.
std::optional<ServedAsset> lookup_asset(std::span<const EmbeddedAsset> table,
                                        std::string_view request_path);

std::string mime_type_for(std::string_view path);

}  // namespace orvane
