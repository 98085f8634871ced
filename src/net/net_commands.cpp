/*
 * Turns the page's network-tool calls into work: each command reads its required arguments from
 * the call. The HTTP, DNS and IP-information lookups block inside libcurl, so they run through the
 * runtime's offload. The TCP ping awaits its own asynchronous connects on the runtime's
 * io_context.
 */
#include "net/net_commands.h"

#include "config/net_config.h"
#include "core/args.h"
#include "net/curl_probe.h"
#include "net/tcp_ping.h"

namespace orvane {

Task<Json> net_http(Call call, CommandContext& context) {
  const Args args(call.name, call.args);
  auto url = args.required<std::string>("url");
  auto method = args.required<std::string>("method");
  // The lambda takes the arguments by move, so it owns its own strings while it runs away from
  // this coroutine's frame.
  co_return co_await context.runtime.offload(
      [url = std::move(url), method = std::move(method)] { return net::probe_http(url, method); });
}

Task<Json> net_dns(Call call, CommandContext& context) {
  const Args args(call.name, call.args);
  auto name = args.required<std::string>("name");
  co_return co_await context.runtime.offload([name = std::move(name)] {
    // The fixed DNS-over-HTTPS base comes from config, so the page can name only the host to look
    // up, never the resolver.
    return net::lookup_dns(std::string(config::kDohBase), name);
  });
}

Task<Json> net_ip_info(Call call, CommandContext& context) {
  const Args args(call.name, call.args);
  auto query = args.required<std::string>("query");
  co_return co_await context.runtime.offload([query = std::move(query)] {
    return net::lookup_ip_info(std::string(config::kIpInfoBase), query);
  });
}

Task<Json> net_tcp_ping(Call call, CommandContext& context) {
  const Args args(call.name, call.args);
  auto host = args.required<std::string>("host");
  const auto port = args.required<uint16_t>("port");
  const auto count = args.required<uint32_t>("count");
  // No offload is needed here, because tcp_ping only awaits. It clamps the count to 1..10 itself.
  co_return co_await net::tcp_ping(context.runtime.io(), std::move(host), port, count);
}

}  // namespace orvane
