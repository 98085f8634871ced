#include "redisdb/redis_commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/args.h"
#include "core/command_error.h"
#include "redisdb/redis_session.h"

namespace orvane {

using redis::Conn;
using redis::Reply;

namespace redis {

std::optional<uint64_t> read_cursor(const Reply& reply) {
  std::optional<std::string> text = rv_str(reply);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc{}) return std::nullopt;
  return value;
}

Json score_json(const std::string& text) {
  std::string_view number = text;
  // from_chars takes no "+"; "+-1" must stay a text.
  if (!number.empty() && number.front() == '+' && number.size() > 1 && number[1] != '-' && number[1] != '+') {
    number.remove_prefix(1);
  }
  double value = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || result.ec != std::errc{} || result.ptr != number.data() + number.size()) {
    if (result.ec == std::errc::result_out_of_range && result.ptr == number.data() + number.size()) {
      return nullptr;  // beyond the range of a double: infinite
    }
    return text;
  }
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace redis

namespace {

constexpr size_t kScanLimit = 3000;
const std::string kScanBatch = "500";

// Members a value read hands the page at most: a list or hash of millions would be held whole
// here, turned into JSON and parsed again by the page.
constexpr int64_t kValueLimit = 1'000'000;

// The command that counts a collection's members, for the types that are read whole.
std::optional<std::string> size_command(const std::string& type) {
  if (type == "list") return "LLEN";
  if (type == "set") return "SCARD";
  if (type == "hash") return "HLEN";
  if (type == "zset") return "ZCARD";
  return std::nullopt;
}

std::string session_of(const Args& args) { return args.required<std::string>("sessionId"); }

// One SCAN step: adds the batch's names, answers the next cursor or nothing when the scan ends.
std::optional<uint64_t> take_scan_reply(const Reply& reply, std::vector<std::string>& names) {
  if (reply.kind != Reply::Kind::Array || reply.items.size() != 2) return std::nullopt;
  std::optional<uint64_t> cursor = redis::read_cursor(reply.items[0]);
  std::vector<std::string> batch = redis::flat_strings(reply.items[1]);
  names.insert(names.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  if (!cursor || *cursor == 0 || names.size() >= kScanLimit) return std::nullopt;
  return cursor;
}

Task<Reply> checked(Task<Reply> exchange) {
  Reply reply = co_await std::move(exchange);
  if (const Reply* error = redis::find_error(reply)) throw redis::RedisError(redis::error_text(error->text));
  co_return reply;
}

Task<void> scan_node(std::shared_ptr<redis::ClusterClient> client, std::string node,
                     std::string pattern, std::vector<std::string>& names) {
  uint64_t cursor = 0;
  for (;;) {
    Reply reply = co_await checked(client->exec_on(
        node, {"SCAN", std::to_string(cursor), "MATCH", pattern, "COUNT", kScanBatch}));
    std::optional<uint64_t> next = take_scan_reply(reply, names);
    if (!next) co_return;
    cursor = *next;
  }
}

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
  });
}

}  // namespace

Task<Json> redis_connect(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_connect", call.args);
  const std::string session_id = session_of(args);
  const std::string host = args.required<std::string>("host");
  const int64_t port = args.required<int64_t>("port");
  if (port < 0 || port > 65535) {
    throw CommandError(invalid_args_text("redis_connect", "port",
                                         "port " + std::to_string(port) + " is out of range"));
  }
  const auto username = redis::clean_username(args.optional<std::string>("username"));
  const auto password = redis::clean_password(args.optional<std::string>("password"));
  const int64_t db = args.optional<int64_t>("db").value_or(0);
  const bool cluster = args.optional<bool>("cluster").value_or(false);
  const auto nodes = args.optional<std::vector<std::string>>("nodes").value_or(std::vector<std::string>{});
  const auto executor = context.runtime.io().get_executor();
  const SessionGeneration::Mark started = context.state.generation.mark();

  Conn conn;
  if (!cluster) {
    if (host.empty() || port == 0) {
      throw CommandError("Bağlantı kurulamadı: " +
                         std::string(host.empty() ? "the host is empty" : "port 0 is not a server port"));
    }
    redis::NodeOptions options;
    options.host = host;
    options.port = static_cast<uint16_t>(port);
    options.username = username;
    options.password = password;
    options.db = db;
    options.command_timeout = context.state.command_timeout;
    std::shared_ptr<redis::NodeConnection> node;
    std::string failure;
    try {
      node = co_await redis::NodeConnection::open(executor, options);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!node) throw CommandError("Bağlantı hatası: " + failure);
    conn = redis::Single{std::move(node)};
  } else {
    redis::ClusterClient::Options options;
    for (const std::string& seed : redis::seed_list(host, static_cast<uint16_t>(port), nodes)) {
      std::optional<redis::Address> address = redis::parse_redis_url(seed);
      if (!address) throw CommandError("Cluster kurulamadı: invalid seed address " + seed);
      options.seeds.push_back(*address);
    }
    options.username = username;
    options.password = password;
    options.command_timeout = context.state.command_timeout;
    std::shared_ptr<redis::ClusterClient> client;
    std::string failure;
    try {
      client = co_await redis::ClusterClient::open(executor, std::move(options));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!client) throw CommandError("Bağlantı hatası: " + failure);
    conn = redis::Cluster{std::move(client)};
  }
  auto session = std::make_shared<RedisSession>(std::move(conn));
  // A session opened again under the same id ends the one it replaces, like a disconnect.
  if (std::shared_ptr<RedisSession> replaced = context.state.sessions.insert(session_id, session)) {
    redis::close_session(*replaced, kSessionEndedText);
  }
  // Stored first and checked after: a sign-out either took it out of the map or is seen here.
  // Dropping the last handle closes the connection.
  if (context.state.generation.ended(started)) {
    context.state.sessions.remove_if_same(session_id, session);
    throw_session_ended();
  }
  co_return nullptr;
}

void redis_end_sessions(RedisState& state) {
  state.generation.advance();
  // Commands under way hold their own handles to the connections, so dropping the sessions alone
  // would leave a blocking read (BLPOP) waiting, to take the next item pushed for a page that is
  // gone: every connection is closed here, whoever holds it.
  for (const std::shared_ptr<RedisSession>& session : state.sessions.take_all())
    redis::close_session(*session, kSessionEndedText);
}

Task<Json> redis_close(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_close", call.args);
  // A command still running holds its connection: a blocking read (BLPOP) would wait on and
  // take the next item pushed for another program. Both connections close now.
  if (std::shared_ptr<RedisSession> session = context.state.sessions.remove(session_of(args))) {
    redis::close_session(*session, kSessionEndedText);
  }
  co_return nullptr;
}

Task<Json> redis_command(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_command", call.args);
  const std::string session_id = session_of(args);
  redis::Command command = args.required<std::vector<std::string>>("args");
  if (command.empty()) throw CommandError("Komut yok");
  // What the user types in the console goes on the console's connection; the view's own changes
  // (a list element, a hash field, a rename) on the session's.
  const bool console = args.optional<bool>("console").value_or(false);
  std::shared_ptr<RedisSession> session = redis::get_session(context.state, session_id);
  const bool cluster = std::holds_alternative<redis::Cluster>(session->conn);
  if (std::optional<std::string> refusal = redis::refused_command(command, cluster)) throw CommandError(*refusal);
  Conn conn = console ? co_await redis::console_conn(std::move(session), context.runtime.io().get_executor())
                      : session->conn;
  Reply reply = co_await redis::run(std::move(conn), std::move(command));
  co_return redis::rv_to_json(reply);
}

Task<Json> redis_keys(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_keys", call.args);
  const std::string session_id = session_of(args);
  const std::string pattern_arg = args.required<std::string>("pattern");
  Conn conn = redis::get_conn(context.state, session_id);
  const std::string pattern = blank(pattern_arg) ? "*" : pattern_arg;
  std::vector<std::string> names;
  if (auto* cluster = std::get_if<redis::Cluster>(&conn)) {
    // Every master holds its own keys and its own cursor: scan each, then merge.
    for (const std::string& node : cluster->client->masters()) {
      co_await scan_node(cluster->client, node, pattern, names);
      if (names.size() >= kScanLimit) break;
    }
  } else {
    uint64_t cursor = 0;
    for (;;) {
      Reply reply = co_await redis::run(
          conn, {"SCAN", std::to_string(cursor), "MATCH", pattern, "COUNT", kScanBatch});
      std::optional<uint64_t> next = take_scan_reply(reply, names);
      if (!next) break;
      cursor = *next;
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  co_return Json(names);
}

Task<Json> redis_types(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_types", call.args);
  const std::string session_id = session_of(args);
  const auto keys = args.required<std::vector<std::string>>("keys");
  Conn conn = redis::get_conn(context.state, session_id);
  redis::ObjectBuilder types;
  if (auto* single = std::get_if<redis::Single>(&conn)) {
    if (keys.empty()) co_return types.take();
    std::vector<redis::Command> commands;
    commands.reserve(keys.size());
    for (const std::string& key : keys) commands.push_back({"TYPE", key});
    std::vector<Reply> replies = co_await single->node->pipeline(std::move(commands));
    Reply list = Reply::of_list(Reply::Kind::Array, std::move(replies));
    if (const Reply* error = redis::find_error(list)) throw redis::RedisError(redis::error_text(error->text));
    std::vector<std::string> texts = redis::flat_strings(list);
    for (size_t i = 0; i < keys.size() && i < texts.size(); ++i) types.set(keys[i], std::move(texts[i]));
    co_return types.take();
  }
  for (const std::string& key : keys) {
    std::optional<Reply> reply;
    try {
      reply = co_await redis::run(conn, {"TYPE", key});
    } catch (const std::exception&) {
      continue;  // on a cluster a key whose TYPE fails is left out
    }
    types.set(key, redis::rv_str(*reply).value_or(""));
  }
  co_return types.take();
}

Task<Json> redis_get(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_get", call.args);
  const std::string session_id = session_of(args);
  const std::string key = args.required<std::string>("key");
  Conn conn = redis::get_conn(context.state, session_id);
  const std::string type = redis::rv_str(co_await redis::run(conn, {"TYPE", key})).value_or("none");
  const Reply ttl_reply = co_await redis::run(conn, {"TTL", key});
  const int64_t ttl = ttl_reply.kind == Reply::Kind::Integer ? ttl_reply.integer : -1;
  if (std::optional<std::string> count = size_command(type)) {
    const Reply size = co_await redis::run(conn, {*count, key});
    if (size.kind == Reply::Kind::Integer && size.integer > kValueLimit) {
      throw CommandError("Değer çok büyük: " + std::to_string(size.integer) + " öğe; en çok " +
                         std::to_string(kValueLimit) +
                         " öğe okunur. Konsoldan parça parça okunabilir (LRANGE, SSCAN, HSCAN, ZRANGE).");
    }
  }
  Json value = nullptr;
  // Whether some text of the value was not UTF-8 and reaches the page changed: the page must not
  // write such a text back, nor name an element by it.
  bool lossy = false;
  auto read = [&](Reply reply) {
    lossy = lossy || redis::changed_as_text(reply);
    return reply;
  };
  if (type == "string") {
    value = redis::rv_to_json(read(co_await redis::run(conn, {"GET", key})));
  } else if (type == "list") {
    value = redis::rv_to_json(read(co_await redis::run(conn, {"LRANGE", key, "0", "-1"})));
  } else if (type == "set") {
    value = redis::rv_to_json(read(co_await redis::run(conn, {"SMEMBERS", key})));
  } else if (type == "hash") {
    const auto texts = redis::flat_strings(read(co_await redis::run(conn, {"HGETALL", key})));
    redis::ObjectBuilder hash;
    for (size_t i = 0; i + 1 < texts.size(); i += 2) hash.set(texts[i], texts[i + 1]);
    value = hash.take();
  } else if (type == "zset") {
    const auto texts =
        redis::flat_strings(read(co_await redis::run(conn, {"ZRANGE", key, "0", "-1", "WITHSCORES"})));
    value = Json::array();
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
      value.push_back(Json{{"member", texts[i]}, {"score", redis::score_json(texts[i + 1])}});
    }
  }
  co_return Json{{"keyType", type}, {"ttl", ttl}, {"value", std::move(value)}, {"lossy", lossy}};
}

Task<Json> redis_set(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_set", call.args);
  const std::string session_id = session_of(args);
  const std::string key = args.required<std::string>("key");
  const std::string value = args.required<std::string>("value");
  const std::optional<int64_t> ttl = args.optional<int64_t>("ttl");
  Conn conn = redis::get_conn(context.state, session_id);
  redis::Command command{"SET", key, value};
  if (ttl && *ttl >= 1) {
    command.push_back("EX");
    command.push_back(std::to_string(*ttl));
  }
  co_await redis::run(std::move(conn), std::move(command));
  co_return nullptr;
}

Task<Json> redis_expire(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_expire", call.args);
  const std::string session_id = session_of(args);
  const std::string key = args.required<std::string>("key");
  const int64_t ttl = args.required<int64_t>("ttl");
  Conn conn = redis::get_conn(context.state, session_id);
  if (ttl >= 1) {
    co_await redis::run(std::move(conn), {"EXPIRE", key, std::to_string(ttl)});
  } else {
    co_await redis::run(std::move(conn), {"PERSIST", key});
  }
  co_return nullptr;
}

Task<Json> redis_del(Call call, FeatureContext<RedisState> context) {
  const Args args("redis_del", call.args);
  const std::string session_id = session_of(args);
  const std::string key = args.required<std::string>("key");
  Conn conn = redis::get_conn(context.state, session_id);
  const Reply removed = co_await redis::run(std::move(conn), {"DEL", key});
  // A listed name that was not UTF-8 reaches the page changed and names no key: say so instead of
  // answering as if it had been deleted.
  if (removed.kind == Reply::Kind::Integer && removed.integer == 0 &&
      key.find("\xEF\xBF\xBD") != std::string::npos) {
    throw CommandError(
        "Anahtar silinemedi: adı UTF-8 olmayan baytlar içeriyor ve tam okunamadı");
  }
  co_return nullptr;
}

}  // namespace orvane
