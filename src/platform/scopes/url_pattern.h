#pragma once
// URLs as the shell's scopes see them, and the URL patterns they are matched against.
//
// The parser is deliberately stricter than a browser's: it refuses every form on which two URL
// parsers might disagree about the host (user info, backslashes, control bytes and blanks,
// percent signs or non-ASCII in the host, missing "//"). A URL that is refused here is refused by
// the scope, so a request can only ever reach the host that the check saw.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct HttpUrl {
  std::string scheme;    // lower case
  std::string host;      // lower case; an IPv6 literal keeps its brackets
  std::string port;      // decimal without leading zeros; empty for the scheme's default port
  std::string path;      // "/" when the URL has none
  std::string query;     // without its "?"
  std::string fragment;  // without its "#"
};

// The scheme of `url` in lower case, or empty when the text does not begin with one.
std::string url_scheme(std::string_view url);

// Parses an http or https URL; empty for anything else or any form the note above refuses.
std::optional<HttpUrl> parse_http_url(std::string_view url);

// A URL pattern in the constructor-string form "scheme://host[:port][/path][?search][#hash]",
// where `*` in any part matches any run of characters. As in the shell's capability, a missing or
// empty search or hash part matches anything, and so does a missing path, an empty one or "/";
// a missing port matches only the scheme's default port. Named groups and regular expressions
// are not supported.
class UrlPattern {
 public:
  // Throws std::invalid_argument for a text that is not such a pattern.
  static UrlPattern parse(std::string_view pattern);

  bool matches(const HttpUrl& url) const;

 private:
  std::string scheme_, host_, port_, path_, query_, fragment_;
};

}  // namespace orvane
