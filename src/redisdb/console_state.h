#pragma once
// What the user's own commands have made of the console's connection: the database chosen with
// SELECT, a user signed in with AUTH, an open MULTI, keys under WATCH. A connection opened again
// after a break starts from the connect options, so it selects the chosen database again, and a
// transaction, a watch or a typed user that the break dropped is told to the user instead of
// vanishing in silence.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "redisdb/reply.h"

namespace orvane::redis {

// What one command can change on its connection, read before it is sent.
struct ConsoleStep {
  enum class Kind { other, select, auth, multi, exec, discard, watch, unwatch };
  Kind kind = Kind::other;
  int64_t db = 0;  // for select
};

ConsoleStep console_step(const Command& command);

class ConsoleState {
 public:
  explicit ConsoleState(int64_t db = 0) : db_(db) {}

  // Takes in a command's reply, in the order the server answered.
  void apply(const ConsoleStep& step, const Reply& reply);

  int64_t db() const { return db_; }

  // Why a command sent while this connection was current is not run on the one that replaced
  // it: what the user had open or signed in on it. Nothing when the new connection is where the
  // user left the old one.
  std::optional<std::string> lost_text() const;

 private:
  void apply_done(const ConsoleStep& step, const Reply& reply);

  int64_t db_;
  bool user_typed_ = false;
  bool transaction_ = false;
  bool watching_ = false;
  std::vector<ConsoleStep> queued_;  // the transaction's commands, in order, until EXEC
};

}  // namespace orvane::redis
