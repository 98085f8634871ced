/*
 * Decides whether a fetch may go on the network. The scheme is read off the URL's front, and only
 * an http or https URL is passed on to the scope check, which has the final word.
 */
#include "platform/plugins/http/url_gate.h"

#include <cctype>

namespace orvane::http {

std::string scheme_of(std::string_view url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), ended by ':'
  std::string scheme;
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ':') return scheme;
    const bool allowed = std::isalpha(u) ||
                         (!scheme.empty() && (std::isdigit(u) || c == '+' || c == '-' || c == '.'));
    if (!allowed) break;
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  return {};
}

std::optional<std::string> refuse_network_url(std::string_view url, const ScopeCheck& scope) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return "invalid URL: " + std::string(url);
  if (scheme != "http" && scheme != "https") return "scheme " + scheme + " not supported";
  return scope(url);
}

}  // namespace orvane::http
