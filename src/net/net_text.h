#pragma once
// The clean-up rules the network tools apply to what the user typed.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::net {

// Surrounding blanks removed, then every leading "http://", then every leading "https://", then
// everything from the first "/" on.
std::string host_part(std::string_view text);
// host_part, then everything from the first ":" on (a port written in the text is dropped).
std::string ping_host(std::string_view text);
// The URL to probe: unchanged when it starts with "http://" or "https://" in any letter case,
// else with "https://" put in front.
std::string probe_url(const std::string& url);
// The method upper-cased when it is a valid HTTP token, else nothing.
std::optional<std::string> http_method(std::string_view method);
// The method of the request that follows a redirect with `status`, as browsers and libcurl (by
// default) do: GET after a 303 (HEAD stays HEAD), GET after a 301 or 302 that answered a POST,
// and the same method otherwise (307, 308).
std::string method_after_redirect(long status, const std::string& method);
// True for an IPv4 or IPv6 address or a host name (letters, digits, "-", ".", and non-ASCII
// letters of international names).
bool is_address_or_host(std::string_view text);
// Surrounding blanks (space, tab, CR, LF) removed.
std::string_view trim(std::string_view text);
// Milliseconds rounded to two decimals, halves away from zero.
double round2(double value);
// A header value as received when every byte is ASCII (control bytes included), else "".
std::string header_value_text(std::string_view value);

}  // namespace orvane::net
