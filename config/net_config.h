#pragma once
// Build-time settings of the network tools: the public services they ask. Test builds point them
// at loopback stand-ins.
#include <string_view>

namespace orvane::config {

// A DNS-over-HTTPS resolver offering the JSON interface at "/dns-query".
inline constexpr std::string_view kDohBase = ORVANE_DOH_BASE;
// An IP-information service answering JSON at "/json/" and "/{address}/json/".
inline constexpr std::string_view kIpInfoBase = ORVANE_IP_INFO_BASE;

}  // namespace orvane::config
