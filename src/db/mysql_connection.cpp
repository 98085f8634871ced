// MySQL and MariaDB through MariaDB Connector/C.
#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/command_error.h"
#include "core/tcp_connect.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/mysql_cell.h"
#include "db/sql_text.h"

namespace orvane::db {
namespace {

// Whether the statement is a ROLLBACK: the server's answer to it does not say.
bool is_rollback(std::string_view statement) {
  const std::string_view start = after_leading_comments(statement, true).substr(0, 9);
  return to_lower_utf8(start.substr(0, 8)) == "rollback" &&
         (start.size() == 8 || !std::isalnum(static_cast<unsigned char>(start[8])));
}

// Client-side errors (CR_*, 2000–2999) mean the connection itself failed.
bool client_error(unsigned code) { return code >= 2000 && code < 3000; }

// The options of every connection this client opens: TCP only, no local files for LOAD DATA,
// no silent reconnect, and a connect time-out of `timeout` seconds.
void set_options(MYSQL* mysql, unsigned timeout) {
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  const unsigned no_local_files = 0;
  const my_bool no_reconnect = 0;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &no_reconnect);
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
}

// Closing the client's socket leaves a statement running on the server, so it is stopped as the
// server's own client does on Ctrl+C: KILL QUERY over a second connection made from the session's
// settings, every step of which has a short time-out.
std::function<void()> kill_request(const ConnectSettings& settings, unsigned long thread_id) {
  return [settings, thread_id] {
    constexpr unsigned kTimeout = 2;  // seconds
    MYSQL* mysql = mysql_init(nullptr);
    if (mysql == nullptr) return;
    set_options(mysql, kTimeout);
    mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &kTimeout);
    mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &kTimeout);
    if (mysql_real_connect(mysql, settings.host.c_str(), settings.user.c_str(),
                           settings.password.c_str(), nullptr, settings.port, nullptr, 0)) {
      const std::string kill = "KILL QUERY " + std::to_string(thread_id);
      mysql_real_query(mysql, kill.data(), kill.size());
    }
    mysql_close(mysql);
  };
}

class MyConnection final : public Connection {
 public:
  MyConnection(MYSQL* mysql, const ConnectSettings& settings)
      : mysql_(mysql),
        canceller_(std::make_shared<ServerCanceller>(static_cast<int>(mysql_get_socket(mysql)),
                                                     kill_request(settings, mysql_thread_id(mysql)))) {}
  ~MyConnection() override { mysql_close(mysql_); }

  void select(const std::string& statement, ResultText& out) override {
    query(statement);
    read_rows(out);
  }

  std::optional<uint64_t> run(const std::string& statement, ResultText& out) override {
    query(statement);
    // A result set follows (a procedure's first one, when a CALL gives several).
    if (mysql_field_count(mysql_) != 0) {
      read_rows(out);
      return std::nullopt;
    }
    const uint64_t count = affected();
    drain_more();
    return count;
  }

  uint64_t exec(const std::string& statement) override {
    query(statement);
    const uint64_t count = take_result();
    drain_more();
    return count;
  }

  // Statements go one at a time (multi-statements stay off). Rows a statement answers are read
  // from the socket and dropped; the changed count is that of the results without rows (a CALL
  // answers several).
  ScriptStep run_script_statement(const std::string& statement,
                                  std::optional<std::string_view>) override {
    query(statement);
    ScriptStep step;
    step.rolled_back = is_rollback(statement);
    for (;;) {
      if (MYSQL_RES* result = mysql_use_result(mysql_)) {
        while (mysql_fetch_row(result) != nullptr) {
        }
        const unsigned code = mysql_errno(mysql_);
        mysql_free_result(result);
        if (code != 0) fail();
      } else if (mysql_field_count(mysql_) != 0) {
        fail();
      } else {
        step.changed += affected();
      }
      const int next = mysql_next_result(mysql_);
      if (next < 0) break;
      if (next > 0) fail();
    }
    return step;
  }

  bool backslash_escapes() override {
    unsigned int status = 0;
    if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
    return (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
  }

  TextRows query_texts(const std::string& statement,
                       const std::vector<std::optional<std::string>>& params) override {
    std::vector<Json> values;
    for (const auto& p : params) values.push_back(p ? Json(*p) : Json(nullptr));
    TextRows rows;
    run_statement(statement, values, &rows);
    return rows;
  }

  uint64_t exec_values(const std::string& statement, const std::vector<Json>& params) override {
    return run_statement(statement, params, nullptr);
  }

  bool ping() override { return mysql_ping(mysql_) == 0; }
  bool broken() const override { return broken_; }

  bool in_transaction() override {
    unsigned int status = 0;
    if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }

  int64_t server_id() override { return static_cast<int64_t>(mysql_thread_id(mysql_)); }
  std::shared_ptr<StatementCanceller> canceller() const override { return canceller_; }

  void discard() override { broken_ = true; }

 private:
  void query(const std::string& statement) {
    if (mysql_real_query(mysql_, statement.data(), statement.size()) != 0) fail();
  }

  [[noreturn]] void fail() { fail_with(mysql_errno(mysql_), mysql_error(mysql_)); }

  [[noreturn]] void fail_with(unsigned code, const char* text) {
    if (client_error(code)) {
      broken_ = true;
      throw CommandError(communication_error(text));
    }
    throw CommandError(server_error(text));
  }

  // Writes the rows of the current result into `out`, then reads whatever results follow.
  void read_rows(ResultText& out) {
    // Rows come from the socket as they are read (no copy of the whole result in the driver).
    MYSQL_RES* result = mysql_use_result(mysql_);
    if (result == nullptr) {
      if (mysql_field_count(mysql_) != 0) fail();
      drain_more();
      return;
    }
    const unsigned count = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
    const RowShape shape(names);
    out.set_columns(std::move(names));
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      JsonWriter& writer = out.next_row();
      writer.raw("{");
      for (size_t key = 0; key < shape.keys.size(); ++key) {
        writer.raw(shape.keys[key]);
        const unsigned i = shape.sources[key];
        my_cell(writer,
                row[i] ? std::optional<std::string_view>(std::string_view(row[i], lengths[i]))
                       : std::nullopt,
                fields[i]);
      }
      writer.raw("}");
    }
    const unsigned code = mysql_errno(mysql_);
    mysql_free_result(result);
    if (code != 0) fail();
    drain_more();
  }

  // Reads (and drops) the rows of the current result, answering its affected count.
  uint64_t take_result() {
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (result == nullptr && mysql_field_count(mysql_) != 0) fail();
    const uint64_t count = affected();
    if (result) mysql_free_result(result);
    return count;
  }

  // The affected row count of the current result; 0 where the server reports none.
  uint64_t affected() {
    const my_ulonglong count = mysql_affected_rows(mysql_);
    return count == static_cast<my_ulonglong>(-1) ? 0 : count;
  }

  // Results after the first (a procedure's status) are read so the connection is free again.
  void drain_more() {
    while (mysql_more_results(mysql_)) {
      const int next = mysql_next_result(mysql_);
      if (next > 0) fail();
      if (next < 0) break;
      if (MYSQL_RES* result = mysql_store_result(mysql_)) mysql_free_result(result);
    }
  }

  // A prepared statement with bound values; its rows as texts into `rows` when given.
  uint64_t run_statement(const std::string& statement, const std::vector<Json>& params,
                         TextRows* rows) {
    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (stmt == nullptr) fail();
    struct Closer {
      MYSQL_STMT* s;
      ~Closer() { mysql_stmt_close(s); }
    } closer{stmt};
    auto stmt_fail = [&]() { fail_with(mysql_stmt_errno(stmt), mysql_stmt_error(stmt)); };
    if (mysql_stmt_prepare(stmt, statement.data(), statement.size()) != 0) stmt_fail();

    // Parameter storage lives until execution ends.
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<std::string> texts(params.size());
    std::vector<long long> integers(params.size());
    std::vector<double> doubles(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const Json& v = params[i];
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      if (v.is_null()) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (v.is_boolean()) {
        integers[i] = v.get<bool>() ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
      } else if (v.is_number_unsigned()) {
        integers[i] = static_cast<long long>(v.get<uint64_t>());
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
        b.is_unsigned = 1;
      } else if (v.is_number_integer()) {
        integers[i] = v.get<int64_t>();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
      } else if (v.is_number_float()) {
        doubles[i] = v.get<double>();
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
      } else if (v.is_binary()) {
        const auto& bytes = v.get_binary();
        texts[i].assign(bytes.begin(), bytes.end());
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = texts[i].data();
        b.buffer_length = texts[i].size();
      } else {
        texts[i] = *parameter_text(v);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = texts[i].data();
        b.buffer_length = texts[i].size();
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) stmt_fail();
    if (mysql_stmt_execute(stmt) != 0) stmt_fail();

    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (meta == nullptr) {
      const my_ulonglong affected = mysql_stmt_affected_rows(stmt);
      return affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    }
    const unsigned count = mysql_num_fields(meta);
    mysql_free_result(meta);
    std::vector<MYSQL_BIND> out(count);
    std::vector<std::vector<char>> buffers(count, std::vector<char>(256));
    std::vector<unsigned long> lengths(count);
    std::vector<my_bool> nulls(count);
    for (unsigned i = 0; i < count; ++i) {
      std::memset(&out[i], 0, sizeof out[i]);
      out[i].buffer_type = MYSQL_TYPE_STRING;
      out[i].buffer = buffers[i].data();
      out[i].buffer_length = buffers[i].size();
      out[i].length = &lengths[i];
      out[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt, out.data()) != 0) stmt_fail();
    uint64_t read = 0;
    for (;;) {
      const int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) stmt_fail();
      ++read;
      if (rows == nullptr) continue;
      auto& cells = rows->emplace_back();
      for (unsigned i = 0; i < count; ++i) {
        if (nulls[i]) {
          cells.emplace_back();
          continue;
        }
        if (lengths[i] > buffers[i].size()) {
          std::vector<char> whole(lengths[i]);
          MYSQL_BIND one;
          std::memset(&one, 0, sizeof one);
          one.buffer_type = MYSQL_TYPE_STRING;
          one.buffer = whole.data();
          one.buffer_length = whole.size();
          if (mysql_stmt_fetch_column(stmt, &one, i, 0) != 0) stmt_fail();
          cells.emplace_back(std::string(whole.data(), whole.size()));
        } else {
          cells.emplace_back(std::string(buffers[i].data(), lengths[i]));
        }
      }
    }
    return read;
  }

  MYSQL* mysql_;
  std::shared_ptr<ServerCanceller> canceller_;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<Connection> connect_mysql(const ConnectSettings& s, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
  if (deadline <= Clock::now()) throw CommandError(connect_failure_text(ConnectFailure::timed_out, s));
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) throw CommandError(communication_error("out of memory"));
  set_options(mysql, static_cast<unsigned>(std::max<int64_t>(1, left.count())));
  // Affected counts of UPDATE are the rows matched, as on PostgreSQL, so 0 always means that
  // no row matched (not that the row already held the values).
  if (mysql_real_connect(mysql, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                         s.database.empty() ? nullptr : s.database.c_str(), s.port, nullptr,
                         CLIENT_FOUND_ROWS)) {
    keep_alive(static_cast<int>(mysql_get_socket(mysql)));
    return std::make_unique<MyConnection>(mysql, s);
  }
  const unsigned code = mysql_errno(mysql);
  const std::string text = mysql_error(mysql);
  mysql_close(mysql);
  // 1045: wrong user name or password; 1698: a password is required.
  if (code == 1045 || code == 1698)
    throw CommandError(connect_failure_text(ConnectFailure::login_rejected, s, text));
  if (code == 2005) throw CommandError(connect_failure_text(ConnectFailure::unknown_host, s));
  // 2002/2003: the TCP connection failed. The connector reports the errno of its non-blocking
  // connect, which does not tell a refusal from a time-out, so a plain connection says which.
  if (code == 2002 || code == 2003) {
    switch (probe_tcp(s.host, s.port, deadline)) {
      case Reach::refused:
        throw CommandError(connect_failure_text(ConnectFailure::refused, s));
      case Reach::timed_out:
        throw CommandError(connect_failure_text(ConnectFailure::timed_out, s));
      case Reach::unknown_host:
        throw CommandError(connect_failure_text(ConnectFailure::unknown_host, s));
      case Reach::connected:
      case Reach::failed:
        break;
    }
  }
  if (Clock::now() >= deadline) throw CommandError(connect_failure_text(ConnectFailure::timed_out, s));
  if (client_error(code)) throw CommandError(communication_error(text));
  throw CommandError(server_error(text));
}

}  // namespace orvane::db
