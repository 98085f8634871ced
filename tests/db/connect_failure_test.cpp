// What db_connect says when the server cannot be reached or refuses the login, on both engines.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db_harness.h"

namespace orvane::testing {
namespace {

// A port that accepts TCP connections (the kernel completes them) but never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(DbConnectFailure, EachCauseIsNamedInTurkishAndARefusalFailsAtOnce) {
  SilentListener silent;
  for (ServerSettings server : {postgres_server(), mysql_server()}) {
    SCOPED_TRACE(server.type);
    ASSERT_NE(server.port, 0);
    const struct {
      const char* what;
      std::string host;
      int port;
      std::string password;
      std::string answer;  // the whole text, or its start when it ends in "…"
    } cases[] = {
        // The pool's deadline stays at its 30 s: a refusal must not wait for it.
        {"closed port", "127.0.0.1", 1, server.password,
         "Bağlantı hatası: sunucu bağlantıyı reddetti (127.0.0.1:1): bu portta dinleyen bir veritabanı yok"},
        {"unknown host", "no-such-host.invalid", server.port, server.password,
         "Bağlantı hatası: sunucu adı çözümlenemedi: no-such-host.invalid"},
        {"wrong password", server.host, server.port, "not-it",
         "Bağlantı hatası: kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış (…"},
        {"silent server", "127.0.0.1", silent.port(), server.password,
         "Bağlantı hatası: zaman aşımı: 127.0.0.1:" + std::to_string(silent.port()) + " yanıt vermedi"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      DbHarness db;
      if (c.port == silent.port())
        db.states.db.pool_settings.acquire_timeout = std::chrono::milliseconds(300);
      ServerSettings target = server;
      target.host = c.host;
      target.port = c.port;
      target.password = c.password;
      const std::string answer = db.error("db_connect", target.connect_args("x"));
      const std::string_view ellipsis = "…";
      if (std::string_view(c.answer).ends_with(ellipsis))
        EXPECT_EQ(answer.substr(0, c.answer.size() - ellipsis.size()),
                  c.answer.substr(0, c.answer.size() - ellipsis.size()));
      else
        EXPECT_EQ(answer, c.answer);
      EXPECT_EQ(db.error("db_query", {{"sessionId", "x"}, {"sql", "SELECT 1"}}),
                "Veritabanı oturumu bulunamadı");
    }
  }
}

}  // namespace
}  // namespace orvane::testing
