#include "ssh/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/command_error.h"
#include "core/connect_failure.h"
#include "core/tcp_connect.h"
#include "ssh/known_hosts.h"

namespace orvane {
namespace {

const std::string kConnectPrefix = "Bağlantı hatası: ";
// Only a host key that differs from the recorded one gets the hint about a changed key.
const std::string kKeyChangedPrefix = "Bağlantı hatası (anahtar değişmiş olabilir): ";

// libssh's default host-key algorithms, named explicitly: with no list given, libssh orders them
// by what it finds in ~/.ssh/known_hosts, and this program keeps its own store.
constexpr const char* kHostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,"
    "rsa-sha2-512,rsa-sha2-256";

struct SessionGuard {
  ssh_session session;
  ~SessionGuard() {
    if (session != nullptr) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }
  ssh_session release() {
    ssh_session s = session;
    session = nullptr;
    return s;
  }
};

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

ConnectTarget target_of(const std::string& host, unsigned port) {
  return {"SSH sunucusu", host, static_cast<uint16_t>(port)};
}

// What a failed TCP connect means for the user, in the words of every tool.
std::string tcp_failure_text(int error, const std::string& host, unsigned port) {
  if (auto failure = connect_failure_of_errno(error))
    return connect_failure_text(*failure, target_of(host, port));
  return kConnectPrefix + std::strerror(error);
}

int tcp_connect(const std::string& host, unsigned port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw CommandError(connect_failure_text(ConnectFailure::unknown_host, target_of(host, port)));
  }
  int error = 0;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next)
    fd = connect_within(*a, std::chrono::steady_clock::now() + timeout, error);
  ::freeaddrinfo(found);
  if (fd < 0) throw CommandError(tcp_failure_text(error, host, port));
  // libssh runs the socket in its own blocking or non-blocking mode from here.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(start, end - start + 1);
}

// SHA-256 over the key blob the server sent in the key exchange.
std::vector<unsigned char> server_key_digest(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return {};
  unsigned char* hash = nullptr;
  size_t length = 0;
  std::vector<unsigned char> out;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
    out.assign(hash, hash + length);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return out;
}

}  // namespace

SshConnection::SshConnection(ssh_session session, int socket_fd) : session_(session), socket_fd_(socket_fd) {}

SshConnection::~SshConnection() {
  ssh_disconnect(session_);
  ssh_free(session_);
  ::close(socket_fd_);
}

std::string ssh_error_text(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text != nullptr && *text != '\0' ? text : "bilinmeyen SSH hatası";
}

std::unique_ptr<SshConnection> connect_handle(const std::filesystem::path& data_dir,
                                              const ConnectRequest& request) {
  if (data_dir.empty()) throw CommandError("Veri dizini bulunamadı: uygulama veri dizini belirlenemedi");
  const std::filesystem::path store = data_dir / "known_hosts.json";

  FdGuard socket{tcp_connect(request.host, request.port, request.timeout)};

  SessionGuard guard{ssh_new()};
  if (guard.session == nullptr) throw CommandError(kConnectPrefix + "SSH oturumu oluşturulamadı");
  ssh_session s = guard.session;
  int no = 0;
  long timeout_seconds = std::max<long>(1, (request.timeout.count() + 999) / 1000);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, kHostKeyAlgorithms);
  ssh_options_set(s, SSH_OPTIONS_USER, request.username.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_seconds);
  ssh_options_set(s, SSH_OPTIONS_FD, &socket.fd);  // still ours to close: libssh leaves it open

  const auto handshake_started = std::chrono::steady_clock::now();
  if (ssh_connect(s) != SSH_OK) {
    // A port that accepts but never speaks SSH runs into the time-out.
    if (std::chrono::steady_clock::now() - handshake_started >= request.timeout) {
      throw CommandError(connect_failure_text(ConnectFailure::timed_out,
                                              target_of(request.host, request.port),
                                              "bağlantı kuruldu ama SSH sunucusu gibi yanıt vermiyor"));
    }
    throw CommandError("SSH bağlantısı kurulamadı: " + ssh_error_text(s));
  }

  std::vector<unsigned char> digest = server_key_digest(s);
  if (digest.empty()) throw CommandError(kConnectPrefix + "sunucu anahtarı alınamadı");
  std::string fingerprint = host_key_fingerprint(digest);
  TrustDecision trust = check_host_key(store, request.host, request.port, fingerprint);
  if (!trust.accepted) {
    throw CommandError((trust.key_changed ? kKeyChangedPrefix : kConnectPrefix) + trust.reason);
  }

  int rc;
  const bool with_key = request.private_key && !trimmed(*request.private_key).empty();
  if (with_key) {
    ssh_key key = nullptr;
    const char* passphrase = request.password ? request.password->c_str() : nullptr;
    if (ssh_pki_import_privkey_base64(request.private_key->c_str(), passphrase, nullptr, nullptr,
                                      &key) != SSH_OK)
      throw CommandError(std::string("Özel anahtar çözülemedi: ") +
                         (passphrase ? "anahtar biçimi tanınmadı ya da parola yanlış"
                                     : "anahtar biçimi tanınmadı ya da anahtar parola istiyor"));
    rc = ssh_userauth_publickey(s, nullptr, key);
    ssh_key_free(key);
  } else {
    rc = ssh_userauth_password(s, nullptr, request.password ? request.password->c_str() : "");
  }
  if (rc == SSH_AUTH_ERROR) throw CommandError("Kimlik doğrulama hatası: " + ssh_error_text(s));
  if (rc != SSH_AUTH_SUCCESS) {
    throw CommandError(connect_failure_text(
        with_key ? ConnectFailure::key_rejected : ConnectFailure::login_rejected,
        target_of(request.host, request.port)));
  }

  // Past the handshake, blocking calls (a channel write waiting for the peer's window) wait
  // longer than the connect did before giving up.
  long session_timeout = 120;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &session_timeout);
  ssh_session session = guard.release();
  const int socket_fd = std::exchange(socket.fd, -1);
  return std::make_unique<SshConnection>(session, socket_fd);
}

}  // namespace orvane
