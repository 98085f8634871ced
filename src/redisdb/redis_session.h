#pragma once
// What every Redis command shares: the session look-up, running one command on a session's
// connection of either kind, and opening the connections.
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "redisdb/cluster_client.h"
#include "redisdb/node_connection.h"
#include "redisdb/redis_state.h"
#include "redisdb/reply.h"

namespace orvane::redis {

// The session, or CommandError "Redis oturumu bulunamadı".
std::shared_ptr<RedisSession> get_session(RedisState& state, const std::string& session_id);
// A copy of the session's connection, or CommandError "Redis oturumu bulunamadı".
Conn get_conn(RedisState& state, const std::string& session_id);

// The connection the console's commands go on: on a single node the console's own, opened with
// the session's settings the first time (it heals itself after a break: NodeOptions::console);
// on a cluster the session's. Throws CommandError when the console's connection cannot be opened,
// or "Oturum kapandı" once the session was closed.
Task<Conn> console_conn(std::shared_ptr<RedisSession> session, boost::asio::any_io_executor executor);

// Closes every connection of the session now, whoever still holds them (see NodeConnection::close),
// and any console connection still opening as it finishes.
void close_session(RedisSession& session, const std::string& text);

// Runs one command. A broken exchange, and an error reply anywhere in the reply, throw
// RedisError with the text the page shows.
Task<Reply> run(Conn conn, Command command);

// The user name counts only when it holds something besides white space (it is then sent as
// given, spaces included); the password only when it is not empty (it is never trimmed).
std::optional<std::string> clean_username(const std::optional<std::string>& username);
std::optional<std::string> clean_password(const std::optional<std::string>& password);

// The cluster's seed addresses: "redis://host:port" first, then each entry of `nodes` trimmed,
// with any repeated "redis://" prefix removed and `port` added when the entry has none; empty
// entries and repeats are dropped. IPv6 literals are put in brackets.
std::vector<std::string> seed_list(const std::string& host, uint16_t port,
                                   const std::vector<std::string>& nodes);

// Why the page may not send `command` on a shared connection (it would switch the connection
// to push mode, change or close it, or hold it without end; on a cluster, open a transaction on
// a node whose connection the view's own commands share, or sign in as another user on one node
// of it), or nothing.
std::optional<std::string> refused_command(const Command& command, bool cluster = false);

}  // namespace orvane::redis
