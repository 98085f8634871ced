#include "platform/scopes/url_pattern.h"

#include <algorithm>
#include <stdexcept>

#include "platform/scopes/glob.h"

namespace orvane {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII A-Z is changed. Every other byte is kept as it is, so the result does not depend on
// the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// Length of the scheme at the start of `url` (before its ':'), or 0 when there is none.
size_t scheme_length(std::string_view url) {
  // The scheme must start with a letter, so "1ab:x" has none.
  if (url.empty() || !is_alpha(url[0])) return 0;
  size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  // The length counts only when the run of scheme characters stops at a ':'. For example,
  // "mailto:a" gives 6, while "a b:" stops at the blank and gives 0.
  return i < url.size() && url[i] == ':' ? i : 0;
}

// This is compared with the port text after leading zeros are stripped. Any scheme other than
// these two has no default.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  // A bracketed host needs at least one character between the brackets ("[]" fails), and that text
  // may hold only hex digits, ':' and '.'.
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
             return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                    c == '.';
           });
  }
  // An unbracketed host is limited to ASCII letters, digits, '-', '.' and '_', so '%' escapes and
  // non-ASCII bytes never reach the scope.
  return std::all_of(host.begin(), host.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

// Splits "rest" at the first of `stops`, answering the part before it and leaving the remainder
// (starting with the stop character) in `rest`.
std::string_view take_until(std::string_view& rest, std::string_view stops) {
  // When no stop character is found, find_first_of gives npos. The min clamps that to the size, so
  // the whole of `rest` becomes the part and `rest` is left empty.
  const size_t end = std::min(rest.find_first_of(stops), rest.size());
  std::string_view part = rest.substr(0, end);
  rest.remove_prefix(end);
  return part;
}

// Where the port of "host[:port]" starts, skipping the colons of an IPv6 literal; npos when
// there is no port.
size_t port_colon(std::string_view authority) {
  // For "[::1]:8080" the last ':' (5) comes after the ']' (4), so it is the port colon. For
  // "[::1]" the last ':' (3) comes before the ']' (4), so the host has no port.
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return std::string_view::npos;
  }
  return colon;
}

// The characters refused here are those that named groups (":id"), regex groups and escapes would
// need.
void check_pattern_part(std::string_view part, std::string_view pattern) {
  if (part.find_first_of(":(){}+\\") != std::string_view::npos) {
    throw std::invalid_argument("unsupported URL pattern: " + std::string(pattern));
  }
}

}  // namespace

// With no scheme the substring is empty, so the result is "".
std::string url_scheme(std::string_view url) { return lower(url.substr(0, scheme_length(url))); }

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  // A blank, a control byte, DEL, a non-ASCII byte or a backslash anywhere in the URL refuses all
  // of it, not just the host.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7f || c == '\\';
      })) {
    return std::nullopt;
  }
  HttpUrl out;
  out.scheme = url_scheme(url);
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  // A scheme is only non-empty when a ':' follows it, so the +1 skips exactly that colon.
  std::string_view rest = url.substr(out.scheme.size() + 1);
  // "http:example.com" and "http:/x" are refused because "//" must follow the colon directly.
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  const std::string_view authority = take_until(rest, "/?#");
  // Refusing '@' rules out user info, and refusing '%' rules out escaped host bytes.
  if (authority.find_first_of("@%") != std::string_view::npos) return std::nullopt;
  const size_t colon = port_colon(authority);
  const std::string_view host = authority.substr(0, colon);
  if (!valid_host(host)) return std::nullopt;
  out.host = lower(host);
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    // An empty port ("h:") passes this check and ends up empty, the same as the default port.
    if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    // Leading zeros are already gone ("0080" becomes "80", while "0" stays). Checking the length
    // first means stoul never sees more than five digits, and "65536" is refused.
    if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) {
      return std::nullopt;
    }
    if (port != default_port(out.scheme)) out.port = port;
  }

  out.path = take_until(rest, "?#");
  if (out.path.empty()) out.path = "/";
  // If `rest` does not start with '?' here, it is either empty or starts with '#'.
  if (!rest.empty() && rest.front() == '?') {
    rest.remove_prefix(1);
    out.query = take_until(rest, "#");
  }
  if (!rest.empty()) out.fragment = rest.substr(1);
  return out;
}

UrlPattern UrlPattern::parse(std::string_view pattern) {
  const size_t scheme_end = pattern.find("://");
  // The scheme must be non-empty, and its characters are screened only by check_pattern_part
  // below.
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    throw std::invalid_argument("URL pattern without a scheme: " + std::string(pattern));
  }
  UrlPattern out;
  out.scheme_ = lower(pattern.substr(0, scheme_end));
  std::string_view rest = pattern.substr(scheme_end + 3);
  const std::string_view authority = take_until(rest, "/?#");
  const size_t colon = port_colon(authority);
  // The host is lower-cased so it compares with the lower-cased host of a parsed URL. The port is
  // taken as written and may be "*".
  out.host_ = lower(authority.substr(0, colon));
  if (colon != std::string_view::npos) out.port_ = authority.substr(colon + 1);
  out.path_ = take_until(rest, "?#");
  if (!rest.empty() && rest.front() == '?') {
    rest.remove_prefix(1);
    out.query_ = take_until(rest, "#");
  }
  if (!rest.empty()) out.fragment_ = rest.substr(1);

  if (out.host_.empty())
    throw std::invalid_argument("URL pattern without a host: " + std::string(pattern));
  const bool ipv6_host = out.host_.front() == '[';  // its colons are not named groups
  for (std::string_view part :
       {std::string_view(out.scheme_), ipv6_host ? std::string_view() : std::string_view(out.host_),
        std::string_view(out.port_), std::string_view(out.path_), std::string_view(out.query_),
        std::string_view(out.fragment_)}) {
    check_pattern_part(part, pattern);
  }
  if (out.path_.empty() || out.path_ == "/") out.path_ = "*";
  if (out.query_.empty()) out.query_ = "*";
  if (out.fragment_.empty()) out.fragment_ = "*";
  return out;
}

// All six parts must match, the scheme included. An "http" pattern therefore never admits an https
// URL.
bool UrlPattern::matches(const HttpUrl& url) const {
  return glob_match(scheme_, url.scheme) && glob_match(host_, url.host) &&
         glob_match(port_, url.port) && glob_match(path_, url.path) &&
         glob_match(query_, url.query) && glob_match(fragment_, url.fragment);
}

}  // namespace orvane
