#pragma once
// One live connection to a database server, as the pool and the commands use it. Every call
// blocks on the network and so runs on the runtime's blocking pool. A failure throws
// CommandError with the driver's text ("error returned from database: …" for a refusal by the
// server, "error communicating with database: …" for a broken connection).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/connect_failure.h"
#include "core/json.h"
#include "db/result_text.h"

namespace orvane::db {

using Clock = std::chrono::steady_clock;

// Rows as plain texts (null for SQL NULL), for the client's own catalog statements.
using TextRows = std::vector<std::vector<std::optional<std::string>>>;

// Stops whatever statement runs on one connection, from any thread. It may outlive its
// connection; it then reaches nothing.
class StatementCanceller {
 public:
  virtual ~StatementCanceller() = default;
  // Asks the server to stop the statement. Never waits: the request goes out on a thread of its
  // own that nobody joins, so a path that swallows it (a connect that never completes, an answer
  // that never comes) holds up no one. While one request is under way, asking again does nothing.
  virtual void cancel() = 0;
  // Closes the connection's socket under the statement, which then fails at once, whatever the
  // server or the path does.
  virtual void sever() = 0;
  // True while bytes the server sent wait in the socket, unread: the path is alive, whatever the
  // clock says (the program may have been paused while they came).
  virtual bool reply_waiting() const = 0;
};

// A canceller from the server's own stop request (`request`, which blocks for as long as the
// path lets it) and the connection's socket. The socket is reached through a duplicate of its own,
// so a sever never lands on a number the connection has closed and something else was given
// meanwhile.
class ServerCanceller final : public StatementCanceller {
 public:
  ServerCanceller(int socket, std::function<void()> request);
  ~ServerCanceller() override;
  ServerCanceller(const ServerCanceller&) = delete;
  ServerCanceller& operator=(const ServerCanceller&) = delete;

  void cancel() override;
  void sever() override;
  bool reply_waiting() const override;

 private:
  struct Request {
    std::function<void()> send;
    std::atomic<bool> under_way{false};
  };
  int socket_;
  std::shared_ptr<Request> request_;
};

// What one statement of a script did.
struct ScriptStep {
  // The rows it inserted, updated, deleted, merged or copied in; rows it only read do not count.
  uint64_t changed = 0;
  // It was BEGIN or START TRANSACTION (PostgreSQL), so the transaction open after it is the
  // script's own.
  bool began_transaction = false;
  // It was ROLLBACK: if no transaction is open after it, what the transaction held is gone (on
  // PostgreSQL also a COMMIT of a failed transaction, which the server answers as ROLLBACK).
  bool rolled_back = false;
};

// A COPY … FROM STDIN whose data the server refused: `data_line` is the line of the data (from 1)
// that it names.
class CopyDataError : public CommandError {
 public:
  CopyDataError(const std::string& text, size_t data_line) : CommandError(text), data_line(data_line) {}
  size_t data_line;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // One row-returning statement: its column names and rows, fetched a batch at a time and
  // written into `out` as the page's JSON (one object per row, keyed by column name).
  virtual void select(const std::string& statement, ResultText& out) = 0;
  // One statement without rows; the affected row count the server reports.
  virtual uint64_t exec(const std::string& statement) = 0;
  // One statement of any kind, as the user typed it: when the server says that it returns rows,
  // they are written into `out` as select() writes them and nothing is answered; otherwise the
  // affected row count the server reports. The statement runs once.
  virtual std::optional<uint64_t> run(const std::string& statement, ResultText& out) = 0;
  // One statement of a script file through the plain text protocol, as the engine's command-line
  // client sends it; rows it answers are read and dropped. `copy_data` is what the file holds for
  // a COPY … FROM STDIN, sent as the copy's data (a copy without it is ended with a failure).
  virtual ScriptStep run_script_statement(const std::string& statement,
                                          std::optional<std::string_view> copy_data) = 0;
  // Whether a backslash inside a '…' string escapes the next character, by the server's current
  // setting (PostgreSQL's standard_conforming_strings, MySQL's NO_BACKSLASH_ESCAPES).
  virtual bool backslash_escapes() = 0;
  // One statement with bound parameters ($1… on PostgreSQL, ? on MySQL; nullopt binds NULL),
  // answering its rows as texts, or the affected count when it returns none.
  virtual TextRows query_texts(const std::string& statement,
                               const std::vector<std::optional<std::string>>& params) = 0;
  // The same for row edits: values keep their JSON kind where the engine needs it.
  virtual uint64_t exec_values(const std::string& statement, const std::vector<Json>& params) = 0;

  // A cheap round trip: false when the connection no longer works.
  virtual bool ping() = 0;
  // True after a failure that left the connection unusable (lost socket, unfinished protocol
  // state); such a connection is closed instead of being reused.
  virtual bool broken() const = 0;
  // True while a transaction that the user began is open on this connection.
  virtual bool in_transaction() = 0;
  // Marks the connection as not to be reused: the pool closes it when it comes back, and the
  // server then rolls back its transaction and releases its locks.
  virtual void discard() = 0;
  // The server's id of this connection (PostgreSQL backend pid, MySQL thread id).
  virtual int64_t server_id() = 0;
  // What stops this connection's statements from another thread. Made with the connection, so
  // taking it needs no call into the driver while a statement runs.
  virtual std::shared_ptr<StatementCanceller> canceller() const = 0;
};

// Settings of one session, kept for every connection its pool opens.
struct ConnectSettings {
  std::string host;
  uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;
};

// Opens one connection before `deadline`, retrying while a PostgreSQL server is starting up or
// full. A refused connection, an unknown host, a rejected login and the deadline each fail at once
// with their own text (connect_failure_text); other failures with the driver's text.
std::unique_ptr<Connection> connect_postgres(const ConnectSettings& settings,
                                             Clock::time_point deadline);
std::unique_ptr<Connection> connect_mysql(const ConnectSettings& settings,
                                          Clock::time_point deadline);

// The driver's fixed texts.
inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";
std::string server_error(const std::string& text);         // "error returned from database: …"
std::string communication_error(const std::string& text);  // "error communicating with database: …"

// Why a connection could not be opened, in the words the page shows after "Bağlantı hatası: ",
// the same as the other tools' (core/connect_failure.h).
std::string connect_failure_text(ConnectFailure failure, const ConnectSettings& settings,
                                 const std::string& detail = {});

// What a plain TCP connection to the server's address shows, for drivers whose own error does not
// tell a refusal from other network failures.
enum class Reach { connected, refused, timed_out, unknown_host, failed };
Reach probe_tcp(const std::string& host, uint16_t port, Clock::time_point deadline);

// The pause before the next connection attempt: starts at 10 ms, doubles, and never exceeds a
// fifth of the time left.
std::chrono::milliseconds retry_pause(int attempt, Clock::duration left);

}  // namespace orvane::db
