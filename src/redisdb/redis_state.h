#pragma once
#include <chrono>
#include <memory>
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

// One Redis session: its connection to a single node or a cluster.
struct RedisSession {
  redis::Conn conn;
};

struct RedisState {
  SessionGeneration generation;
  SessionMap<RedisSession> sessions;
  // How long a command waits for its reply; tests shorten it.
  std::chrono::milliseconds command_timeout{60000};
};

}  // namespace orvane
