#pragma once
// Which addresses a fetch may reach. Only http and https go on the network, and only to addresses
// the fetch scope admits; the same test runs again for every redirect hop before it connects.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::http {

// The fetch scope: empty when the URL is admitted, else the refusal text for the page.
using ScopeCheck = std::function<std::optional<std::string>(std::string_view url)>;

// The URL's scheme in lower case, or empty when the text does not start with one.
std::string scheme_of(std::string_view url);

// Empty when the request may connect to `url`; otherwise "invalid URL: {}" when it names no
// scheme, "scheme {} not supported", or the scope's refusal.
std::optional<std::string> refuse_network_url(std::string_view url, const ScopeCheck& scope);

}  // namespace orvane::http
