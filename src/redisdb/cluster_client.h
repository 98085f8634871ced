#pragma once
// A connection to a Redis cluster: the slot map learnt from CLUSTER SLOTS, one multiplexed
// connection per node opened when first needed, commands routed by the slot of their first key
// and the cluster's MOVED and ASK redirections followed.
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "redisdb/node_connection.h"

namespace orvane::redis {

// CRC16 (XMODEM) of the key's hash tag (the part between the first "{" and the next "}" when
// that is not empty) or of the whole key, modulo 16384.
uint16_t key_slot(std::string_view key);

struct Address {
  std::string host;
  uint16_t port = 0;
  // "host:port", or "[host]:port" for an IPv6 literal.
  std::string text() const;
};

// Reads "redis://host:port" (the host may be a bracketed IPv6 literal; a trailing "/" or "/N"
// is allowed). Nothing for a text that is not such an address.
std::optional<Address> parse_redis_url(std::string_view text);

// How a command names its keys, from the server's COMMAND table.
struct KeySpec {
  int first = 0;  // 0: no keys at fixed positions
  int last = 0;   // negative: counted from the end
  int step = 1;
  bool movable = false;  // positions depend on the arguments (asked with COMMAND GETKEYS)
  bool has_subcommands = false;
};

class ClusterClient : public std::enable_shared_from_this<ClusterClient> {
 public:
  struct Options {
    std::vector<Address> seeds;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds command_timeout{60000};
    std::chrono::milliseconds retry_delay{100};  // grows with each attempt
  };
  static constexpr int kMaxAttempts = 6;

  // Learns the slot map and the command table from the first seed that answers.
  static Task<std::shared_ptr<ClusterClient>> open(boost::asio::any_io_executor executor,
                                                   Options options);

  ClusterClient(boost::asio::any_io_executor executor, Options options)
      : executor_(std::move(executor)), options_(std::move(options)) {}

  // Sends the command to the node serving its first key (any master for a command without
  // keys), following redirections. Error replies are answered, not thrown.
  Task<Reply> exec(Command command);
  // Sends the command to one node as it is, without redirections.
  Task<Reply> exec_on(std::string address, Command command);
  // The addresses of the nodes that serve slots, in slot order.
  std::vector<std::string> masters() const;
  // Ends every node connection now, whoever still holds the client: commands under way and every
  // later one fail with `text`, and no node is connected again.
  void close(const std::string& text);

 private:
  static Task<void> refresh(std::shared_ptr<ClusterClient> self);
  static Task<std::shared_ptr<NodeConnection>> connection(std::shared_ptr<ClusterClient> self,
                                                          std::string address);
  static Task<std::optional<std::string>> first_key(std::shared_ptr<ClusterClient> self,
                                                    const Command& command);
  static Task<Reply> exec_routed(std::shared_ptr<ClusterClient> self, Command command);
  static Task<Reply> exec_on_node(std::shared_ptr<ClusterClient> self, std::string address,
                                  Command command);
  void apply_slots(const Reply& reply, const Address& from);
  std::string node_for(std::optional<uint16_t> slot) const;
  void forget(const std::string& address, const std::shared_ptr<NodeConnection>& connection);
  void throw_if_closed() const;

  boost::asio::any_io_executor executor_;
  Options options_;
  mutable std::mutex mutex_;  // never held across I/O
  std::vector<std::string> nodes_;
  std::array<int16_t, 16384> slots_{};  // index into nodes_, -1 when unserved
  std::unordered_map<std::string, std::shared_ptr<NodeConnection>> connections_;
  std::unordered_map<std::string, KeySpec> commands_;
  std::optional<std::string> closed_;  // what commands fail with once close() was called
};

}  // namespace orvane::redis
