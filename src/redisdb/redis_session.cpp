#include "redisdb/redis_session.h"

#include <charconv>

#include "core/command_error.h"
#include "core/session_generation.h"

namespace orvane::redis {

std::shared_ptr<RedisSession> get_session(RedisState& state, const std::string& session_id) {
  std::shared_ptr<RedisSession> session = state.sessions.find(session_id);
  if (!session) throw CommandError("Redis oturumu bulunamadı");
  return session;
}

Conn get_conn(RedisState& state, const std::string& session_id) {
  return get_session(state, session_id)->conn;
}

Task<Conn> console_conn(std::shared_ptr<RedisSession> session, boost::asio::any_io_executor executor) {
  const auto* single = std::get_if<Single>(&session->conn);
  if (single == nullptr) co_return session->conn;
  {
    std::lock_guard lock(session->console_mutex);
    if (session->closed) throw CommandError(kSessionEndedText);
    if (session->console) co_return Single{session->console};
  }
  NodeOptions options = single->node->options();
  options.console = true;
  std::shared_ptr<NodeConnection> opened;
  try {
    opened = co_await NodeConnection::open(executor, std::move(options));
  } catch (const std::exception& e) {
    throw CommandError(std::string("Konsol bağlantısı kurulamadı: ") + e.what());
  }
  std::lock_guard lock(session->console_mutex);
  // Closed while this one opened: nobody would close it, and a read on it would take what is
  // pushed for other programs.
  if (session->closed) throw CommandError(kSessionEndedText);
  // Two first commands at once: the one opened first serves both.
  if (!session->console) session->console = std::move(opened);
  co_return Single{session->console};
}

void close_session(RedisSession& session, const std::string& text) {
  if (auto* single = std::get_if<Single>(&session.conn)) single->node->close(text);
  else std::get<Cluster>(session.conn).client->close(text);
  std::lock_guard lock(session.console_mutex);
  session.closed = true;
  if (session.console) session.console->close(text);
}

Task<Reply> run(Conn conn, Command command) {
  Reply reply;
  if (auto* single = std::get_if<Single>(&conn)) {
    reply = co_await single->node->exec(std::move(command));
  } else {
    reply = co_await std::get<Cluster>(conn).client->exec(std::move(command));
  }
  if (const Reply* error = find_error(reply)) throw RedisError(error_text(error->text));
  co_return reply;
}

namespace {

// Decodes one UTF-8 sequence at `i`; an invalid byte decodes as itself.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  if (i + length > text.size()) length = 1;
  char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
  for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;  // one past the last non-space code point
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (!is_unicode_space(next_code_point(text, i))) {
      if (!seen) begin = at;
      seen = true;
      end = i;
    }
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string{};
}

std::string bracketed(const std::string& host) {
  if (host.find(':') != std::string::npos && (host.empty() || host.front() != '[')) {
    return "[" + host + "]";
  }
  return host;
}

bool is_zero_timeout(const std::string& text) {
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc{} && result.ptr == text.data() + text.size() && value == 0;
}

}  // namespace

std::optional<std::string> clean_username(const std::optional<std::string>& username) {
  if (!username || trim_unicode_space(*username).empty()) return std::nullopt;
  return username;
}

std::optional<std::string> clean_password(const std::optional<std::string>& password) {
  if (!password || password->empty()) return std::nullopt;
  return password;
}

std::vector<std::string> seed_list(const std::string& host, uint16_t port,
                                   const std::vector<std::string>& nodes) {
  constexpr std::string_view kScheme = "redis://";
  const std::string port_text = std::to_string(port);
  std::vector<std::string> seeds{std::string(kScheme) + bracketed(host) + ":" + port_text};
  for (const std::string& entry : nodes) {
    std::string rest = trim_unicode_space(entry);
    while (rest.compare(0, kScheme.size(), kScheme) == 0) rest.erase(0, kScheme.size());
    if (rest.empty()) continue;
    std::string text;
    const size_t colons = std::count(rest.begin(), rest.end(), ':');
    if (colons >= 2 && rest.front() != '[') {
      text = std::string(kScheme) + "[" + rest + "]:" + port_text;  // a bare IPv6 literal
    } else if (colons >= 1) {
      text = std::string(kScheme) + rest;
    } else {
      text = std::string(kScheme) + rest + ":" + port_text;
    }
    if (std::find(seeds.begin(), seeds.end(), text) == seeds.end()) seeds.push_back(text);
  }
  return seeds;
}

std::optional<std::string> refused_command(const Command& command, bool cluster) {
  const std::string& name = command.front();
  // A cluster session shares each node's connection between the console and the view, and sends
  // each command to the node of its key: the view's SCAN would be queued in the transaction, and
  // the user's own commands would go to other nodes than the transaction's.
  if (cluster && (equals_lower(name, "multi") || equals_lower(name, "watch"))) {
    return name + " kümede çalıştırılamaz: komutlar farklı düğümlere gider, işlem tek bağlantıda tutulamaz";
  }
  // The user would change on one node's connection, the view's too, and fall back to the form's
  // at that connection's next renewal.
  if (cluster && equals_lower(name, "auth")) {
    return name + " kümede çalıştırılamaz: kullanıcı yalnız bir düğümün paylaşılan bağlantısında değişir";
  }
  // Commands that change how the shared connection answers: every later reply would reach the
  // wrong caller (the view's own reads and writes among them) or not be readable at all.
  if (equals_lower(name, "client") && command.size() > 1 && equals_lower(command[1], "reply")) {
    return name + " " + command[1] +
           " çalıştırılamaz: bağlantının yanıtlarını kapatır, sonraki komutlar yanlış yanıt alır";
  }
  if (equals_lower(name, "hello")) {
    return name + " çalıştırılamaz: bağlantının protokolünü değiştirir";
  }
  if (equals_lower(name, "reset")) {
    return name + " çalıştırılamaz: paylaşılan bağlantının veritabanını ve oturumunu sıfırlar";
  }
  if (equals_lower(name, "quit")) {
    return name + " çalıştırılamaz: paylaşılan bağlantıyı kapatır (\"Bağlantıyı kes\" ile çıkın)";
  }
  for (std::string_view push : {"subscribe", "psubscribe", "ssubscribe", "monitor"}) {
    if (equals_lower(name, push)) {
      return name + " çalıştırılamaz: bağlantıyı yalnızca yayın mesajları alan kipe geçirir";
    }
  }
  // Blocking commands with the time-out 0 wait for ever and hold every later command of the
  // session behind them.
  std::optional<std::string> timeout;
  for (std::string_view last : {"blpop", "brpop", "bzpopmin", "bzpopmax", "brpoplpush", "blmove",
                                "wait", "waitaof"}) {
    if (equals_lower(name, last) && command.size() > 1) timeout = command.back();
  }
  for (std::string_view first : {"blmpop", "bzmpop"}) {
    if (equals_lower(name, first) && command.size() > 1) timeout = command[1];
  }
  if (equals_lower(name, "xread") || equals_lower(name, "xreadgroup")) {
    for (size_t i = 1; i + 1 < command.size(); ++i) {
      if (equals_lower(command[i], "streams")) break;
      if (equals_lower(command[i], "block")) timeout = command[i + 1];
    }
  }
  if (timeout && is_zero_timeout(*timeout)) {
    return name + " zaman aşımı 0 ile çalıştırılamaz: bağlantıyı süresiz bekletir";
  }
  return std::nullopt;
}

}  // namespace orvane::redis
