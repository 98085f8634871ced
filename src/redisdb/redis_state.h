#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "core/session_generation.h"
#include "core/session_map.h"

namespace orvane {

namespace redis {
class NodeConnection;
class ClusterClient;

// The live connection of one session. Copies are handles to the same connection, which closes
// when the last of them is dropped.
struct Single {
  std::shared_ptr<NodeConnection> node;
};
struct Cluster {
  std::shared_ptr<ClusterClient> client;
};
using Conn = std::variant<Single, Cluster>;
}  // namespace redis

// One Redis session: its connection to a single node or a cluster, shared by the view's own
// reads and writes and the console, and on a single node the console's connection of its own.
struct RedisSession {
  explicit RedisSession(redis::Conn c) : conn(std::move(c)) {}

  redis::Conn conn;
  // Opened at the console's first command on a single node: what the user does in the console
  // (MULTI, WATCH, SELECT, CLIENT SETNAME…) holds that connection alone, so the view's SCAN,
  // TYPE, reads and saves never enter the user's transaction nor move to the user's database.
  std::mutex console_mutex;  // held only to read or set `console` and `closed`, never across I/O
  std::shared_ptr<redis::NodeConnection> console;
  bool closed = false;  // no console connection opens any more
};

struct RedisState {
  SessionGeneration generation;
  SessionMap<RedisSession> sessions;
  // How long a command waits for its reply; tests shorten it.
  std::chrono::milliseconds command_timeout{60000};
};

}  // namespace orvane
