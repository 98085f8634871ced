/*
 * Serves the embedded front end. lookup_asset normalises a request path and tries candidate table
 * paths in order. It brotli-unpacks the first entry that exists and labels it with a MIME type
 * from its extension. Entries are found by linear search and unpacked on every request, with
 * nothing cached.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <memory>

#include "core/text.h"

namespace orvane {
namespace {

// Matches the stored path exactly and case-sensitively; when paths repeat, the first entry wins.
const EmbeddedAsset* find_entry(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const EmbeddedAsset& entry) { return entry.path == path; });
  return it == table.end() ? nullptr : &*it;
}

// Streams the whole input through a fresh decoder into a 64 KiB buffer and appends each filled
// part. Any result other than success or needing more output, such as corrupt or truncated data,
// gives nothing.
std::optional<std::string> unpack(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  std::array<uint8_t, 64 * 1024> buffer;
  for (;;) {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

// The text after the last dot of the last segment: "/x/app.min.js" gives "js", while "/a.b/c" and
// "/c" give "".
std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, mime;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
  };
  // Lowered so that "INDEX.HTML" matches "html"; an unknown or missing extension falls through to
  // octet-stream.
  std::string extension(extension_of(path));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Type& type : kTypes) {
    if (type.extension == extension) return std::string(type.mime);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> lookup_asset(std::span<const EmbeddedAsset> table,
                                        std::string_view request_path) {
  std::string_view raw = request_path;
  // One trailing slash is dropped before decoding: "/docs/" becomes "/docs", so the candidates can
  // find "/docs.html" or "/docs/index.html".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = to_valid_utf8(percent_decode(raw));
  // A path without its leading slash gets one to match the table's keys; "" and "/" both end as
  // "/index.html".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path == "/") path = "/index.html";

  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    const EmbeddedAsset* entry = find_entry(table, candidate);
    if (entry == nullptr) continue;
    std::optional<std::string> body = unpack(entry->compressed);
    // An entry that exists but fails to unpack ends the search; it does not fall through to the
    // next candidate.
    if (!body) return std::nullopt;
    return ServedAsset{candidate, std::move(*body), mime_type_for(candidate)};
  }
  return std::nullopt;
}

}  // namespace orvane
