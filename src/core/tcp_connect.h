#pragma once
// One TCP connect with a deadline, for clients that report why a server could not be reached.
#include <netdb.h>

#include <chrono>
#include <functional>

namespace orvane {

// Connects a socket to one resolved address, waiting until `deadline` at most, and no longer than
// `stopped` (asked every 100 ms when given) lets it. Answers the connected socket (non-blocking,
// close-on-exec), or -1 with `error` set to the errno of the failure (ETIMEDOUT when the time ran
// out, ECANCELED when it was stopped).
int connect_within(const addrinfo& address, std::chrono::steady_clock::time_point deadline, int& error,
                   const std::function<bool()>& stopped = {});

}  // namespace orvane
