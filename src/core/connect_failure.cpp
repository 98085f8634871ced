/*
 * Turns a failed connect or login into one user-facing reason. System errno values and asio
 * resolver errors are first mapped onto ConnectFailure. connect_failure_reason then picks the
 * fixed text for that failure and names the target's address in it, and connect_failure_text puts
 * the shared prefix in front.
 */
#include "core/connect_failure.h"

#include <cerrno>

#include <boost/asio/error.hpp>

namespace orvane {
namespace {

// host:port, with an IPv6 address in brackets so the port stays apart from it.
std::string address(const ConnectTarget& target) {
  std::string host(target.host);
  // Any colon counts as IPv6: host "::1" with port 22 gives "[::1]:22", while "db.local" with port
  // 5432 stays "db.local:5432".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(target.port);
}

}  // namespace

std::string connect_failure_reason(ConnectFailure failure, const ConnectTarget& target,
                                   std::string_view detail) {
  std::string text;
  switch (failure) {
    case ConnectFailure::refused:
      text = "sunucu bağlantıyı reddetti (" + address(target) + "): bu portta dinleyen bir " +
             std::string(target.server) + " yok";
      break;
    case ConnectFailure::timed_out:
      text = "zaman aşımı: " + address(target) + " yanıt vermedi";
      break;
    case ConnectFailure::unknown_host:
      text = "sunucu adı çözümlenemedi: " + std::string(target.host);
      break;
    case ConnectFailure::unreachable:
      text = "sunucuya ulaşılamıyor (" + address(target) + "): ağ yolu yok";
      break;
    case ConnectFailure::login_rejected:
      text = "kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış";
      break;
    case ConnectFailure::key_rejected:
      text = "kimlik doğrulama başarısız: kullanıcı adı ya da anahtar yanlış";
      break;
  }
  // The detail is appended to every reason, the login ones included.
  if (!detail.empty()) text += " (" + std::string(detail) + ")";
  return text;
}

std::string connect_failure_text(ConnectFailure failure, const ConnectTarget& target,
                                 std::string_view detail) {
  return std::string(kConnectFailurePrefix) + connect_failure_reason(failure, target, detail);
}

std::optional<ConnectFailure> connect_failure_of_errno(int error) {
  switch (error) {
    case ECONNREFUSED:
      return ConnectFailure::refused;
    case ETIMEDOUT:
      return ConnectFailure::timed_out;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
      return ConnectFailure::unreachable;
    // Any other errno, such as EACCES, is none of the known causes and answers nothing.
    default:
      return std::nullopt;
  }
}

std::optional<ConnectFailure> connect_failure_of(const boost::system::error_code& error) {
  namespace errors = boost::asio::error;
  // Resolver failures are matched first: these codes sit in asio's own error categories, so the
  // errno mapping below would never see them.
  if (error == errors::host_not_found || error == errors::host_not_found_try_again ||
      error == errors::no_data) {
    return ConnectFailure::unknown_host;
  }
  // Only system-category codes carry errno values; a code of any other category, such as end of
  // file, answers nothing.
  if (error.category() == boost::system::system_category())
    return connect_failure_of_errno(error.value());
  return std::nullopt;
}

}  // namespace orvane
