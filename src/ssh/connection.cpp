#include "ssh/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/command_error.h"
#include "core/connect_failure.h"
#include "core/session_generation.h"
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

bool same_file(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Runs ssh_connect on `socket` and leaves the socket to the session for the rest of its life.
//
// libssh 0.10 closes a socket it was handed (SSH_OPTIONS_FD) itself whenever the connection
// fails: a peer that hangs up or resets, a failed read or write, a disconnect message, a failed
// key exchange. It leaves it open in ssh_disconnect, though, as long as the option is set. Were
// the socket ours after that, whether we may close it would depend on how the session ended,
// and a close after libssh's lands on whatever was given the number meanwhile. So the option is
// cleared once ssh_connect has taken the socket: from then on ssh_disconnect and ssh_free close
// it too, and libssh alone ever does.
//
// ssh_connect can fail before it takes the socket (options it cannot apply); then the number
// still holds our socket, which a duplicate kept across the call tells apart from a number that
// libssh closed and something else took.
// Answers libssh's error when the connect failed, nothing when it succeeded; `timed_out` tells
// that the server did not finish the exchange in time.
std::optional<std::string> connect_on(ssh_session s, FdGuard& socket, const StepLimit& limit,
                                      bool& timed_out) {
  FdGuard witness{::fcntl(socket.fd, F_DUPFD_CLOEXEC, 0)};
  if (witness.fd < 0) throw CommandError(kConnectPrefix + std::strerror(errno));
  int handed = socket.fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &handed);
  std::optional<std::string> error;
  std::exception_ptr stopped;
  try {
    const int rc = run_step(s, [s] { return ssh_connect(s); }, SSH_AGAIN, limit);
    timed_out = rc == kStepTimedOut;
    if (rc != SSH_OK) error = ssh_error_text(s);  // before the option's own error
  } catch (...) {
    stopped = std::current_exception();  // the socket is accounted for first
  }
  if (ssh_get_fd(s) == socket.fd || !same_file(socket.fd, witness.fd)) socket.fd = -1;
  int none = -1;
  ssh_options_set(s, SSH_OPTIONS_FD, &none);
  if (stopped) std::rethrow_exception(stopped);
  return error;
}

ConnectTarget target_of(const std::string& host, unsigned port) {
  return {"SSH sunucusu", host, static_cast<uint16_t>(port)};
}

// What a failed TCP connect means for the user, in the words of every tool.
std::string tcp_failure_text(int error, const std::string& host, unsigned port) {
  if (auto failure = connect_failure_of_errno(error))
    return connect_failure_text(*failure, target_of(host, port));
  return kConnectPrefix + std::strerror(error);
}

int tcp_connect(const std::string& host, unsigned port, std::chrono::milliseconds timeout,
                const std::function<bool()>& quitting) {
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
    fd = connect_within(*a, std::chrono::steady_clock::now() + timeout, error, quitting);
  ::freeaddrinfo(found);
  if (error == ECANCELED) throw_session_ended();
  if (fd < 0) throw CommandError(tcp_failure_text(error, host, port));
  // libssh runs the socket in its own blocking or non-blocking mode from here.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Small writes (keystrokes, window adjustments, SFTP requests) go out at once: the kernel would
  // otherwise hold one back until the last is acknowledged, stalling what the peer streams.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  keep_alive(fd);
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

SshConnection::SshConnection(ssh_session session) : session_(session) {}

SshConnection::~SshConnection() {
  ssh_disconnect(session_);
  ssh_free(session_);
}

std::string ssh_error_text(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text != nullptr && *text != '\0' ? text : "bilinmeyen SSH hatası";
}

std::string step_error_text(ssh_session session, int rc) {
  return rc == kStepTimedOut ? "sunucu yanıt vermedi (zaman aşımı)" : ssh_error_text(session);
}

StepLimit step_limit(const ConnectRequest& request) {
  return {std::chrono::steady_clock::now() + request.timeout, request.quitting};
}

std::unique_ptr<SshConnection> connect_handle(const std::filesystem::path& data_dir,
                                              const ConnectRequest& request) {
  if (data_dir.empty()) throw CommandError("Veri dizini bulunamadı: uygulama veri dizini belirlenemedi");
  const std::filesystem::path store = data_dir / "known_hosts.json";

  FdGuard socket{tcp_connect(request.host, request.port, request.timeout, request.quitting)};

  SessionGuard guard{ssh_new()};
  if (guard.session == nullptr) throw CommandError(kConnectPrefix + "SSH oturumu oluşturulamadı");
  ssh_session s = guard.session;
  int no = 0;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, kHostKeyAlgorithms);
  ssh_options_set(s, SSH_OPTIONS_USER, request.username.c_str());
  ssh_set_blocking(s, 0);

  bool timed_out = false;
  if (std::optional<std::string> error = connect_on(s, socket, step_limit(request), timed_out)) {
    // A port that accepts but never speaks SSH runs into the time-out.
    if (timed_out) {
      throw CommandError(connect_failure_text(ConnectFailure::timed_out,
                                              target_of(request.host, request.port),
                                              "bağlantı kuruldu ama SSH sunucusu gibi yanıt vermiyor"));
    }
    throw CommandError("SSH bağlantısı kurulamadı: " + *error);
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
    std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> owned(key, ssh_key_free);
    rc = run_step(s, [&] { return ssh_userauth_publickey(s, nullptr, key); }, SSH_AUTH_AGAIN,
                  step_limit(request));
  } else {
    const char* password = request.password ? request.password->c_str() : "";
    rc = run_step(s, [&] { return ssh_userauth_password(s, nullptr, password); }, SSH_AUTH_AGAIN,
                  step_limit(request));
  }
  if (rc == kStepTimedOut) {
    throw CommandError(connect_failure_text(ConnectFailure::timed_out,
                                            target_of(request.host, request.port),
                                            "sunucu kimlik doğrulamayı yanıtlamadı"));
  }
  if (rc == SSH_AUTH_ERROR) throw CommandError("Kimlik doğrulama hatası: " + ssh_error_text(s));
  if (rc != SSH_AUTH_SUCCESS) {
    throw CommandError(connect_failure_text(
        with_key ? ConnectFailure::key_rejected : ConnectFailure::login_rejected,
        target_of(request.host, request.port)));
  }

  return std::make_unique<SshConnection>(guard.release());
}

}  // namespace orvane
