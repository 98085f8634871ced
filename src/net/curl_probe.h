#pragma once
// The network tools' HTTP client: a fresh libcurl handle per call with the tools' user agent, a
// 15-second limit per request, redirects followed (http and https only), TLS verified. Blocking:
// callers run these on the blocking pool.
#include <string>
#include <vector>

#include "core/json.h"

namespace orvane::net {

// Sends `method` to `url` without a body and reports the final response's head:
// {ok, status, statusText, headers, elapsedMs, finalUrl, serverIp}. The body is never read.
Json probe_http(const std::string& url, const std::string& method);

// Asks the DNS-over-HTTPS resolver at `base` for A, AAAA, MX, TXT, NS and CNAME records of the
// host in `name`, one type after another; a type that fails contributes nothing.
Json lookup_dns(const std::string& base, const std::string& name);

// Asks the IP-information service at `base` about `query` (a blank query: about this machine's
// public address) and answers its JSON unchanged.
Json lookup_ip_info(const std::string& base, const std::string& query);

}  // namespace orvane::net
