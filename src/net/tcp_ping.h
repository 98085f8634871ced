#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/runtime.h"

namespace orvane::net {

// Times `count` TCP connection set-ups (at least 1, at most 10) to host:port one after another,
// each resolving the name and limited to 5 seconds, and answers
// {host, port, sent, received, timesMs, avgMs, minMs, maxMs, failure}: `failure` says why the
// last attempt that failed did (an unknown name, a closed port, a time-out, in the words of the
// other tools), null when none failed. Never fails.
Task<Json> tcp_ping(boost::asio::io_context& io, std::string host, uint16_t port, uint32_t count);

// The statistics of a ping from its unrounded times.
Json ping_result(const std::string& host, uint16_t port, uint32_t sent,
                 const std::vector<double>& times_ms,
                 const std::optional<std::string>& failure = std::nullopt);

}  // namespace orvane::net
