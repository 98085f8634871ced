#pragma once
// One multiplexed connection to one Redis node. Commands sent through it from any thread are
// pipelined on the one socket and their replies handed back in sending order, so concurrent
// callers never wait for each other's round trips. When the socket breaks (the server closed it,
// restarted or timed it out as idle, a reply never came, the kernel's keepalive gave up), every
// call still waiting fails with the same text and is never sent again; the next call opens a new
// socket with the same options before it sends anything (the console's, with the database the
// user chose: see NodeOptions::console). Only close() ends the connection for good.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "redisdb/reply.h"

namespace orvane::redis {

struct NodeOptions {
  std::string host;
  uint16_t port = 6379;
  std::optional<std::string> username;  // sent only together with a password
  std::optional<std::string> password;
  int64_t db = 0;
  // Resolving, connecting and the set-up exchange together; a host that never answers fails
  // the attempt instead of holding it for ever.
  std::chrono::milliseconds connect_timeout{10000};
  // How long one call waits for its reply. The connection is then dropped, since the server's
  // late reply would hold up every later call behind it on a path that may never carry it.
  std::chrono::milliseconds command_timeout{60000};
  // The console's connection, which holds what the user typed (redisdb/console_state.h): the new
  // socket selects the database the user chose, and a call begun on the lost socket while it
  // held a transaction, a watch or a user signed in with AUTH fails with what was lost and is
  // not sent.
  bool console = false;
};

class NodeConnection {
 public:
  struct Impl;

  // Connects and runs the set-up exchange (AUTH with the password, and the user name when there
  // is one; SELECT when `db` is not 0). Throws RedisError with the failure's text.
  static Task<std::shared_ptr<NodeConnection>> open(boost::asio::any_io_executor executor,
                                                   NodeOptions options);

  NodeConnection(boost::asio::any_io_executor executor, std::shared_ptr<Impl> impl)
      : executor_(std::move(executor)), impl_(std::move(impl)) {}
  // Closes the socket; calls still waiting fail.
  ~NodeConnection();
  NodeConnection(const NodeConnection&) = delete;
  NodeConnection& operator=(const NodeConnection&) = delete;

  // Sends the commands in one write and answers their replies in order. Error replies are
  // answered like any reply; only a broken exchange or a time-out throws.
  Task<std::vector<Reply>> pipeline(std::vector<Command> commands);
  Task<Reply> exec(Command command);

  // Ends the connection now, whoever else still holds it: calls waiting for their replies, and
  // every later call, fail with `text`, and nothing more is read from the server nor any new
  // connection opened.
  void close(const std::string& text);

  // True while the socket is lost (the next call opens another before it sends) and once close()
  // was called (every later call fails).
  bool broken() const;

  // What the connection was opened with; a socket opened again keeps it, with the console's
  // chosen database.
  NodeOptions options() const;

 private:
  // The socket calls go to: the current one, or a new one when the current one broke.
  Task<std::shared_ptr<Impl>> live();
  Task<std::vector<Reply>> send(std::vector<Command> commands);

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;  // never held across I/O
  std::shared_ptr<Impl> impl_;
  std::optional<std::string> closed_;  // what calls fail with once close() was called
};

}  // namespace orvane::redis
