/*
 * Wraps libcurl's URL API to resolve Location values, compare origins and rewrite a request for
 * its next hop. Each function parses its inputs into fresh CURLU handles owned by UrlHandle, so
 * nothing is shared between calls, and a parse failure gives an empty result or false rather than
 * an exception.
 */
#include "platform/plugins/http/redirect.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace orvane::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Parses an absolute URL of any scheme.
UrlHandle parse(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return nullptr;
  const std::string copy(text);
  // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl does not transfer, such as data:, parse as well.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK) return std::nullopt;
  // libcurl allocates the returned string; it is copied out and released with curl_free.
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool is_body_header(std::string_view name) {
  static constexpr std::array kNames = {"content-encoding", "content-language", "content-location",
                                        "content-type", "content-length"};
  const std::string lowered = lower(std::string(name));
  return std::ranges::find(kNames, lowered) != kNames.end();
}

}  // namespace

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  UrlHandle url = parse(base);
  if (!url) return std::nullopt;
  // Setting a relative URL on a handle that holds an absolute one resolves it against that one.
  const std::string copy(location);
  // CURLU_URLENCODE percent-encodes characters, such as spaces, that servers sometimes leave raw
  // in Location.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(url.get(), CURLUPART_URL);
}

bool same_origin(std::string_view a, std::string_view b) {
  UrlHandle first = parse(a), second = parse(b);
  if (!first || !second) return false;
  for (const CURLUPart which : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    const unsigned flags = which == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
    auto x = part(first.get(), which, flags), y = part(second.get(), which, flags);
    if (!x || !y || lower(*x) != lower(*y)) return false;
  }
  return true;
}

HttpRequest follow_redirect(HttpRequest request, long status, std::string next_url) {
  // Example: POST after 302 becomes a GET without body; PUT after 302 keeps its method and body;
  // HEAD after 303 stays HEAD.
  const bool becomes_get = ((status == 301 || status == 302) && request.method == "POST") ||
                           (status == 303 && request.method != "GET" && request.method != "HEAD");
  if (becomes_get) {
    request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers, [](const Header& h) { return is_body_header(h.first); });
  }
  if (!same_origin(request.url, next_url)) {
    // The name is matched ignoring case, and only that header is removed.
    std::erase_if(request.headers,
                  [](const Header& h) { return lower(h.first) == "authorization"; });
  }
  request.url = std::move(next_url);
  return request;
}

}  // namespace orvane::http
