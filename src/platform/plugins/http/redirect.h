#pragma once
// How a redirect changes the request, the way browsers follow one: the address it points to, the
// method and body after 301/302/303, and credentials that stay with their origin.
#include <optional>
#include <string>
#include <string_view>

#include "platform/plugins/http/http_request.h"

namespace orvane::http {

bool is_redirect_status(long status);

// The absolute address a Location value names, resolved against the address that answered.
// Empty when either cannot be parsed.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// Scheme, host and port equal (default ports filled in).
bool same_origin(std::string_view a, std::string_view b);

// The request for the next hop. 301 and 302 turn a POST into a GET and 303 turns anything but
// GET and HEAD into a GET; such a GET carries no body and none of the headers that describe one.
// Authorization is dropped when the hop leaves the origin, so a bearer token never reaches
// another host.
HttpRequest follow_redirect(HttpRequest request, long status, std::string next_url);

}  // namespace orvane::http
