#pragma once
// The URL scopes of the page's commands: what HTTP fetch may reach and what the opener may hand
// to the system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/capability.h"
#include "platform/scopes/url_pattern.h"

namespace orvane {

// The `url` entries of a command scope, parsed.
struct UrlScope {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;

  static UrlScope from(const config::CommandScope& scope);
};

// Whether HTTP fetch may request `url` under `scope`. http and https URLs must be matched by an
// allow pattern and by no deny pattern: "url not allowed on the configured scope: {url}"; a data:
// URL is answered from its own text and needs no test; any other scheme fails with
// "scheme {scheme} not supported". The fetch plug-in asks for the first URL and every redirect.
std::optional<std::string> refuse_fetch_url(std::string_view url, const UrlScope& scope);
// The same under the capability's scope of "plugin:http|fetch".
std::optional<std::string> refuse_fetch_url(std::string_view url);

// The URL with its scheme in lower case, the form in which the opener matches and opens it.
std::string normalize_open_url(std::string_view url);

// Whether the opener may open `url` (normalised as above) with `program` (none: the system's
// default handler). The `url` entries are globs over the whole URL text; an entry names no
// program, so it admits only calls that name none. Refusal: "Not allowed to open url {url}" with
// " with {program}" appended when a program was named.
std::optional<std::string> refuse_open_url(std::string_view url,
                                           const std::optional<std::string>& program,
                                           const config::CommandScope& scope);

}  // namespace orvane
