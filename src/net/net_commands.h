#pragma once
// The network tools as the page calls them: stateless, each call its own task.
#include "core/command.h"

namespace orvane {

Task<Json> net_http(Call call, CommandContext& context);
Task<Json> net_dns(Call call, CommandContext& context);
Task<Json> net_ip_info(Call call, CommandContext& context);
Task<Json> net_tcp_ping(Call call, CommandContext& context);

}  // namespace orvane
