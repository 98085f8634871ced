// PostgreSQL through libpq.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <unordered_map>
#include <thread>

#include "core/command_error.h"
#include "core/tcp_connect.h"
#include "db/connection.h"
#include "db/sql_text.h"

namespace orvane::db {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The sort of failure of one connection attempt, read from libpq's verbose message (which holds
// the server's SQLSTATE after the severity) and the system's own texts.
enum class Attempt { retry, refused, unknown_host, login_rejected, server, network };

struct AttemptFailure {
  Attempt kind;
  std::string text;
};

AttemptFailure classify(const std::string& message) {
  const size_t fatal = message.find("FATAL:  ");
  if (fatal != std::string::npos) {
    std::string rest = message.substr(fatal + 8);
    std::string sqlstate;
    if (rest.size() > 7 && rest[5] == ':' && rest[6] == ' ') {
      sqlstate = rest.substr(0, 5);
      rest = rest.substr(7);
    }
    rest = rest.substr(0, rest.find('\n'));
    if (sqlstate == "53300" || sqlstate == "57P03") return {Attempt::retry, rest};
    if (sqlstate == "28P01") return {Attempt::login_rejected, rest};  // wrong user name or password
    return {Attempt::server, rest};
  }
  if (message.find("no password supplied") != std::string::npos)
    return {Attempt::login_rejected, trimmed(message)};
  if (message.find("could not translate host name") != std::string::npos)
    return {Attempt::unknown_host, trimmed(message)};
  if (message.find(std::strerror(ECONNREFUSED)) != std::string::npos)
    return {Attempt::refused, trimmed(message)};
  return {Attempt::network, trimmed(message)};
}

// How long the reading of a result's rows pauses once it has caught up with the server.
constexpr std::chrono::microseconds kRowPause(500);

// How deep a row's JSON may nest (the page's own limit); a deeper row is null.
constexpr int kRowDepth = static_cast<int>(kMaxJsonDepth);

// Types with oids below this one are built in: none of them is a domain, and their oids are fixed.
constexpr Oid kFirstUserTypeOid = 10000;

// How to_json writes a cell of each kind of type (after looking through domains): booleans and the
// numeric types as JSON literals, timestamps in ISO 8601, and every other type as its text.
enum class CellKind { boolean, number, timestamp, text };

CellKind builtin_cell_kind(Oid type) {
  switch (type) {
    case 16:  // bool
      return CellKind::boolean;
    case 20:    // int8
    case 21:    // int2
    case 23:    // int4
    case 700:   // float4
    case 701:   // float8
    case 1700:  // numeric
      return CellKind::number;
    case 1114:  // timestamp
    case 1184:  // timestamptz
      return CellKind::timestamp;
    default:
      return CellKind::text;
  }
}

// One cell from the server's text, as the JSON that to_json gives it: a number a double would
// change, NaN and the infinities keep their digits as text (as cell_text does).
void write_cell(JsonWriter& writer, CellKind kind, std::string_view text) {
  switch (kind) {
    case CellKind::boolean:
      if (text == "t") return writer.raw("true");
      if (text == "f") return writer.raw("false");
      return writer.string(text);
    case CellKind::number:
      if (json_goes_as_written(text)) return writer.raw(text);
      return writer.string(text);
    case CellKind::timestamp:
      return writer.string(pg_json_timestamp(text));
    case CellKind::text:
      return writer.string(text);
  }
}

// Marks a number that a double would change while a row is read; the row then carries the number's
// own digits (see RowReader). Random, so no text of the server's can look like it.
const std::string& exact_mark() {
  static const std::string mark = [] {
    std::random_device random;
    return "\x01" + std::to_string(random()) + std::to_string(random()) + ":";
  }();
  return mark;
}

// Builds one row's value from its JSON text, refusing nesting deeper than `max_depth`.
// A number that a double would change keeps its digits: a cell that is such a number becomes their
// text, and a cell that holds one deeper inside (a composite value) becomes its compact JSON text with
// the digits written as they came.
class RowReader : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  RowReader(Json& out, int max_depth) : Base(out, false), out_(out), max_depth_(max_depth) {}

  bool start_object(std::size_t n) {
    if (++depth_ > max_depth_) return false;
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > max_depth_) return false;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool number_float(double value, const Json::string_t& token) {
    if (double_is_exact(token, value)) return Base::number_float(value, token);
    return keep_digits(token);
  }
  bool string(Json::string_t& text) {
    // A number beyond a double's range, quoted before reading (see read_row).
    if (huge_ != nullptr && text.starts_with(huge_mark())) {
      const size_t index = std::stoul(text.substr(huge_mark().size()));
      if (index < huge_->size()) return keep_digits((*huge_)[index]);
    }
    return Base::string(text);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    number_overflow_ = error.id == kNumberOverflow;
    return false;
  }

  // Numbers that the reader cannot hold, taken out of the text as quoted placeholders.
  void read_huge_numbers_from(const std::vector<std::string>* numbers) { huge_ = numbers; }
  bool number_overflow() const { return number_overflow_; }
  static const std::string& huge_mark() {
    static const std::string mark = exact_mark() + "~";
    return mark;
  }

  // Puts the kept digits into the cells that held them deeper inside.
  void restore_exact_numbers() {
    if (exact_.empty()) return;
    std::string written_mark = Json(exact_mark()).dump();  // as the JSON writer escapes it
    written_mark.pop_back();
    for (auto& item : out_.items()) {
      Json& value = item.value();
      if (!value.is_structured()) continue;
      std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
      if (text.find(written_mark) == std::string::npos) continue;
      for (size_t i = 0; i < exact_.size(); ++i) {
        const std::string quoted = Json(exact_mark() + std::to_string(i)).dump();
        for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
          text.replace(at, quoted.size(), exact_[i]);
          at += exact_[i].size();
        }
      }
      value = std::move(text);
    }
  }

 private:
  // The JSON reader's error id for a number beyond a double's range.
  static constexpr int kNumberOverflow = 406;

  // A cell that is the number becomes its digits as text; deeper inside a cell the number is
  // marked, and restore_exact_numbers writes its digits into the cell's JSON text.
  bool keep_digits(const std::string& token) {
    Json::string_t text = token;
    if (depth_ <= 1) return Base::string(text);
    Json::string_t mark = exact_mark() + std::to_string(exact_.size());
    exact_.push_back(std::move(text));
    return Base::string(mark);
  }

  Json& out_;
  int max_depth_;
  int depth_ = 0;
  std::vector<std::string> exact_;
  const std::vector<std::string>* huge_ = nullptr;
  bool number_overflow_ = false;
};

// The row's JSON text as a value; null when it does not read as JSON within the depth limit.
Json read_row(std::string_view text) {
  Json value;
  RowReader reader(value, kRowDepth);
  if (Json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false)) {
    if (value.is_object()) reader.restore_exact_numbers();
    return value;
  }
  if (!reader.number_overflow()) return nullptr;
  // A number beyond a double's range (numeric 1e400, json [1e400]) stops the reader: such
  // numbers are quoted as placeholders first, and the second reading keeps their digits.
  std::vector<std::string> huge;
  const std::string quoted = replace_huge_numbers(text, [&](std::string_view token) {
    const std::string placeholder = Json(RowReader::huge_mark() + std::to_string(huge.size())).dump();
    huge.emplace_back(token);
    return placeholder;
  });
  Json again;
  RowReader second(again, kRowDepth);
  second.read_huge_numbers_from(&huge);
  if (!Json::sax_parse(quoted, &second, nlohmann::json::input_format_t::json, true, false))
    return nullptr;
  if (again.is_object()) second.restore_exact_numbers();
  return again;
}

// The text of one cell of a row that has to be written again: as it came when it reads as it is
// written, so every number keeps the server's digits (1250.50, -0); a number that a double would
// change becomes its digits as text; an array or object holding such a number becomes its compact
// JSON text with those digits. Nothing when the cell cannot be read (nesting past the limit).
std::optional<std::string> cell_text(std::string_view value) {
  // Checked one level down, as the cell stands inside its row.
  if (json_goes_as_written("[" + std::string(value) + "]")) return std::string(value);
  if (value.empty()) return std::nullopt;
  if (value[0] == '-' || (value[0] >= '0' && value[0] <= '9')) return Json(std::string(value)).dump();
  if (value[0] != '{' && value[0] != '[') return std::nullopt;
  const Json row = read_row("{\"v\":" + std::string(value) + "}");
  if (!row.is_object()) return std::nullopt;
  return row.at("v").dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes a row again that cannot go as the server wrote it: a name given twice is held once, at
// the place of its first column, with the value of its last; each cell as cell_text gives it. A
// row with a cell that cannot be read is null.
void write_row_again(JsonWriter& writer, std::string_view text) {
  const std::optional<std::vector<JsonMember>> members = object_members(text);
  if (!members) return writer.raw("null");
  std::vector<JsonMember> kept;
  for (const JsonMember& member : *members) {
    auto same = std::find_if(kept.begin(), kept.end(),
                             [&](const JsonMember& k) { return k.key == member.key; });
    if (same == kept.end()) kept.push_back(member);
    else same->value = member.value;
  }
  std::string row = "{";
  for (const JsonMember& member : kept) {
    const std::optional<std::string> cell = cell_text(member.value);
    if (!cell) return writer.raw("null");
    if (row.size() > 1) row += ',';
    row.append(member.key).append(":").append(*cell);
  }
  writer.raw(row + "}");
}

// The server's own cancel request, sent on a connection of its own. libpq made it for use from
// any thread; it has no time-out, which is why it is never waited for.
std::function<void()> cancel_request(PGconn* conn) {
  std::shared_ptr<PGcancel> cancel(PQgetCancel(conn), PQfreeCancel);
  return [cancel] {
    char error[256];
    if (cancel) PQcancel(cancel.get(), error, sizeof error);
  };
}

class PgConnection final : public Connection {
 public:
  explicit PgConnection(PGconn* conn)
      : conn_(conn),
        canceller_(std::make_shared<ServerCanceller>(PQsocket(conn), cancel_request(conn))) {
    PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
    // Notices (NOTICE, WARNING) are not errors; nothing shows them.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  ~PgConnection() override { PQfinish(conn_); }

  void select(const std::string& statement, ResultText& out) override {
    select_wrapped(statement, describe(statement), out);
  }

  // The rows of a plain query are made into JSON by the server (select_wrapped); every other
  // statement (SHOW, EXPLAIN, RETURNING, CALL, a WITH that changes data) runs as it is, once,
  // and its rows are read from the server's text.
  std::optional<uint64_t> run(const std::string& statement, ResultText& out) override {
    Description described = describe(statement);
    if (!described.names.empty() && pg_wraps_as_subquery(statement)) {
      select_wrapped(statement, described, out);
      return std::nullopt;
    }
    std::vector<CellKind> kinds;
    for (;;) {
      bool asked = false;
      kinds.clear();
      for (Oid type : described.types) kinds.push_back(cell_kind(type, asked));
      if (!asked) break;
      // The catalogue's questions took the unnamed statement's place: it is prepared again.
      described = describe(statement);
    }
    return run_described(described, kinds, out);
  }

  uint64_t exec(const std::string& statement) override {
    send(PQsendQueryParams(conn_, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    return drain(nullptr);
  }

  ScriptStep run_script_statement(const std::string& statement,
                                  std::optional<std::string_view> copy_data) override {
    send(PQsendQuery(conn_, statement.c_str()));
    PQsetSingleRowMode(conn_);  // rows a SELECT in the file reads pass one at a time
    ScriptStep step;
    drain(nullptr, false, copy_data, &step);
    return step;
  }

  bool backslash_escapes() override {
    const char* standard = PQparameterStatus(conn_, "standard_conforming_strings");
    return standard != nullptr && std::strcmp(standard, "off") == 0;
  }

  TextRows query_texts(const std::string& statement,
                       const std::vector<std::optional<std::string>>& params) override {
    send_params(statement, params);
    TextRows rows;
    drain([&](PGresult* result) {
      for (int row = 0; row < PQntuples(result); ++row) {
        auto& cells = rows.emplace_back();
        for (int col = 0; col < PQnfields(result); ++col) {
          if (PQgetisnull(result, row, col)) cells.emplace_back();
          else cells.emplace_back(std::string(PQgetvalue(result, row, col),
                                              static_cast<size_t>(PQgetlength(result, row, col))));
        }
      }
    });
    return rows;
  }

  uint64_t exec_values(const std::string& statement, const std::vector<Json>& params) override {
    std::vector<std::optional<std::string>> texts;
    for (const Json& value : params) texts.push_back(parameter_text(value));
    send_params(statement, texts);
    return drain(nullptr);
  }

  bool ping() override {
    PGresult* result = PQexec(conn_, "");
    const bool ok = result != nullptr && PQresultStatus(result) == PGRES_EMPTY_QUERY;
    PQclear(result);
    return ok && PQstatus(conn_) == CONNECTION_OK;
  }

  bool broken() const override {
    return broken_ || PQstatus(conn_) != CONNECTION_OK ||
           PQtransactionStatus(conn_) == PQTRANS_ACTIVE;
  }

  bool in_transaction() override {
    const auto status = PQtransactionStatus(conn_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  int64_t server_id() override { return PQbackendPID(conn_); }
  std::shared_ptr<StatementCanceller> canceller() const override { return canceller_; }

  void discard() override { broken_ = true; }

 private:
  // What the server says a statement gives: its result columns' names and types (none for a
  // statement without rows). Leaves the statement prepared as the unnamed statement.
  struct Description {
    std::vector<std::string> names;
    std::vector<Oid> types;
  };
  Description describe(const std::string& statement) {
    PQclear(checked(PQprepare(conn_, "", statement.c_str(), 0, nullptr)));
    PGresult* described = checked(PQdescribePrepared(conn_, ""));
    Description description;
    for (int i = 0; i < PQnfields(described); ++i) {
      description.names.emplace_back(PQfname(described, i));
      description.types.push_back(PQftype(described, i));
    }
    PQclear(described);
    return description;
  }

  // Runs a query the server takes as a subquery, each row made into one JSON text by the server.
  void select_wrapped(const std::string& statement, const Description& described, ResultText& out) {
    const std::string wrapped = rows_statement(statement, described);
    // The row object holds a name given twice once (see write_row_again); the server's text holds
    // it twice, so such rows are always written again.
    const RowShape shape(described.names);
    const bool names_repeat = shape.names.size() != described.names.size();
    out.set_columns(shape.names);
    send(PQsendQueryParams(conn_, wrapped.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    PQsetSingleRowMode(conn_);  // one row in the driver at a time
    drain([&](PGresult* result) {
      for (int row = 0; row < PQntuples(result); ++row) {
        JsonWriter& writer = out.next_row();
        if (PQgetisnull(result, row, 0)) {
          writer.raw("null");
          continue;
        }
        const std::string_view text(PQgetvalue(result, row, 0),
                                    static_cast<size_t>(PQgetlength(result, row, 0)));
        if (!names_repeat && json_goes_as_written(text)) writer.raw(text);
        else write_row_again(writer, text);
      }
    }, true);
  }

  // Runs the statement that describe() prepared and reads what it answers: its rows, each cell
  // from the server's text as `kinds` says, or (for a statement without rows) the affected count.
  std::optional<uint64_t> run_described(const Description& described,
                                        const std::vector<CellKind>& kinds, ResultText& out) {
    const RowShape shape(described.names);
    out.set_columns(shape.names);
    send(PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0));
    PQsetSingleRowMode(conn_);
    bool rows = false;
    const uint64_t count = drain([&](PGresult* result) {
      rows = true;
      for (int row = 0; row < PQntuples(result); ++row) {
        JsonWriter& writer = out.next_row();
        writer.raw("{");
        for (size_t key = 0; key < shape.keys.size(); ++key) {
          writer.raw(shape.keys[key]);
          const int column = static_cast<int>(shape.sources[key]);
          if (PQgetisnull(result, row, column)) {
            writer.raw("null");
            continue;
          }
          write_cell(writer, kinds[shape.sources[key]],
                     std::string_view(PQgetvalue(result, row, column),
                                      static_cast<size_t>(PQgetlength(result, row, column))));
        }
        writer.raw("}");
      }
    }, true);
    if (rows) return std::nullopt;
    return count;
  }

  // The statement that turns each row into one JSON text on the server. Array, json, jsonb and
  // composite columns go as the server's own text: arrays as {1,2}, which editing and importing
  // accept back (as JSON arrays they would not), and json as written (its spacing, repeated keys
  // and number digits kept), so that a JSON null or a JSON string stays apart from SQL NULL and
  // from text.
  std::string rows_statement(const std::string& statement, const Description& described) {
    std::vector<ResultColumn> columns;
    bool any_as_text = false;
    for (size_t i = 0; i < described.names.size(); ++i) {
      columns.push_back({described.names[i], type_facts(described.types[i]).as_text});
      any_as_text = any_as_text || columns.back().as_text;
    }
    return any_as_text ? pg_json_rows_statement(statement, columns) : pg_json_rows_statement(statement);
  }

  // What the catalogue says of a type, looking through domains: the base type, and whether its
  // cells go as the server's text in a wrapped query (arrays, json and jsonb, composite types, as
  // (1,x), which loads back; as JSON objects they would not). Asked once per type and connection;
  // `asked` is set when the catalogue was asked.
  struct TypeFacts {
    Oid base = 0;
    bool as_text = false;
  };
  const TypeFacts& type_facts(Oid type, bool* asked = nullptr) {
    auto known = type_facts_.find(type);
    if (known != type_facts_.end()) return known->second;
    if (asked != nullptr) *asked = true;
    const TextRows rows = query_texts(
        "WITH RECURSIVE d(oid, typtype, typbasetype) AS (SELECT oid, typtype, typbasetype FROM "
        "pg_type WHERE oid = $1::oid UNION ALL SELECT t.oid, t.typtype, t.typbasetype FROM pg_type "
        "t JOIN d ON t.oid = d.typbasetype WHERE d.typtype = 'd') SELECT t.oid, t.typcategory = "
        "'A' OR t.typtype = 'c' OR t.oid IN ('json'::regtype, 'jsonb'::regtype) FROM d JOIN "
        "pg_type t ON t.oid = d.oid WHERE d.typtype <> 'd'",
        {std::to_string(type)});
    TypeFacts facts;
    if (!rows.empty() && rows[0][0] && rows[0][1]) {
      facts.base = static_cast<Oid>(std::strtoul(rows[0][0]->c_str(), nullptr, 10));
      facts.as_text = *rows[0][1] == "t";
    }
    return type_facts_.emplace(type, facts).first->second;
  }

  // How a cell of the type is written when read from the server's text.
  CellKind cell_kind(Oid type, bool& asked) {
    if (type < kFirstUserTypeOid) return builtin_cell_kind(type);
    const Oid base = type_facts(type, &asked).base;
    return base < kFirstUserTypeOid ? builtin_cell_kind(base) : CellKind::text;
  }

  // The result of a synchronous call that answers no rows; its failure is thrown.
  PGresult* checked(PGresult* result) {
    if (result == nullptr) {
      broken_ = true;
      throw CommandError(communication_error(trimmed(PQerrorMessage(conn_))));
    }
    if (PQresultStatus(result) == PGRES_COMMAND_OK) return result;
    const std::string error = result_error(result);
    PQclear(result);
    throw CommandError(error);
  }

  void send(int sent) {
    if (!sent) {
      broken_ = true;
      throw CommandError(communication_error(trimmed(PQerrorMessage(conn_))));
    }
  }

  void send_params(const std::string& statement,
                   const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    send(PQsendQueryParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0));
  }

  // Reads every result of the statement(s) sent, so the connection is idle again afterwards:
  // rows go to `on_rows`, copy states are ended, and the first failure is thrown at the end.
  // Answers the sum of the reported row counts. A long stream of rows is read in large pieces
  // (wait_for_rows). A COPY … FROM STDIN is sent `copy_data`, or ended with a failure without it;
  // `step`, when given, learns what a statement of a script did.
  template <class OnRows>
  uint64_t drain(OnRows on_rows, bool row_stream = false,
                 std::optional<std::string_view> copy_data = std::nullopt, ScriptStep* step = nullptr) {
    uint64_t count = 0;
    bool copied_in = false;
    std::optional<size_t> copy_line;
    std::string error;
    for (;;) {
      if (row_stream) wait_for_rows();
      PGresult* result = PQgetResult(conn_);
      if (result == nullptr) break;
      switch (PQresultStatus(result)) {
        case PGRES_SINGLE_TUPLE:
          if constexpr (!std::is_same_v<OnRows, std::nullptr_t>) on_rows(result);
          break;
        case PGRES_TUPLES_OK:
          if constexpr (!std::is_same_v<OnRows, std::nullptr_t>) on_rows(result);
          count += counted(result);
          if (step) learn(*step, result, copied_in);
          break;
        case PGRES_COMMAND_OK:
          count += counted(result);
          if (step) learn(*step, result, copied_in);
          break;
        case PGRES_COPY_IN:
          // Without data to send the copy is ended with a failure, which the server then
          // reports, and the connection stays usable.
          copied_in = copy_data.has_value();
          if (copy_data) put_copy_data(*copy_data);
          else PQputCopyEnd(conn_, "COPY FROM STDIN bu istemcide desteklenmiyor");
          break;
        case PGRES_COPY_OUT:
          drop_copy_out();
          break;
        case PGRES_COPY_BOTH:
          refuse_copy_both(result, error);
        case PGRES_EMPTY_QUERY:
          break;
        default:
          if (error.empty()) {
            error = result_error(result);
            if (copied_in) copy_line = copy_data_line(result);
          }
          break;
      }
      PQclear(result);
      if (broken_ && PQstatus(conn_) != CONNECTION_OK) break;
    }
    if (copy_line) throw CopyDataError(error, *copy_line);
    if (!error.empty()) throw CommandError(error);
    return count;
  }

  // Waits until the next row can be read without blocking. Once the reading has caught up with
  // the server, it waits for data and then a moment longer, so that the next read takes many rows
  // at once: while this thread waits on the socket, every packet the server sends has to wake it,
  // which slows the server more than the pause slows the reading. A failure is left to
  // PQgetResult to report.
  void wait_for_rows() {
    while (PQisBusy(conn_)) {
      pollfd fd{PQsocket(conn_), POLLIN, 0};
      if (fd.fd < 0) return;
      if (poll(&fd, 1, 0) == 0) {
        if (poll(&fd, 1, -1) < 0 && errno != EINTR) return;
        std::this_thread::sleep_for(kRowPause);
      }
      if (!PQconsumeInput(conn_)) return;
    }
  }

  // Reads and drops what a COPY … TO STDOUT sends.
  void drop_copy_out() {
    char* buffer = nullptr;
    int got;
    while ((got = PQgetCopyData(conn_, &buffer, 0)) >= 0) PQfreemem(buffer);
    if (got == -2) broken_ = true;
  }

  // Replication streams cannot be ended from here: the connection is dropped.
  [[noreturn]] void refuse_copy_both(PGresult* result, std::string& error) {
    broken_ = true;
    if (error.empty()) error = server_error("COPY BOTH bu istemcide desteklenmiyor");
    PQclear(result);
    throw CommandError(error);
  }

  // Sends a COPY … FROM STDIN its data in pieces and ends it. The server reports a bad row when
  // the copy ends.
  void put_copy_data(std::string_view data) {
    constexpr size_t kPiece = size_t{1} << 20;
    for (size_t at = 0; at < data.size(); at += kPiece) {
      const size_t size = std::min(kPiece, data.size() - at);
      if (PQputCopyData(conn_, data.data() + at, static_cast<int>(size)) != 1) {
        broken_ = true;
        return;
      }
    }
    if (PQputCopyEnd(conn_, nullptr) != 1) broken_ = true;
  }

  // What the command tag of a script's statement tells. The rows it changed: INSERT, UPDATE,
  // DELETE and MERGE, a COPY that took data from the file, and CREATE TABLE AS / SELECT INTO (whose
  // tag is SELECT but which answer no rows); a SELECT's rows, FETCH and MOVE only read.
  static void learn(ScriptStep& step, PGresult* result, bool copied_in) {
    const std::string_view tag = PQcmdStatus(result);
    const std::string_view verb = tag.substr(0, tag.find(' '));
    const bool changes = verb == "INSERT" || verb == "UPDATE" || verb == "DELETE" || verb == "MERGE" ||
                         (verb == "COPY" && copied_in) ||
                         (verb == "SELECT" && PQresultStatus(result) == PGRES_COMMAND_OK);
    if (changes) step.changed += counted(result);
    step.began_transaction = step.began_transaction || tag == "BEGIN" || tag == "START TRANSACTION";
    step.rolled_back = step.rolled_back || tag == "ROLLBACK";
  }

  static uint64_t counted(PGresult* result) {
    const char* tuples = PQcmdTuples(result);
    return tuples && *tuples ? std::strtoull(tuples, nullptr, 10) : 0;
  }

  // The data line that a failed COPY names in its context: "COPY t, line 3, column a: …".
  static std::optional<size_t> copy_data_line(PGresult* result) {
    const char* context = PQresultErrorField(result, PG_DIAG_CONTEXT);
    if (context == nullptr) return std::nullopt;
    const std::string_view text = context;
    const size_t at = text.find(", line ");
    if (!text.starts_with("COPY ") || at == std::string_view::npos) return std::nullopt;
    size_t line = 0;
    const char* digits = text.data() + at + 7;
    const auto [end, failed] = std::from_chars(digits, text.data() + text.size(), line);
    if (failed != std::errc() || end == digits || line == 0) return std::nullopt;
    return line;
  }

  std::string result_error(PGresult* result) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (PQresultErrorField(result, PG_DIAG_SQLSTATE) && primary) return server_error(primary);
    if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
    const char* message = PQresultErrorMessage(result);
    return communication_error(trimmed(message && *message ? message : PQerrorMessage(conn_)));
  }

  PGconn* conn_;
  std::shared_ptr<ServerCanceller> canceller_;
  bool broken_ = false;
  std::unordered_map<Oid, TypeFacts> type_facts_;
};

// One attempt: starts the connection and polls it until it is made, fails or the deadline passes.
PGconn* attempt(const ConnectSettings& s, Clock::time_point deadline, std::string& failure,
                bool& timed_out) {
  const std::string port = std::to_string(s.port);
  // The connection probes its path while idle, as every client's does (core/tcp_connect.h).
  const std::string idle = std::to_string(kKeepaliveIdle.count());
  const std::string interval = std::to_string(kKeepaliveInterval.count());
  const std::string probes = std::to_string(kKeepaliveProbes);
  const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding",
                        "keepalives", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", nullptr};
  const char* values[] = {s.host.c_str(), port.c_str(), s.database.c_str(), s.user.c_str(),
                          s.password.c_str(), "UTF8", "1", idle.c_str(), interval.c_str(),
                          probes.c_str(), nullptr};
  PGconn* conn = PQconnectStartParams(keys, values, 0);
  if (conn == nullptr) {
    failure = "out of memory";
    return nullptr;
  }
  // The server's SQLSTATE then appears in the message, which tells a full or starting server
  // from other refusals.
  PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (PQstatus(conn) != CONNECTION_BAD) {
    if (status == PGRES_POLLING_OK) return conn;
    if (status == PGRES_POLLING_FAILED) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      PQfinish(conn);
      return nullptr;
    }
    pollfd fd{PQsocket(conn), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) status = PQconnectPoll(conn);
  }
  failure = PQerrorMessage(conn);
  PQfinish(conn);
  return nullptr;
}

}  // namespace

std::unique_ptr<Connection> connect_postgres(const ConnectSettings& settings,
                                             Clock::time_point deadline) {
  for (int tries = 0;; ++tries) {
    std::string failure;
    bool timed_out = false;
    if (PGconn* conn = attempt(settings, deadline, failure, timed_out))
      return std::make_unique<PgConnection>(conn);
    if (timed_out) throw CommandError(connect_failure_text(ConnectFailure::timed_out, settings));
    const AttemptFailure what = classify(failure);
    switch (what.kind) {
      case Attempt::refused:
        throw CommandError(connect_failure_text(ConnectFailure::refused, settings));
      case Attempt::unknown_host:
        throw CommandError(connect_failure_text(ConnectFailure::unknown_host, settings));
      case Attempt::login_rejected:
        throw CommandError(connect_failure_text(ConnectFailure::login_rejected, settings, what.text));
      case Attempt::server:
        throw CommandError(server_error(what.text));
      case Attempt::network:
        throw CommandError(communication_error(what.text));
      case Attempt::retry:
        break;
    }
    const auto left = deadline - Clock::now();
    const auto pause = retry_pause(tries, left);
    if (left <= Clock::duration::zero() || Clock::now() + pause >= deadline)
      throw CommandError(connect_failure_text(ConnectFailure::timed_out, settings));
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace orvane::db
