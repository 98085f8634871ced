// Connecting, trust on first use and authentication against the loopback OpenSSH server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <thread>

#include "ssh/connection.h"
#include "ssh/known_hosts.h"
#include "ssh_harness.h"

namespace orvane {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::server_env;
using testing::write_file;

const std::string kKeyChanged = "Bağlantı hatası (anahtar değişmiş olabilir): ";
// The same texts as the database and Redis clients'.
const std::string kRejected = "Bağlantı hatası: kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış";
const std::string kKeyRejected = "Bağlantı hatası: kimlik doğrulama başarısız: kullanıcı adı ya da anahtar yanlış";

ConnectRequest server_request() {
  ConnectRequest r;
  r.host = server_env("ORVANE_SSH_HOST");
  r.port = static_cast<unsigned>(std::atoi(server_env("ORVANE_SSH_PORT").c_str()));
  r.username = server_env("ORVANE_SSH_USER");
  r.password = server_env("ORVANE_SSH_PASSWORD");
  return r;
}

std::string connect_error(const std::filesystem::path& data, const ConnectRequest& r) {
  try {
    connect_handle(data, r);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string keygen_fingerprint(const std::string& pub) {
  std::string command = "ssh-keygen -lf '" + pub + "'";
  FILE* p = ::popen(command.c_str(), "r");
  char line[512] = {};
  if (p == nullptr || std::fgets(line, sizeof line, p) == nullptr) return {};
  ::pclose(p);
  std::string text(line);  // "256 SHA256:<43 chars> comment (ED25519)"
  size_t at = text.find("SHA256:");
  return at == std::string::npos ? "" : text.substr(at + 7, 43);
}

TEST(KnownHostsTest, FirstUseRecordsThenSameKeyPassesAndChangedKeyFails) {
  ScratchDir dir;
  auto store = dir.path() / "new" / "data" / "known_hosts.json";
  EXPECT_TRUE(check_host_key(store, "example.org", 22, "AAAA").accepted);
  EXPECT_EQ(read_file(store), "{\n  \"example.org:22\": \"AAAA\"\n}");

  struct stat before {};
  ::stat(store.c_str(), &before);
  EXPECT_TRUE(check_host_key(store, "example.org", 22, "AAAA").accepted);
  TrustDecision changed = check_host_key(store, "example.org", 22, "BBBB");
  EXPECT_FALSE(changed.accepted);
  struct stat after {};
  ::stat(store.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Another letter case, another port or another name: members of their own.
  for (auto [host, port] : {std::pair{"Example.org", 22}, {"example.org", 2222}, {"10.0.0.5", 22}})
    EXPECT_TRUE(check_host_key(store, host, port, "CCCC").accepted) << host << ":" << port;
  Json members = Json::parse(read_file(store));
  EXPECT_EQ(members.size(), 4u);
  EXPECT_EQ(members["example.org:22"], "AAAA");
  EXPECT_EQ(members["10.0.0.5:22"], "CCCC");
}

TEST(KnownHostsTest, DamagedStoreRefusesAndStaysUntouched) {
  ScratchDir dir;
  auto store = dir.path() / "known_hosts.json";
  for (std::string content : {std::string("{not json"), std::string("[\"a\"]"),
                              std::string("{\"h:22\": 5}"), std::string("{\"h:22\": \"\xff\"}")}) {
    write_file(store, content);
    TrustDecision d = check_host_key(store, "other", 22, "AAAA");
    EXPECT_FALSE(d.accepted) << content;
    EXPECT_NE(d.reason.find("known_hosts.json"), std::string::npos);
    EXPECT_EQ(read_file(store), content);
  }
  // A store that cannot be read at all (a folder in its place) refuses too.
  std::filesystem::remove(store);
  std::filesystem::create_directory(store);
  EXPECT_FALSE(check_host_key(store, "other", 22, "AAAA").accepted);
}

TEST(KnownHostsTest, ConcurrentFirstUsesAreAllRecorded) {
  ScratchDir dir;
  auto store = dir.path() / "known_hosts.json";
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { check_host_key(store, "host" + std::to_string(i), 22, "F"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Json::parse(read_file(store)).size(), 16u);
}

TEST(SshConnectTest, TrustsOnFirstUseWithTheFingerprintSshKeygenShows) {
  ScratchDir dir;
  auto data = dir.path() / "app-data";  // not there yet
  ConnectRequest r = server_request();
  ASSERT_NE(connect_handle(data, r), nullptr);
  Json members = Json::parse(read_file(data / "known_hosts.json"));
  std::string key = r.host + ":" + std::to_string(r.port);
  ASSERT_TRUE(members.contains(key));
  EXPECT_EQ(members[key], keygen_fingerprint(server_env("ORVANE_SSH_HOST_KEY")));
  EXPECT_EQ(members[key].get<std::string>().size(), 43u);

  // Known key: accepted again, the file left as it was.
  std::string before = read_file(data / "known_hosts.json");
  ASSERT_NE(connect_handle(data, r), nullptr);
  EXPECT_EQ(read_file(data / "known_hosts.json"), before);

  // A changed key is refused before any authentication.
  members[key] = std::string(43, 'A');
  write_file(data / "known_hosts.json", members.dump(2));
  std::string error = connect_error(data, r);
  EXPECT_EQ(error, kKeyChanged + "sunucu anahtarı değişmiş (" + key + ")");
  EXPECT_EQ(Json::parse(read_file(data / "known_hosts.json"))[key], std::string(43, 'A'));

  // A damaged store refuses the connection and is kept for the user to repair; the key may
  // well be the same, so there is no hint about a changed one.
  write_file(data / "known_hosts.json", "{broken");
  error = connect_error(data, r);
  EXPECT_EQ(error.rfind("Bağlantı hatası: known_hosts.json okunamadı", 0), 0u) << error;
  EXPECT_EQ(read_file(data / "known_hosts.json"), "{broken");

  EXPECT_EQ(connect_error("", r).rfind("Veri dizini bulunamadı: ", 0), 0u);
}

TEST(SshConnectTest, EachAuthenticationPathAndItsFailureText) {
  ScratchDir dir;
  const ConnectRequest base = server_request();
  const std::string ed25519 = read_file(server_env("ORVANE_SSH_KEY_ED25519"));
  const std::string rsa_pem = read_file(server_env("ORVANE_SSH_KEY_RSA"));
  const std::string locked = read_file(server_env("ORVANE_SSH_KEY_LOCKED"));
  const std::string passphrase = server_env("ORVANE_SSH_KEY_PASSPHRASE");
  const std::optional<std::string> none;

  struct Case {
    const char* what;
    std::optional<std::string> password;
    std::optional<std::string> key;
    std::string error_prefix;  // empty: succeeds
  };
  const Case cases[] = {
      {"password", base.password, none, ""},
      {"wrong password", std::string("wrong"), none, kRejected},
      {"no password at all", none, none, kRejected},
      {"ed25519 key", none, ed25519, ""},
      {"RSA key in PEM form", none, rsa_pem, ""},
      {"key with its passphrase", passphrase, locked, ""},
      {"key without its passphrase", none, locked, "Özel anahtar çözülemedi: "},
      {"key with a wrong passphrase", std::string("nope"), locked, "Özel anahtar çözülemedi: "},
      {"white-space key falls back to the password", base.password, std::string(" \n\t\n"), ""},
      // The password is the key's passphrase only; it is never tried on its own.
      {"unauthorised key with the right password", base.password,
       read_file(server_env("ORVANE_SSH_HOST_KEY").substr(0, server_env("ORVANE_SSH_HOST_KEY").size() - 4)),
       kKeyRejected},
  };
  for (const Case& c : cases) {
    ConnectRequest r = base;
    r.password = c.password;
    r.private_key = c.key;
    std::string error = connect_error(dir.path(), r);
    if (c.error_prefix.empty())
      EXPECT_EQ(error, "") << c.what;
    else
      EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.what << ": " << error;
  }
}

// Sockets this process holds open.
size_t open_sockets() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

TEST(SshConnectTest, AConnectionLeavesNoSocketOpenOnceItEnds) {
  ScratchDir dir;
  const size_t before = open_sockets();
  {
    std::unique_ptr<SshConnection> connection = connect_handle(dir.path(), server_request());
    ASSERT_NE(connection, nullptr);
  }
  EXPECT_EQ(open_sockets(), before) << "after a connection was used and dropped";
  ConnectRequest wrong = server_request();
  wrong.password = "wrong";
  EXPECT_NE(connect_error(dir.path(), wrong), "");
  EXPECT_EQ(open_sockets(), before) << "after a failed authentication";
}

TEST(SshConnectTest, UndecodableKeyToANewServerStillRecordsItsHostKey) {
  ScratchDir dir;
  ConnectRequest r = server_request();
  r.private_key = "-----BEGIN OPENSSH PRIVATE KEY-----\ngarbage\n-----END OPENSSH PRIVATE KEY-----\n";
  EXPECT_EQ(connect_error(dir.path(), r).rfind("Özel anahtar çözülemedi: ", 0), 0u);
  EXPECT_EQ(Json::parse(read_file(dir.path() / "known_hosts.json")).size(), 1u);
}

TEST(SshConnectTest, EachConnectFailureSaysWhatHappened) {
  ScratchDir dir;
  // A loopback port nobody listens on, and one that accepts but never speaks.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &len);
  unsigned silent_port = ntohs(address.sin_port);

  struct Case {
    std::string host;
    unsigned port;
    std::string error;
  };
  const std::string silent_place = "127.0.0.1:" + std::to_string(silent_port);
  for (const Case& c :
       {Case{"no-such-host.invalid", 22, "Bağlantı hatası: sunucu adı çözümlenemedi: no-such-host.invalid"},
        Case{"127.0.0.1", 1,
             "Bağlantı hatası: sunucu bağlantıyı reddetti (127.0.0.1:1): bu portta dinleyen bir SSH "
             "sunucusu yok"},
        Case{"127.0.0.1", silent_port,
             "Bağlantı hatası: zaman aşımı: " + silent_place +
                 " yanıt vermedi (bağlantı kuruldu ama SSH sunucusu gibi yanıt vermiyor)"}}) {
    ConnectRequest r = server_request();
    r.host = c.host;
    r.port = c.port;
    r.timeout = std::chrono::milliseconds(1500);
    EXPECT_EQ(connect_error(dir.path(), r), c.error);
  }
  ::close(silent);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "known_hosts.json"));
}

}  // namespace
}  // namespace orvane
