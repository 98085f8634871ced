/*
 * Builds the URL scope of a command from its `url` entries and decides whether HTTP fetch or the
 * opener may use a URL, answering a refusal message or nothing. Fetch parses the URL into an
 * HttpUrl and tests it against parsed UrlPatterns, deny entries first. The opener instead globs
 * the raw entry texts over the whole URL string.
 */
#include "platform/scopes/url_scope.h"

#include <algorithm>

#include "platform/access_authority.h"
#include "platform/scopes/glob.h"

namespace orvane {
namespace {

template <class Entries, class Match>
bool any_entry(const Entries& entries, Match match) {
  return std::any_of(entries.begin(), entries.end(), match);
}

// Entries of any other kind are skipped.
std::vector<std::string_view> url_values(const std::vector<config::ScopeEntry>& entries) {
  std::vector<std::string_view> values;
  for (const config::ScopeEntry& entry : entries) {
    if (entry.kind == config::ScopeEntry::Kind::url) values.push_back(entry.value);
  }
  return values;
}

}  // namespace

// An entry that UrlPattern::parse rejects throws std::invalid_argument out of this function, so an
// invalid scope builds no UrlScope at all.
UrlScope UrlScope::from(const config::CommandScope& scope) {
  UrlScope out;
  for (std::string_view value : url_values(scope.allow))
    out.allow.push_back(UrlPattern::parse(value));
  for (std::string_view value : url_values(scope.deny))
    out.deny.push_back(UrlPattern::parse(value));
  return out;
}

std::optional<std::string> refuse_fetch_url(std::string_view url, const UrlScope& scope) {
  const std::string scheme = url_scheme(url);
  if (scheme == "data") return std::nullopt;
  // A URL without a scheme falls through to the parser, which refuses it.
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    return "scheme " + scheme + " not supported";
  }
  const std::optional<HttpUrl> parsed = parse_http_url(url);
  // The lambda dereferences `parsed`. It is only called after the !parsed test below has
  // short-circuited.
  const auto matches = [&](const UrlPattern& pattern) { return pattern.matches(*parsed); };
  // An empty allow list refuses every http and https URL.
  if (!parsed || any_entry(scope.deny, matches) || !any_entry(scope.allow, matches)) {
    return "url not allowed on the configured scope: " + std::string(url);
  }
  return std::nullopt;
}

std::optional<std::string> refuse_fetch_url(std::string_view url) {
  // As a function-local static, this scope is read from the authority only once, on the first
  // call, and reused after that.
  static const UrlScope scope =
      UrlScope::from(shell_access_authority().scope_of("plugin:http|fetch"));
  return refuse_fetch_url(url, scope);
}

std::string normalize_open_url(std::string_view url) {
  const std::string scheme = url_scheme(url);
  return scheme + std::string(url.substr(scheme.size()));
}

std::optional<std::string> refuse_open_url(std::string_view url,
                                           const std::optional<std::string>& program,
                                           const config::CommandScope& scope) {
  const auto matches = [&](std::string_view pattern) { return glob_match(pattern, url); };
  // Naming a program refuses the call before any entry is consulted. A deny match then refuses
  // even a URL that an allow entry admits.
  const bool admitted = !program && !any_entry(url_values(scope.deny), matches) &&
                        any_entry(url_values(scope.allow), matches);
  if (admitted) return std::nullopt;
  return "Not allowed to open url " + std::string(url) + (program ? " with " + *program : "");
}

}  // namespace orvane
