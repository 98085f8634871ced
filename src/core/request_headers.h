#pragma once
// Request headers that a page may not choose. The program sends requests for the page (its
// fetch and its uploads); these headers would let the page speak for the connection, the proxy
// or the user's session instead of for its own request: `Host` picks the virtual host (and
// libcurl's HTTP/2 `:authority`) behind an address that passed the scope, `Cookie` and the
// `Proxy-*` headers carry credentials, and the framing headers decide where the body ends.
// The list is the one browsers keep from page scripts.
#include <string_view>

namespace orvane {

// True when a page-supplied request header of this name must be refused. Names compare without
// regard to ASCII case.
bool is_forbidden_request_header(std::string_view name);

}  // namespace orvane
