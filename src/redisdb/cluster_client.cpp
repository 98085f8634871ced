/*
 * Routes Redis commands across a cluster by key slot. refresh asks the known nodes, then the
 * seeds, for CLUSTER SLOTS, and apply_slots turns the answer into slots_, one index per slot into
 * nodes_. open also reads the COMMAND table into commands_, which first_key uses to find a
 * command's first key. exec_routed maps that key through key_slot and node_for to an address,
 * takes a per-address connection from connection(), and follows MOVED, ASK, TRYAGAIN and
 * CLUSTERDOWN replies, reading the map again between retries. mutex_ guards nodes_, slots_,
 * connections_, commands_ and closed_, and is never held across a co_await.
 */
#include "redisdb/cluster_client.h"

#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <charconv>

namespace orvane::redis {

namespace asio = boost::asio;

namespace {

// Bitwise CRC16 with polynomial 0x1021, initial value 0 and no final XOR, most significant bit
// first; key_slot keeps its low 14 bits.
uint16_t crc16(std::string_view data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= static_cast<uint16_t>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Accepts only a whole decimal number from 1 to 65535: "6379" gives 6379, while "0", "70000",
// "63a" (parsing stops before the end) and "" give nothing.
std::optional<uint16_t> read_port(std::string_view text) {
  unsigned value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size() ||
      value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// "host:port" or "[v6]:port"; an unbracketed IPv6 host is split at its last colon.
std::optional<Address> parse_host_port(std::string_view text) {
  Address address;
  std::string_view port;
  // Bracketed form: "[::1]:6379" gives host "::1" and port "6379"; a missing "]", or anything but
  // ":" right after it, fails.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    // Splitting at the last colon lets "::1:6379" yield host "::1" and port "6379"; a text with no
    // colon has no port and fails.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  std::optional<uint16_t> number = read_port(port);
  if (address.host.empty() || !number) return std::nullopt;
  address.port = *number;
  return address;
}

// Only ASCII letters are folded, so lookups in commands_ match whatever case the user typed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view error_code(const Reply& reply) {
  std::string_view line = reply.text;
  return line.substr(0, line.find(' '));
}

// Waits on an asio timer, so the coroutine is suspended rather than blocking the executor's
// thread.
Task<void> pause(asio::any_io_executor executor, std::chrono::milliseconds delay) {
  asio::steady_timer timer(executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Reads one COMMAND entry by position: the integers at 3, 4 and 5 give first, last and step, the
// flags at 2 set movable when one is "movablekeys", and a non-empty element 9 marks subcommands. A
// missing or non-integer position reads as 0, and step is raised to at least 1.
KeySpec read_key_spec(const Reply& entry) {
  KeySpec spec;
  const auto& items = entry.items;
  auto integer = [&](size_t i) {
    return i < items.size() && items[i].kind == Reply::Kind::Integer ? items[i].integer : 0;
  };
  spec.first = static_cast<int>(integer(3));
  spec.last = static_cast<int>(integer(4));
  spec.step = std::max<int>(1, static_cast<int>(integer(5)));
  if (items.size() > 2) {
    for (const std::string& flag : flat_strings(items[2])) spec.movable |= flag == "movablekeys";
  }
  spec.has_subcommands = items.size() > 9 && !items[9].items.empty();
  return spec;
}

// Keys the table by lowercased name and recurses into each entry's element 9, so subcommands are
// stored under their own reported names, which first_key looks up as "name|sub". Entries that are
// not non-empty arrays, or whose first item yields no string, are skipped.
void read_command_table(const Reply& reply, std::unordered_map<std::string, KeySpec>& table) {
  for (const Reply& entry : reply.items) {
    if (entry.kind != Reply::Kind::Array || entry.items.empty()) continue;
    const std::optional<std::string> name = rv_str(entry.items[0]);
    if (!name) continue;
    table[lower(*name)] = read_key_spec(entry);
    if (entry.items.size() > 9) read_command_table(entry.items[9], table);
  }
}

}  // namespace

// "{user1}.name" and "{user1}.age" both hash "user1" and share a slot; "{}x" and "a{b" have no
// usable tag and hash the whole key. The mask keeps the result within 0 to 16383.
uint16_t key_slot(std::string_view key) {
  const size_t open = key.find('{');
  if (open != std::string_view::npos) {
    const size_t close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  return crc16(key) & 16383;
}

// Bracketing any host that contains a colon keeps the output parseable by parse_host_port, and
// this text is the key used in nodes_ and connections_.
std::string Address::text() const {
  const std::string port_text = std::to_string(port);
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port_text;
  return host + ":" + port_text;
}

std::optional<Address> parse_redis_url(std::string_view text) {
  constexpr std::string_view kScheme = "redis://";
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  text.remove_prefix(kScheme.size());
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view path = text.substr(slash + 1);
    if (!path.empty() && !std::all_of(path.begin(), path.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    text = text.substr(0, slash);
  }
  if (text.find('@') != std::string_view::npos) return std::nullopt;
  // A host with a colon in it must be a bracketed IPv6 literal.
  if (text.empty() || (text.front() != '[' && std::count(text.begin(), text.end(), ':') != 1)) {
    return std::nullopt;
  }
  return parse_host_port(text);
}

// The map is read first because masters() has nothing to return without it; the COMMAND table is
// then asked of the first master. An error reply leaves commands_ empty, so first_key finds no key
// for any command and exec sends each one to node_for(nullopt).
Task<std::shared_ptr<ClusterClient>> ClusterClient::open(asio::any_io_executor executor,
                                                         Options options) {
  auto client = std::make_shared<ClusterClient>(std::move(executor), std::move(options));
  co_await refresh(client);
  const std::vector<std::string> nodes = client->masters();
  if (nodes.empty()) throw RedisError("The cluster serves no slots");
  // Without the command table (an ACL user may not read it) every command goes to the first
  // master and reaches its node through the cluster's redirections.
  Reply table = co_await client->exec_on(nodes.front(), {"COMMAND"});
  std::unordered_map<std::string, KeySpec> commands;
  if (!find_error(table)) read_command_table(table, commands);
  std::lock_guard lock(client->mutex_);
  client->commands_ = std::move(commands);
  co_return client;
}

// Builds the whole map in locals and swaps it in under one lock, so readers never see a
// half-applied map. Slots missing from the reply stay -1, and a later range overwrites an earlier
// one for the same slot. An empty or "?" host is replaced by the host of the node that answered.
void ClusterClient::apply_slots(const Reply& reply, const Address& from) {
  std::vector<std::string> nodes;
  std::array<int16_t, 16384> slots;
  slots.fill(-1);
  for (const Reply& range : reply.items) {
    const auto& items = range.items;
    if (items.size() < 3 || items[0].kind != Reply::Kind::Integer ||
        items[1].kind != Reply::Kind::Integer || items[2].items.size() < 2) {
      continue;
    }
    std::string host = rv_str(items[2].items[0]).value_or("");
    if (host.empty() || host == "?") host = from.host;
    const Reply& port = items[2].items[1];
    // A range whose port is outside 1..65535 is dropped, and its slots stay unserved.
    if (port.kind != Reply::Kind::Integer || port.integer <= 0 || port.integer > 65535) continue;
    const std::string text = Address{host, static_cast<uint16_t>(port.integer)}.text();
    auto found = std::find(nodes.begin(), nodes.end(), text);
    // Taken before push_back: for a new address found is end(), and the difference equals the
    // current size, which becomes the new entry's index (with two nodes known, a third gets index
    // 2).
    const auto index = static_cast<int16_t>(found - nodes.begin());
    if (found == nodes.end()) nodes.push_back(text);
    // Bounds are clamped to 0..16383, so a range such as -5..20 fills slots 0 to 20 and never
    // writes outside slots.
    for (int64_t slot = std::max<int64_t>(0, items[0].integer);
         slot <= std::min<int64_t>(16383, items[1].integer); ++slot) {
      slots[slot] = index;
    }
  }
  std::lock_guard lock(mutex_);
  nodes_ = std::move(nodes);
  slots_ = slots;
}

// Tries the nodes of the current map first, then any seed not already among them, each once and in
// that order; the first that answers CLUSTER SLOTS with an array replaces the map. When all fail
// it throws the last failure seen, or "No seed address" when there was nothing to try.
Task<void> ClusterClient::refresh(std::shared_ptr<ClusterClient> self) {
  std::vector<std::string> candidates;
  {
    std::lock_guard lock(self->mutex_);
    candidates = self->nodes_;
  }
  for (const Address& seed : self->options_.seeds) {
    const std::string text = seed.text();
    if (std::find(candidates.begin(), candidates.end(), text) == candidates.end()) {
      candidates.push_back(text);
    }
  }
  std::string last_error = "No seed address";
  for (const std::string& candidate : candidates) {
    try {
      std::shared_ptr<NodeConnection> node = co_await connection(self, candidate);
      Reply reply = co_await node->exec({"CLUSTER", "SLOTS"});
      if (const Reply* error = find_error(reply)) {
        last_error = error_text(error->text);
        continue;
      }
      if (reply.kind != Reply::Kind::Array) {
        last_error = "CLUSTER SLOTS gave no slot list";
        continue;
      }
      // Each candidate comes from Address::text(), which parse_host_port reads back; the answering
      // node's host fills in hosts the reply leaves out.
      self->apply_slots(reply, *parse_host_port(candidate));
      co_return;
    } catch (const RedisError& e) {
      last_error = e.what();
    }
  }
  throw RedisError(last_error);
}

// Returns the cached connection for the address unless it is broken; otherwise opens one with the
// client's credentials and timeouts while the lock is not held. After the open it checks again: a
// close() in the meantime closes the new connection and throws, and a live connection stored
// meanwhile by a concurrent call is returned instead of the new one.
Task<std::shared_ptr<NodeConnection>> ClusterClient::connection(std::shared_ptr<ClusterClient> self,
                                                                std::string address) {
  {
    std::lock_guard lock(self->mutex_);
    if (self->closed_) throw RedisError(*self->closed_);
    auto found = self->connections_.find(address);
    if (found != self->connections_.end() && !found->second->broken()) co_return found->second;
  }
  std::optional<Address> parsed = parse_host_port(address);
  if (!parsed) throw RedisError("Invalid node address " + address);
  NodeOptions options;
  options.host = parsed->host;
  options.port = parsed->port;
  options.username = self->options_.username;
  options.password = self->options_.password;
  options.connect_timeout = self->options_.connect_timeout;
  options.command_timeout = self->options_.command_timeout;
  std::shared_ptr<NodeConnection> opened = co_await NodeConnection::open(self->executor_, options);
  std::lock_guard lock(self->mutex_);
  if (self->closed_) {
    opened->close(*self->closed_);
    throw RedisError(*self->closed_);
  }
  auto& slot = self->connections_[address];
  if (!slot || slot->broken()) slot = opened;  // else another call connected first: use its
  co_return slot;
}

// Only the first call takes effect; later calls return at once. The map is emptied under the lock,
// each connection is closed after the lock is released, and closed_ makes connection() refuse to
// open new ones.
void ClusterClient::close(const std::string& text) {
  std::unordered_map<std::string, std::shared_ptr<NodeConnection>> connections;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = text;
    connections.swap(connections_);
  }
  for (auto& [address, connection] : connections) connection->close(text);
}

void ClusterClient::throw_if_closed() const {
  std::lock_guard lock(mutex_);
  if (closed_) throw RedisError(*closed_);
}

// Erases only when the cached entry is still this very connection, so a fresh one that another
// call stored after the break is kept.
void ClusterClient::forget(const std::string& address,
                           const std::shared_ptr<NodeConnection>& connection) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(address);
  if (found != connections_.end() && found->second == connection) connections_.erase(found);
}

// Without a slot, picks the node serving the lowest served slot, then the first known node, then
// an empty string when nodes_ is empty. With a slot, an unserved one gives an empty string, which
// exec_routed reports.
std::string ClusterClient::node_for(std::optional<uint16_t> slot) const {
  std::lock_guard lock(mutex_);
  if (!slot) {
    for (int16_t index : slots_) {
      if (index >= 0) return nodes_[index];
    }
    return nodes_.empty() ? std::string{} : nodes_.front();
  }
  const int16_t index = slots_[*slot];
  return index >= 0 ? nodes_[index] : std::string{};
}

// Each served node once, in the order its first slot appears: slots 0-5460 on A and 5461-16383 on
// B give {A, B}. Nodes that serve no slot are left out.
std::vector<std::string> ClusterClient::masters() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  std::vector<bool> seen(nodes_.size(), false);
  for (int16_t index : slots_) {
    if (index >= 0 && !seen[index]) {
      seen[index] = true;
      out.push_back(nodes_[index]);
    }
  }
  return out;
}

// Finds the spec under the lowercased name and, for a command with subcommands, under "name|sub",
// keeping the parent's spec when that is unknown. Movable keys are asked of a node with COMMAND
// GETKEYS and the first returned key is used; otherwise the key sits at position first, so {"GET",
// "k"} with first 1 gives "k". A position of 0 or past the end gives nothing.
Task<std::optional<std::string>> ClusterClient::first_key(std::shared_ptr<ClusterClient> self,
                                                          const Command& command) {
  std::optional<KeySpec> spec;
  {
    std::lock_guard lock(self->mutex_);
    const std::string name = lower(command.front());
    auto found = self->commands_.find(name);
    if (found != self->commands_.end()) {
      spec = found->second;
      if (spec->has_subcommands && command.size() > 1) {
        auto sub = self->commands_.find(name + "|" + lower(command[1]));
        if (sub != self->commands_.end()) spec = sub->second;
      }
    }
  }
  if (!spec) co_return std::nullopt;  // unknown to the server: any node answers the error
  if (spec->movable) {
    Command ask{"COMMAND", "GETKEYS"};
    ask.insert(ask.end(), command.begin(), command.end());
    const std::string node = self->node_for(std::nullopt);
    if (node.empty()) co_return std::nullopt;
    Reply keys = co_await exec_on_node(self, node, std::move(ask));
    if (keys.kind != Reply::Kind::Array || keys.items.empty() ||
        keys.items[0].kind != Reply::Kind::Bulk) {
      co_return std::nullopt;
    }
    co_return keys.items[0].text;
  }
  if (spec->first <= 0 || static_cast<size_t>(spec->first) >= command.size()) co_return std::nullopt;
  co_return command[spec->first];
}

// An error reply comes back as a reply. Only a thrown failure drops the connection from the cache,
// so the next call opens a new one, and the failure is rethrown with the same text.
Task<Reply> ClusterClient::exec_on_node(std::shared_ptr<ClusterClient> self, std::string address,
                                        Command command) {
  std::shared_ptr<NodeConnection> node = co_await connection(self, address);
  bool broke = false;
  std::optional<Reply> reply;
  std::string failure;
  try {
    reply = co_await node->exec(std::move(command));
  } catch (const RedisError& e) {
    broke = true;
    failure = e.what();
  }
  if (broke) {
    self->forget(address, node);
    throw RedisError(failure);
  }
  co_return std::move(*reply);
}

// Makes up to kMaxAttempts sends. A MOVED or ASK reply switches the target and goes straight to
// the next attempt. An unreachable node, an unserved slot, TRYAGAIN or CLUSTERDOWN waits, reads
// the map again and retries. The last attempt returns whatever reply it gets.
Task<Reply> ClusterClient::exec_routed(std::shared_ptr<ClusterClient> self, Command command) {
  std::optional<std::string> key = co_await first_key(self, command);
  std::optional<uint16_t> slot;
  if (key) slot = key_slot(*key);
  std::string target = self->node_for(slot);
  bool asking = false;
  std::string failure;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    self->throw_if_closed();  // a closed client is not retried
    const bool last = attempt + 1 == kMaxAttempts;
    if (target.empty()) {
      failure = "No cluster node serves slot " + std::to_string(slot.value_or(0));
    } else {
      // A node that cannot be reached (stopped, or failed over) is retried after the slot map
      // has been read again; a connection that breaks while the command is under way is not,
      // since the command may have run.
      std::shared_ptr<NodeConnection> node;
      try {
        node = co_await connection(self, target);
      } catch (const RedisError& e) {
        failure = e.what();
      }
      if (node) {
        std::optional<Reply> reply;
        std::string broke;
        try {
          if (asking) {
            // ASK redirects only this one command: ASKING and the command go in one pipeline so
            // nothing else runs between them on that connection, and the second reply is the
            // command's.
            std::vector<Reply> replies = co_await node->pipeline({{"ASKING"}, command});
            reply = std::move(replies[1]);
          } else {
            reply = co_await node->exec(command);
          }
        } catch (const RedisError& e) {
          broke = e.what();
        }
        if (!reply) {
          self->forget(target, node);
          throw RedisError(broke);
        }
        if (reply->kind != Reply::Kind::Error || last) co_return std::move(*reply);
        const std::string_view code = error_code(*reply);
        if (code == "MOVED" || code == "ASK") {
          // "MOVED 3999 127.0.0.1:6381"
          const std::string_view line = reply->text;
          const size_t second = line.find(' ', code.size() + 1);
          const std::optional<Address> to =
              second == std::string_view::npos ? std::nullopt : parse_host_port(line.substr(second + 1));
          if (!to) co_return std::move(*reply);
          target = to->text();
          asking = code == "ASK";
          // MOVED is treated as lasting, so the slot's entry is repointed, adding the node when it
          // is new; ASK leaves the map alone, and a keyless command has no slot to update.
          if (code == "MOVED" && slot) {
            std::lock_guard lock(self->mutex_);
            auto found = std::find(self->nodes_.begin(), self->nodes_.end(), target);
            if (found == self->nodes_.end()) found = self->nodes_.insert(self->nodes_.end(), target);
            self->slots_[*slot] = static_cast<int16_t>(found - self->nodes_.begin());
          }
          continue;
        }
        // Any other error is the command's own answer and is returned without a retry.
        if (code != "TRYAGAIN" && code != "CLUSTERDOWN") co_return std::move(*reply);
        failure = error_text(reply->text);
      }
    }
    if (last) break;
    // The wait grows linearly: with the default 100 ms, the pauses after attempts 1 to 5 are 100,
    // 200, 300, 400 and 500 ms.
    co_await pause(self->executor_, self->options_.retry_delay * (attempt + 1));
    try {
      co_await refresh(self);
    } catch (const RedisError&) {
      // keep the old map; the next attempt reports what fails
    }
    // The target is read again even when refresh failed, and asking is reset because an ASK target
    // applies only to the send that followed it.
    target = self->node_for(slot);
    asking = false;
  }
  throw RedisError(failure);
}

// shared_from_this keeps the client alive for the whole coroutine; it requires the client to be
// owned by a shared_ptr, as open() makes it.
Task<Reply> ClusterClient::exec(Command command) {
  co_return co_await exec_routed(shared_from_this(), std::move(command));
}

Task<Reply> ClusterClient::exec_on(std::string address, Command command) {
  co_return co_await exec_on_node(shared_from_this(), std::move(address), std::move(command));
}

}  // namespace orvane::redis
