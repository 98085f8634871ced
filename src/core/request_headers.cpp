/*
 * Decides whether a page-supplied request header name is refused: it matches a fixed list of names
 * exactly (ignoring ASCII case) or begins with Proxy- or Sec- in any case.
 */
#include "core/request_headers.h"

#include <array>

#include "core/text.h"

namespace orvane {

bool is_forbidden_request_header(std::string_view name) {
  // clang-format off
  static constexpr std::array<std::string_view, 21> kForbidden = {
      "Accept-Charset", "Accept-Encoding", "Access-Control-Request-Headers",
      "Access-Control-Request-Method", "Connection", "Content-Length", "Cookie", "Cookie2",
      "Date", "DNT", "Expect", "Host", "Keep-Alive", "Origin", "Referer", "Set-Cookie", "TE",
      "Trailer", "Transfer-Encoding", "Upgrade", "Via"};
  // clang-format on
  for (std::string_view forbidden : kForbidden) {
    if (equals_ignoring_ascii_case(name, forbidden)) return true;
  }
  for (std::string_view prefix : {std::string_view("Proxy-"), std::string_view("Sec-")}) {
    // Only the name's first characters are compared, so a name that is exactly a prefix, such as
    // "Sec-", is refused too.
    if (name.size() >= prefix.size() &&
        equals_ignoring_ascii_case(name.substr(0, prefix.size()), prefix)) {
      return true;
    }
  }
  return false;
}

}  // namespace orvane
