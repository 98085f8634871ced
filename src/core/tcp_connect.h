#pragma once
// TCP sockets of the clients that talk to the user's servers: one connect with a deadline, for
// clients that report why a server could not be reached, and the keepalive every held connection
// runs.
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

// A connection that sits idle is probed after kKeepaliveIdle; kKeepaliveProbes probes
// kKeepaliveInterval apart that go unanswered end it. A path that died without closing anything
// (a VPN reconnect, another network, a firewall that forgets the connection) is then noticed
// within about a minute, where the kernel alone would wait two hours while nothing is sent.
inline constexpr std::chrono::seconds kKeepaliveIdle{30};
inline constexpr std::chrono::seconds kKeepaliveInterval{10};
inline constexpr int kKeepaliveProbes = 3;

// Turns those probes on for a connected TCP socket.
void keep_alive(int socket);

}  // namespace orvane
