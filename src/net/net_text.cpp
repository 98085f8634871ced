/*
 * Cleans up and checks what the user typed for the network tools, with plain string functions and
 * no shared state. ping_host builds on host_part, which builds on trim. The lookups use
 * is_address_or_host, probe_url and http_method as gates before any request is sent.
 */
#include "net/net_text.h"

#include <arpa/inet.h>

#include <cmath>

namespace orvane::net {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_token_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string host_part(std::string_view text) {
  text = trim(text);
  while (starts_with(text, "http://")) text.remove_prefix(7);
  while (starts_with(text, "https://")) text.remove_prefix(8);
  return std::string(text.substr(0, text.find('/')));
}

std::string ping_host(std::string_view text) {
  std::string host = host_part(text);
  return host.substr(0, host.find(':'));
}

std::string probe_url(const std::string& url) {
  std::string scheme;
  for (char c : url.substr(0, 8)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (starts_with(scheme, "http://") || starts_with(scheme, "https://")) return url;
  return "https://" + url;
}

std::string method_after_redirect(long status, const std::string& method) {
  // A PUT stays PUT after a 301 or 302, but becomes GET after a 303.
  if (status == 303 && method != "GET" && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

std::optional<std::string> http_method(std::string_view method) {
  if (method.empty()) return std::nullopt;
  std::string upper;
  for (unsigned char c : method) {
    if (!is_token_char(c)) return std::nullopt;
    // Only a-z are shifted, so "m-search" gives "M-SEARCH". A space or any other non-token byte
    // gives nothing.
    upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return upper;
}

bool is_address_or_host(std::string_view text) {
  // inet_pton needs a NUL-terminated string, hence the copy. The 16-byte buffer fits an IPv6
  // address.
  if (text.empty() || text.size() > 253) return false;
  const std::string s(text);
  unsigned char buffer[16];
  if (inet_pton(AF_INET, s.c_str(), buffer) == 1 || inet_pton(AF_INET6, s.c_str(), buffer) == 1) {
    return true;
  }
  size_t label = 0;
  for (unsigned char c : text) {
    if (c == '.') {
      // A leading dot or ".." fails, but a trailing dot passes because only a dot checks the label
      // before it.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c >= 0x80;
    if (!ok || ++label > 63) return false;
  }
  return true;
}

// For example, 3.14159 becomes 314.159, which rounds to 314 and then gives 3.14.
double round2(double value) { return std::round(value * 100.0) / 100.0; }

std::string header_value_text(std::string_view value) {
  for (unsigned char c : value) {
    // One byte above 127 blanks the whole value rather than dropping that byte.
    if (c > 127) return "";
  }
  return std::string(value);
}

}  // namespace orvane::net
