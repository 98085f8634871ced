#pragma once
// What a client says when it cannot reach its server or the server refuses the login: one set of
// texts for the database, Redis and SSH clients and the network ping, so that the same cause
// reads the same in every tool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace orvane {

enum class ConnectFailure {
  refused,         // nothing listens on the port
  timed_out,       // no answer within the time allowed
  unknown_host,    // the name resolves to no address
  unreachable,     // no route to the host's network
  login_rejected,  // wrong user name or password
  key_rejected,    // the server did not take the key for the user
};

// Who was asked: `server` names what should have answered on the port ("veritabanı",
// "Redis sunucusu", "SSH sunucusu").
struct ConnectTarget {
  std::string_view server;
  std::string_view host;
  uint16_t port = 0;
};

inline constexpr std::string_view kConnectFailurePrefix = "Bağlantı hatası: ";

// The reason as it follows kConnectFailurePrefix, for example "sunucu bağlantıyı reddetti
// (127.0.0.1:5432): bu portta dinleyen bir veritabanı yok". `detail`, the server's or the
// system's own words when there are any, follows in parentheses.
std::string connect_failure_reason(ConnectFailure failure, const ConnectTarget& target,
                                   std::string_view detail = {});
// The prefix and the reason.
std::string connect_failure_text(ConnectFailure failure, const ConnectTarget& target,
                                 std::string_view detail = {});

// The failure that the errno of a failed TCP connect stands for, when it is one of the above.
std::optional<ConnectFailure> connect_failure_of_errno(int error);
// The same for the error of a failed resolve or connect on the runtime's sockets.
std::optional<ConnectFailure> connect_failure_of(const boost::system::error_code& error);

}  // namespace orvane
