/*
 * Measures how long TCP connection set-ups to a host and port take. tcp_ping cleans the host,
 * clamps the count and runs attempts one after another on a single strand. Each attempt resolves
 * and then connects under a 5-second timer that cancels the resolver and closes the socket.
 * ping_result turns the times of the attempts that connected, together with the reason of the last
 * failure, into the answer. Nothing is sent over a connection.
 */
#include "net/tcp_ping.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <numeric>
#include <optional>

#include "core/connect_failure.h"
#include "net/net_text.h"

namespace orvane::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr auto kAttemptLimit = std::chrono::seconds(5);

// What one attempt owns. Shared with the time-out's handler, which may still run after the
// attempt has finished.
struct Attempt {
  // All three objects run on the same strand, so the timer's handler and the coroutine's steps
  // never run at once.
  explicit Attempt(const Strand& strand) : resolver(strand), socket(strand), timer(strand) {}
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer timer;
  bool timed_out = false;
};

// What one attempt came to: its time, or why it failed.
struct Outcome {
  std::optional<double> ms;
  std::string failure;
};

// Why an attempt failed, in the words the database, Redis and SSH clients use.
std::string failure_text(const boost::system::error_code& error, bool timed_out,
                         const std::string& host, uint16_t port) {
  const ConnectTarget target{"sunucu", host, port};
  if (timed_out) return connect_failure_reason(ConnectFailure::timed_out, target);
  if (auto failure = connect_failure_of(error)) return connect_failure_reason(*failure, target);
  return error.message();
}

// One connection set-up; runs on a strand, so the time-out and the connect never race.
Task<Outcome> attempt_once(Strand strand, std::string host, uint16_t port) {
  auto attempt = std::make_shared<Attempt>(strand);
  attempt->timer.expires_after(kAttemptLimit);
  // The handler holds the shared Attempt, so the socket and resolver outlive the coroutine if
  // needed. A cancelled wait arrives with an error and does nothing.
  attempt->timer.async_wait([attempt](boost::system::error_code error) {
    if (error) return;
    attempt->timed_out = true;
    attempt->resolver.cancel();
    boost::system::error_code ignored;
    attempt->socket.close(ignored);
  });

  const auto started = std::chrono::steady_clock::now();
  std::optional<double> elapsed;
  boost::system::error_code error;
  try {
    auto endpoints =
        co_await attempt->resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
    // The timer may fire between two steps, when there is nothing to cancel. The flag then stops
    // the next step from starting.
    if (!attempt->timed_out) {
      co_await asio::async_connect(attempt->socket, endpoints, asio::use_awaitable);
      if (!attempt->timed_out) {
        elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                            started)
                      .count();
      }
    }
  } catch (const boost::system::system_error& e) {
    // Refused, unreachable, unresolvable or cut off by the time-out: no time recorded.
    error = e.code();
  }
  // Cancelling ends a pending wait with an error, so its handler does nothing. The socket is
  // closed because only the set-up is measured.
  attempt->timer.cancel();
  boost::system::error_code ignored;
  attempt->socket.close(ignored);
  if (elapsed) co_return Outcome{elapsed, {}};
  // Once timed_out is set, the reason reported is the time-out, whatever error the cancellation
  // produced.
  co_return Outcome{std::nullopt, failure_text(error, attempt->timed_out, host, port)};
}

struct Attempts {
  std::vector<double> times;
  // The field stays empty when every attempt connected.
  std::optional<std::string> failure;  // why the last failed attempt failed
};

Task<Attempts> attempts(Strand strand, std::string host, uint16_t port, uint32_t count) {
  Attempts out;
  for (uint32_t i = 0; i < count; ++i) {
    // Attempts never overlap, and a failure does not stop the ones after it.
    Outcome outcome = co_await attempt_once(strand, host, port);
    if (outcome.ms) out.times.push_back(*outcome.ms);
    else out.failure = std::move(outcome.failure);
  }
  co_return out;
}

}  // namespace

Json ping_result(const std::string& host, uint16_t port, uint32_t sent,
                 const std::vector<double>& times_ms, const std::optional<std::string>& failure) {
  Json times = Json::array();
  // avg, min and max are computed from the unrounded times and then rounded. For example, 2.111
  // and 3.333 are listed as 2.11 and 3.33, with an avg of 2.72.
  for (double t : times_ms) times.push_back(round2(t));
  // With no successful attempt these stay null rather than 0.
  Json avg = nullptr, min = nullptr, max = nullptr;
  if (!times_ms.empty()) {
    avg = round2(std::accumulate(times_ms.begin(), times_ms.end(), 0.0) /
                 static_cast<double>(times_ms.size()));
    min = round2(*std::min_element(times_ms.begin(), times_ms.end()));
    max = round2(*std::max_element(times_ms.begin(), times_ms.end()));
  }
  return Json{{"host", host},
              {"port", port},
              {"sent", sent},
              {"received", times_ms.size()},
              {"timesMs", std::move(times)},
              {"avgMs", avg},
              {"minMs", min},
              {"maxMs", max},
              {"failure", failure ? Json(*failure) : Json(nullptr)}};
}

Task<Json> tcp_ping(asio::io_context& io, std::string host, uint16_t port, uint32_t count) {
  const std::string clean = ping_host(host);
  // A count of 0 becomes 1 and 50 becomes 10, so at most ten attempts of up to 5 s each.
  const uint32_t sent = std::clamp<uint32_t>(count, 1, 10);
  Strand strand = asio::make_strand(io);
  Attempts done =
      co_await asio::co_spawn(strand, attempts(strand, clean, port, sent), asio::use_awaitable);
  co_return ping_result(clean, port, sent, done.times, done.failure);
}

}  // namespace orvane::net
