/*
 * Implements the database commands the page calls. Each reads its arguments, finds the session by
 * id, builds SQL with names passed through ident and values bound as parameters, and runs the work
 * on the session's own threads through on_connection. db_connect opens a pool and stores the
 * session; db_close and db_end_sessions take sessions out of the map and close them off the
 * runtime's threads. The generation mark that db_connect takes lets a connect that overlaps a
 * sign-out close what it opened. Catalogue commands read rows as text and build JSON from them,
 * and row edits first rebind MySQL binary and BIT values by column type.
 */
#include "db/db_commands.h"

#include <charconv>
#include <set>
#include <thread>
#include <vector>

#include "core/args.h"
#include "core/command_error.h"
#include "db/db_session.h"
#include "db/script_runner.h"
#include "db/sql_text.h"

namespace orvane {
namespace {

using db::ident;

constexpr const char* kNoSession = "Veritabanı oturumu bulunamadı";
// Thrown when a binary key column's text still holds the replacement character and is not hex
// bytes.
constexpr const char* kLossyKey =
    "Satırın anahtarı tam okunamadı (ikili veri); yenileyip yeniden deneyin";

// Answers a handle copied out of the map, so the session stays alive for the whole command even if
// db_close removes it meanwhile.
std::shared_ptr<DbSession> get_conn(DbState& state, const std::string& id) {
  auto session = state.sessions.find(id);
  if (!session) throw CommandError(kNoSession);
  return session;
}

// The answer of a row statement: its rows, `affected` null and the given `total`.
JsonText rows_result(db::Connection& connection, const std::string& statement, const Json& total) {
  db::ResultText result;
  connection.select(statement, result);
  return std::move(result).finish(nullptr, total);
}

// Describes a JSON value in the words the argument errors use. For example, 70000 gives "integer
// `70000`" and "x" gives "string \"x\"", because dump keeps the quotes.
std::string kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean `" + v.dump() + "`";
  if (v.is_number_unsigned() || v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}

uint16_t read_port(const Args& args, const std::string& command) {
  const Json value = args.required<Json>("port");
  // Accepts an integer from 0 to 65535, whether the JSON library stored it as unsigned or signed.
  // 70000 or -1 give "invalid value: …, expected u16", while 80.0 or "80" give "invalid type: …".
  if (value.is_number_unsigned() && value.get<uint64_t>() <= 65535) return value.get<uint16_t>();
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() >= 0 &&
      value.get<int64_t>() <= 65535)
    return static_cast<uint16_t>(value.get<int64_t>());
  const std::string reason = (value.is_number_integer() ? "invalid value: " : "invalid type: ") +
                             kind_of(value) + ", expected u16";
  throw CommandError(invalid_args_text(command, "port", reason));
}

// A column map (JSON object) argument.
Json read_map(const Args& args, const std::string& command, const char* key) {
  Json value = args.required<Json>(key);
  if (!value.is_object())
    throw CommandError(invalid_args_text(command, key, "invalid type: " + kind_of(value) +
                                                           ", expected a map"));
  return value;
}

std::string qualified(bool mysql, const std::string& schema, const std::string& table) {
  return ident(mysql, schema) + "." + ident(mysql, table);
}

// The placeholder of the n-th (from 1) bound parameter.
std::string placeholder(bool mysql, size_t n) { return mysql ? "?" : "$" + std::to_string(n); }

// "{col}={placeholder}" pairs joined by `separator`; the values are appended to `params`.
std::string pairs(bool mysql, const Json& map, const char* separator, std::vector<Json>& params) {
  std::string out;
  for (const auto& item : map.items()) {
    if (!out.empty()) out += separator;
    params.push_back(item.value());
    // Each placeholder's number is params.size() after its own push, so numbering continues across
    // calls that share params.
    out += ident(mysql, item.key()) + "=" + placeholder(mysql, params.size());
  }
  return out;
}

std::string text_cell(const std::optional<std::string>& cell, int column) {
  // A NULL where a value is required fails the command with the column's index, in the driver's
  // decoding wording.
  if (!cell)
    throw CommandError("error occurred while decoding column " + std::to_string(column) +
                       ": unexpected null");
  return *cell;
}

template <class T>
T number_cell(const std::optional<std::string>& cell, int column) {
  const std::string text = text_cell(cell, column);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must consume the whole text. "12" gives 12, while "12x", an empty text or an
  // out-of-range number fails the command.
  if (error != std::errc() || end != text.data() + text.size())
    throw CommandError("error occurred while decoding column " + std::to_string(column) +
                       ": not a number: " + text);
  return value;
}

// Runs `work` with a connection of the session, on the session's own threads.
template <class Work>
auto on_connection(FeatureContext<DbState>& context, std::shared_ptr<DbSession> session,
                   Work work) {
  // The reference is bound before the handle is moved into the lambda, since the order in which
  // the call's arguments are evaluated is unspecified. The lambda then keeps the session alive
  // until the work ends.
  DbSession& owner = *session;
  return db::run_on(context.runtime, owner.threads, owner.wait,
                    [session = std::move(session), work = std::move(work)]() mutable {
                      return with_connection(*session, work);
                    });
}

// Runs one statement without rows on the session and answers null.
Task<Json> run_definition(FeatureContext<DbState> context, std::shared_ptr<DbSession> session,
                          std::string statement) {
  // The affected row count is dropped; the page only learns that the statement succeeded.
  co_await on_connection(context, session, [statement](db::Connection& c) { return c.exec(statement); });
  co_return nullptr;
}

// Reads a catalogue query's rows, every cell as text.
Task<db::TextRows> read_texts(FeatureContext<DbState> context, std::shared_ptr<DbSession> session,
                              std::string statement,
                              std::vector<std::optional<std::string>> params = {}) {
  // The statement and params are copied into the work, which may outlive this frame's turn on the
  // runtime.
  co_return co_await on_connection(context, session, [statement, params](db::Connection& c) {
    return c.query_texts(statement, params);
  });
}

// Runs one statement with bound values on the session and answers the rows it touched.
Task<Json> exec_values(FeatureContext<DbState> context, std::shared_ptr<DbSession> session,
                       std::string statement, std::vector<Json> params) {
  const uint64_t affected = co_await on_connection(
      context, session,
      [statement, params](db::Connection& c) { return c.exec_values(statement, params); });
  co_return affected;
}

// The ORDER BY that gives a table's rows one stable order from page to page: the primary key,
// else the row's physical address (PostgreSQL) or every column (MySQL). Without it the server
// may return each page in another order, so rows would be skipped or shown twice.
Task<std::string> page_order(FeatureContext<DbState> context, std::shared_ptr<DbSession> session,
                             const std::string& schema, const std::string& table) {
  const bool mysql = session->mysql;
  if (mysql) {
    // Every column of the table comes back, primary-key columns first in key order, then the rest
    // by position.
    auto rows = co_await read_texts(
        context, session,
        "SELECT c.column_name, k.ordinal_position FROM information_schema.columns c LEFT JOIN "
        "information_schema.key_column_usage k ON k.table_schema=c.table_schema AND "
        "k.table_name=c.table_name AND k.column_name=c.column_name AND "
        "k.constraint_name='PRIMARY' WHERE c.table_schema=? AND c.table_name=? ORDER BY "
        "k.ordinal_position IS NULL, k.ordinal_position, c.ordinal_position",
        {schema, table});
    const bool keyed = !rows.empty() && rows.front().at(1).has_value();
    std::string order;
    for (const auto& row : rows) {
      // When the first row has a key position, the loop stops at the first row without one, so
      // only the key is used. Otherwise every column is used.
      if (keyed && !row.at(1)) break;
      order += (order.empty() ? "" : ", ") + ident(true, text_cell(row.at(0), 0));
    }
    // No rows, as for a name the catalogue does not know, gives no ORDER BY at all.
    co_return order.empty() ? "" : " ORDER BY " + order;
  }
  auto rows = co_await read_texts(
      context, session,
      "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid=i.indrelid AND "
      "a.attnum=ANY(i.indkey) WHERE i.indisprimary AND i.indrelid=to_regclass($1) ORDER BY "
      "array_position(i.indkey::int2[], a.attnum)",
      {qualified(false, schema, table)});
  std::string order;
  for (const auto& row : rows) order += (order.empty() ? "" : ", ") + ident(false, text_cell(row.at(0), 0));
  co_return " ORDER BY " + (order.empty() ? std::string("tableoid, ctid") : order);
}

// MySQL column types whose cells travel as "\x" and hex (see my_cell): an edit that names such a
// column sends that form back and is turned into the bytes again here.
bool binary_column_type(const std::string& type) {
  // Matched exactly against the data_type text that information_schema.columns answers.
  static const std::set<std::string> kTypes = {
      "binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob", "geometry", "point",
      "linestring", "polygon", "multipoint", "multilinestring", "multipolygon",
      "geometrycollection"};
  return kTypes.count(type) > 0;
}

// On MySQL, the values of columns that the page shows in a form of their own are bound as the
// column takes them: bytes given as "\x…" become bytes again, and BIT values (shown as true/false
// or as the number they hold) become numbers, since a BIT column takes text as its bytes ("6" would
// store 54). A key of a binary column that still holds a replacement character was read lossily by
// an older page and would name another row: the edit is refused.
Task<void> bind_as_column_types(FeatureContext<DbState> context, std::shared_ptr<DbSession> session,
                                const std::string& schema, const std::string& table,
                                std::vector<Json*> maps, const Json* key) {
  // On PostgreSQL the values are left as the page sent them.
  if (!session->mysql) co_return;
  auto rows = co_await read_texts(context, session,
                                  "SELECT column_name, data_type FROM information_schema.columns "
                                  "WHERE table_schema=? AND table_name=?",
                                  {schema, table});
  std::set<std::string> binary, bits;
  for (const auto& row : rows) {
    const std::string type = text_cell(row.at(1), 1);
    if (binary_column_type(type)) binary.insert(text_cell(row.at(0), 0));
    else if (type == "bit") bits.insert(text_cell(row.at(0), 0));
  }
  for (Json* map : maps) {
    for (auto& [name, value] : map->items()) {
      // Only string values are rebound; every other JSON value passes unchanged.
      if (!value.is_string()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      if (bits.count(name)) {
        const std::optional<uint64_t> number = db::bit_value(text);
        // A text that bit_value cannot read refuses the whole edit, naming the column and the
        // text.
        if (!number)
          throw CommandError("\"" + name + "\" bir BIT sütunu: bir sayı, b'0101' ya da true/false gir (\"" +
                             text + "\" değil)");
        value = *number;
      } else if (!binary.count(name)) {
        continue;
      } else if (auto bytes = db::hex_bytes(text)) {
        value = Json::binary(std::move(*bytes));
      } else if (map == key && text.find("\xEF\xBF\xBD") != std::string::npos) {
        throw CommandError(kLossyKey);
      }
    }
  }
}

// Closes a session already out of the map: statements without a connection fail at once, and the
// connections close on a thread of their own rather than one of the session's, which its
// statements may all hold for as long as their paths keep them. Bounded as Pool::close is.
Task<void> close_taken(FeatureContext<DbState> context, std::shared_ptr<DbSession> session) {
  // Done before the offload, so the refusal takes effect without waiting for a lasting thread.
  refuse_statements(*session);
  Runtime& runtime = context.runtime;
  co_await runtime.offload_lasting([&runtime, session = std::move(session)]() mutable {
    // close_session is given runtime.stopping() as its predicate, so a runtime that is shutting
    // down is not held up by the close.
    close_session(*session, [&runtime] { return runtime.stopping(); });
    // When this is the last handle, the session's threads end here, not on the runtime's.
    session.reset();
  });
}

}  // namespace

Task<Json> db_connect(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  const auto id = args.required<std::string>("sessionId");
  // Any dbType other than mysql or mariadb, apart from the refused SQL Server names, is treated as
  // PostgreSQL.
  const auto type = args.optional<std::string>("dbType").value_or("postgresql");
  db::ConnectSettings settings;
  settings.host = args.required<std::string>("host");
  settings.port = read_port(args, call.name);
  settings.database = args.required<std::string>("database");
  settings.user = args.required<std::string>("username");
  settings.password = args.optional<std::string>("password").value_or("");

  if (type == "mssql" || type == "sqlserver")
    throw CommandError("SQL Server henüz desteklenmiyor (yakında)");
  const bool mysql = type == "mysql" || type == "mariadb";

  // The settings are captured by value, so every connection the pool opens later uses the same
  // ones.
  db::Pool::Connector connector = [mysql, settings](db::Clock::time_point deadline) {
    return mysql ? db::connect_mysql(settings, deadline) : db::connect_postgres(settings, deadline);
  };
  // Taken before the slow first open, so a sign-out at any point after this is caught by the check
  // that follows the insert.
  const SessionGeneration::Mark started = context.state.generation.mark();
  auto pool = db::Pool::create(std::move(connector), context.state.pool_settings);
  auto session = std::make_shared<DbSession>(mysql, pool, context.state.pool_settings);
  try {
    // The first connection opens before the session is visible in the map, so a failure here
    // leaves the map as it was. The wait argument is left empty.
    co_await db::run_on(context.runtime, session->threads, std::nullopt,
                        [pool] { pool->open_first(); });
  } catch (const CommandError& e) {
    // Only CommandError gets the connection-error prefix; other exceptions pass through unchanged.
    throw CommandError(std::string("Bağlantı hatası: ") + e.what());
  }
  // insert answers whatever the id held before, so reconnecting under the same id replaces the old
  // session and hands it back to be ended.
  auto replaced = context.state.sessions.insert(id, session);
  // Stored first and checked after: a sign-out either took it out of the map or is seen here.
  if (context.state.generation.ended(started)) {
    // remove_if_same keeps a session that a later connect stored under the same id. This session
    // is closed here only if it was still in the map; if a sign-out took it, that sign-out ends
    // it. The replaced session was already out of the map, so only this command can close it.
    if (context.state.sessions.remove_if_same(id, session)) co_await close_taken(context, std::move(session));
    if (replaced) co_await close_taken(context, std::move(replaced));
    throw_session_ended();
  }
  // The replaced session ends when its last statement does, whichever thread drops it last. This
  // handle goes on the shared blocking pool, never waiting for one of the old session's threads
  // (all of them may be busy for as long as the user's statements run): when it is the last, its
  // idle connections close there rather than on the runtime's threads.
  if (replaced)
    co_await context.runtime.offload([replaced = std::move(replaced)]() mutable { replaced.reset(); });
  // A successful connect answers null.
  co_return nullptr;
}

Task<Json> db_close(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  const auto id = args.required<std::string>("sessionId");
  // An unknown id is not an error: the close answers null either way.
  if (auto session = context.state.sessions.remove(id)) co_await close_taken(context, std::move(session));
  co_return nullptr;
}

namespace {

// Ends sessions already out of the map on a thread of its own, since stopping their statements
// blocks for up to about two seconds. Every session's statements are stopped together.
Task<void> end_taken(Runtime& runtime, std::vector<std::shared_ptr<DbSession>> sessions) {
  if (sessions.empty()) co_return;
  co_await runtime.offload_lasting([&runtime, sessions = std::move(sessions)] {
    // One plain thread per session, all joined before the offload ends, so the total wait is that
    // of the slowest session rather than the sum. The threads' references stay valid because the
    // join happens while sessions is still alive.
    std::vector<std::thread> ending;
    for (const auto& session : sessions)
      ending.emplace_back([&runtime, &session] { end_session(*session, [&] { return runtime.stopping(); }); });
    for (std::thread& thread : ending) thread.join();
  });
}

}  // namespace

// Not a coroutine: the sessions are taken when it is called, not when the task first runs.
Task<void> db_end_sessions(FeatureContext<DbState> context) {
  // The generation moves on before the map is emptied. A connect that inserts after take_all then
  // sees ended(), and one that inserted before is taken here.
  context.state.generation.advance();
  std::vector<std::shared_ptr<DbSession>> sessions = context.state.sessions.take_all();
  // Refused at once, on the calling thread, before the returned task is awaited.
  for (const auto& session : sessions) refuse_statements(*session);
  return end_taken(context.runtime, std::move(sessions));
}

Task<JsonText> db_query(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  const auto id = args.required<std::string>("sessionId");
  const auto sql = args.required<std::string>("sql");
  auto session = get_conn(context.state, id);
  const std::string cleaned = db::clean_sql(sql, session->mysql);
  // Whether rows come back is the server's word: `affected` is null when they do.
  co_return co_await on_connection(context, session, [cleaned](db::Connection& c) {
    db::ResultText result;
    const std::optional<uint64_t> affected = c.run(cleaned, result);
    return std::move(result).finish(affected ? Json(*affected) : Json(nullptr), nullptr);
  });
}

Task<Json> db_run_script(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  const auto id = args.required<std::string>("sessionId");
  // The file's text, which may be large, is taken out of the arguments rather than copied, and
  // shared with the work.
  const auto text = call.args.find("sql");
  if (text == call.args.end() || !text->is_string()) args.required<std::string>("sql");  // refuses it
  // If sql is missing or not a string, the required check above throws before the move. The
  // shared_ptr lets the work share one copy of the text instead of copying a large file.
  auto sql = std::make_shared<const std::string>(std::move(text->get_ref<std::string&>()));
  auto session = get_conn(context.state, id);
  const bool mysql = session->mysql;
  const uint64_t affected = co_await on_connection(context, session, [sql, mysql](db::Connection& c) {
    return db::run_script(c, *sql, mysql);
  });
  co_return affected;
}

Task<Json> db_schemas(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto session = get_conn(context.state, args.required<std::string>("sessionId"));
  // The underscore is escaped: pg_% alone would also hide user schemas such as pgdata.
  const std::string statement =
      session->mysql
          ? "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
            "('information_schema','mysql','performance_schema','sys') ORDER BY schema_name"
          : "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
            "('pg_catalog','information_schema') AND schema_name NOT LIKE 'pg\\_%' ORDER BY "
            "schema_name";
  auto rows = co_await read_texts(context, session, statement);
  Json out = Json::array();
  // Each row holds one schema name; a NULL name fails the command.
  for (const auto& row : rows) out.push_back(text_cell(row.at(0), 0));
  co_return out;
}

Task<Json> db_tables(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto session = get_conn(context.state, args.required<std::string>("sessionId"));
  // On MySQL only the connection's current database is listed. On PostgreSQL every schema is
  // listed except the two system ones named in the statement.
  const std::string statement =
      session->mysql
          ? "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema = "
            "DATABASE() AND table_type='BASE TABLE' ORDER BY table_name"
          : "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema "
            "NOT IN ('pg_catalog','information_schema') AND table_type='BASE TABLE' ORDER BY "
            "table_schema, table_name";
  auto rows = co_await read_texts(context, session, statement);
  Json out = Json::array();
  for (const auto& row : rows)
    out.push_back(Json{{"schema", text_cell(row.at(0), 0)}, {"name", text_cell(row.at(1), 1)}});
  co_return out;
}

Task<Json> db_columns(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto session = get_conn(context.state, args.required<std::string>("sessionId"));
  const auto schema = args.required<std::string>("schema");
  const auto table = args.required<std::string>("table");
  // Both statements answer the same five columns in the same order. MySQL gives is_pk as 1 or 0,
  // and PostgreSQL gives it as a boolean whose text is t or f, hence the two decodings below.
  const std::string statement =
      session->mysql
          ? "SELECT column_name, data_type, is_nullable, column_default, "
            "IF(column_key='PRI',1,0) AS is_pk FROM information_schema.columns WHERE "
            "table_schema=? AND table_name=? ORDER BY ordinal_position"
          : "SELECT c.column_name, c.data_type, c.is_nullable, c.column_default, COALESCE((SELECT "
            "true FROM information_schema.table_constraints tc JOIN "
            "information_schema.key_column_usage kcu ON tc.constraint_name=kcu.constraint_name "
            "AND tc.table_schema=kcu.table_schema WHERE tc.constraint_type='PRIMARY KEY' AND "
            "tc.table_schema=c.table_schema AND tc.table_name=c.table_name AND "
            "kcu.column_name=c.column_name), false) AS is_pk FROM information_schema.columns c "
            "WHERE c.table_schema=$1 AND c.table_name=$2 ORDER BY c.ordinal_position";
  const bool mysql = session->mysql;
  auto rows = co_await read_texts(context, session, statement, {schema, table});
  Json out = Json::array();
  for (const auto& row : rows) {
    Json column = Json::object();
    column["name"] = text_cell(row.at(0), 0);
    column["data_type"] = text_cell(row.at(1), 1);
    // nullable is true only for the exact text YES.
    column["nullable"] = text_cell(row.at(2), 2) == "YES";
    // A NULL default becomes JSON null rather than failing, unlike the other cells.
    column["default"] = row.at(3) ? Json(*row.at(3)) : Json(nullptr);
    if (mysql) {
      column["is_pk"] = number_cell<int64_t>(row.at(4), 4) != 0;
    } else {
      const std::string mark = text_cell(row.at(4), 4);
      // Any text other than t or f fails the command rather than being read as false.
      if (mark != "t" && mark != "f")
        throw CommandError("error occurred while decoding column 4: not a boolean: " + mark);
      column["is_pk"] = mark == "t";
    }
    out.push_back(std::move(column));
  }
  co_return out;
}

Task<JsonText> db_table_rows(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto session = get_conn(context.state, args.required<std::string>("sessionId"));
  const auto schema = args.required<std::string>("schema");
  const auto table = args.required<std::string>("table");
  // limit and offset are integers, so they are written into the statement's text rather than
  // bound. For example, 50 and 100 give "… LIMIT 50 OFFSET 100".
  const auto limit = args.required<int64_t>("limit");
  const auto offset = args.required<int64_t>("offset");
  const std::string name = qualified(session->mysql, schema, table);
  // The order lookup and the count each take a round trip of their own before the page itself is
  // read.
  const std::string order = co_await page_order(context, session, schema, table);
  const std::string page = "SELECT * FROM " + name + order + " LIMIT " + std::to_string(limit) +
                           " OFFSET " + std::to_string(offset);
  const std::string count = "SELECT count(*) FROM " + name;
  auto counted = co_await read_texts(context, session, count);
  // A count that answers no row fails in the driver's wording instead of indexing an empty result.
  if (counted.empty() || counted[0].empty())
    throw CommandError("error occurred while decoding column 0: no row");
  const int64_t total = number_cell<int64_t>(counted[0][0], 0);
  // The page is read last, and the counted total goes into its answer.
  co_return co_await on_connection(context, session, [page, total](db::Connection& c) {
    return rows_result(c, page, total);
  });
}

Task<Json> db_insert(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  const auto id = args.required<std::string>("sessionId");
  const auto schema = args.required<std::string>("schema");
  const auto table = args.required<std::string>("table");
  Json values = read_map(args, call.name, "values");
  // An empty map is refused before the session is even looked up.
  if (values.empty()) throw CommandError("Değer yok");
  auto session = get_conn(context.state, id);
  const bool mysql = session->mysql;
  // Rebinding changes values in place before the placeholders are built, so params carry the
  // converted values.
  co_await bind_as_column_types(context, session, schema, table, {&values}, nullptr);
  // Values travel as bound parameters, never inside the statement's text.
  std::string names, marks;
  std::vector<Json> params;
  // Names and placeholders are built in the same pass, so the n-th name pairs with the n-th
  // parameter. On PostgreSQL, two values a and b give "(a, b) VALUES ($1, $2)", with the names as
  // ident renders them.
  for (const auto& item : values.items()) {
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    params.push_back(item.value());
    names += ident(mysql, item.key());
    marks += placeholder(mysql, params.size());
  }
  const std::string statement =
      "INSERT INTO " + qualified(mysql, schema, table) + " (" + names + ") VALUES (" + marks + ")";
  co_return co_await exec_values(context, session, statement, params);
}

Task<Json> db_update(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  const auto id = args.required<std::string>("sessionId");
  const auto schema = args.required<std::string>("schema");
  const auto table = args.required<std::string>("table");
  Json pk = read_map(args, call.name, "pk");
  Json values = read_map(args, call.name, "values");
  if (pk.empty()) throw CommandError("Birincil anahtar yok (güncelleme güvenli değil)");
  auto session = get_conn(context.state, id);
  const bool mysql = session->mysql;
  // Both maps are rebound, but only pk is checked for a lossily read key.
  co_await bind_as_column_types(context, session, schema, table, {&values, &pk}, &pk);
  std::vector<Json> params;
  // SET is built first so its values take the first placeholders. Values {"v":5} with pk {"id":7}
  // give "SET v=$1 WHERE id=$2" with params [5, 7].
  const std::string set = pairs(mysql, values, ", ", params);
  const std::string where = pairs(mysql, pk, " AND ", params);
  const std::string statement =
      "UPDATE " + qualified(mysql, schema, table) + " SET " + set + " WHERE " + where;
  co_return co_await exec_values(context, session, statement, params);
}

Task<Json> db_delete(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  const auto id = args.required<std::string>("sessionId");
  const auto schema = args.required<std::string>("schema");
  const auto table = args.required<std::string>("table");
  Json pk = read_map(args, call.name, "pk");
  if (pk.empty()) throw CommandError("Birincil anahtar yok (silme güvenli değil)");
  auto session = get_conn(context.state, id);
  const bool mysql = session->mysql;
  // Only the key is rebound, and it is checked for lossy text.
  co_await bind_as_column_types(context, session, schema, table, {&pk}, &pk);
  std::vector<Json> params;
  const std::string statement = "DELETE FROM " + qualified(mysql, schema, table) + " WHERE " +
                                pairs(mysql, pk, " AND ", params);
  co_return co_await exec_values(context, session, statement, params);
}

Task<Json> db_create_database(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto id = args.required<std::string>("sessionId");
  auto name = args.required<std::string>("name");
  auto session = get_conn(context.state, id);
  co_return co_await run_definition(context, session,
                                    "CREATE DATABASE " + ident(session->mysql, name));
}

Task<Json> db_create_schema(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto id = args.required<std::string>("sessionId");
  auto name = args.required<std::string>("name");
  auto session = get_conn(context.state, id);
  co_return co_await run_definition(context, session,
                                    "CREATE SCHEMA " + ident(session->mysql, name));
}

Task<Json> db_drop_schema(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto id = args.required<std::string>("sessionId");
  auto name = args.required<std::string>("name");
  const bool cascade = args.required<bool>("cascade");
  auto session = get_conn(context.state, id);
  std::string statement = "DROP SCHEMA " + ident(session->mysql, name);
  // CASCADE is added only on PostgreSQL. On MySQL the flag must still be given but has no effect.
  if (!session->mysql && cascade) statement += " CASCADE";
  co_return co_await run_definition(context, session, std::move(statement));
}

Task<Json> db_drop_table(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto id = args.required<std::string>("sessionId");
  auto schema = args.required<std::string>("schema");
  auto table = args.required<std::string>("table");
  auto session = get_conn(context.state, id);
  co_return co_await run_definition(context, session,
                                    "DROP TABLE " + qualified(session->mysql, schema, table));
}

Task<Json> db_create_table(Call call, FeatureContext<DbState> context) {
  const Args args(call.name, call.args);
  auto id = args.required<std::string>("sessionId");
  auto schema = args.required<std::string>("schema");
  auto table = args.required<std::string>("table");
  const Json list = args.required<Json>("columns");
  if (!list.is_array())
    throw CommandError(invalid_args_text(call.name, "columns",
                                         "invalid type: " + kind_of(list) + ", expected a sequence"));
  std::vector<db::ColumnDef> columns;
  for (const Json& item : list) {
    try {
      // A bad element's invalid_argument becomes the command's argument error for columns, naming
      // what was wrong.
      columns.push_back(db::read_column_def(item));
    } catch (const std::invalid_argument& e) {
      throw CommandError(invalid_args_text(call.name, "columns", e.what()));
    }
  }
  // Checked after every element has been read, so a malformed element is reported before an empty
  // list, and both before an unknown session.
  if (columns.empty()) throw CommandError("En az bir kolon gerekli");
  auto session = get_conn(context.state, id);
  std::string statement = db::create_table_statement(session->mysql, schema, table, columns);
  co_return co_await run_definition(context, session, std::move(statement));
}

namespace db {

// Accepts a column either as an object keyed by the field names, where only default may be absent,
// or as an array of exactly five values in kFields order. Either way fields[i] ends up pointing at
// the i-th field, and fields are checked in that order, so the first wrong field is the one
// reported.
ColumnDef read_column_def(const Json& value) {
  static constexpr const char* kFields[] = {"name", "dataType", "nullable", "default", "isPk"};
  const Json* fields[5] = {};
  if (value.is_object()) {
    for (int i = 0; i < 5; ++i) {
      auto it = value.find(kFields[i]);
      if (it != value.end()) fields[i] = &*it;
    }
    for (int i : {0, 1, 2, 4})
      if (!fields[i]) throw std::invalid_argument(std::string("missing field `") + kFields[i] + "`");
  } else if (value.is_array()) {
    if (value.size() != 5)
      throw std::invalid_argument("invalid length " + std::to_string(value.size()) +
                                  ", expected struct ColumnDef with 5 elements");
    for (int i = 0; i < 5; ++i) fields[i] = &value[i];
  } else {
    throw std::invalid_argument("invalid type: " + kind_of(value) + ", expected struct ColumnDef");
  }
  auto text = [&](int i) {
    if (!fields[i]->is_string())
      throw std::invalid_argument("invalid type: " + kind_of(*fields[i]) + ", expected a string");
    return fields[i]->get<std::string>();
  };
  auto flag = [&](int i) {
    if (!fields[i]->is_boolean())
      throw std::invalid_argument("invalid type: " + kind_of(*fields[i]) + ", expected a boolean");
    return fields[i]->get<bool>();
  };
  ColumnDef def;
  def.name = text(0);
  def.data_type = text(1);
  def.nullable = flag(2);
  // A missing or null default leaves default_value empty; any other value that is not a string
  // fails.
  if (fields[3] && !fields[3]->is_null()) def.default_value = text(3);
  def.is_pk = flag(4);
  return def;
}

// Column names go through ident, while data_type and default_value are SQL text the user typed and
// go into the statement as they are.
std::string create_table_statement(bool mysql, const std::string& schema, const std::string& table,
                                   const std::vector<ColumnDef>& columns) {
  std::string elements, keys;
  for (const ColumnDef& column : columns) {
    if (trim_unicode(column.name).empty() || trim_unicode(column.data_type).empty())
      throw CommandError("Kolon adı ve tipi gerekli");
    if (!elements.empty()) elements += ", ";
    elements += ident(mysql, column.name) + " " + column.data_type;
    if (!column.nullable) elements += " NOT NULL";
    // A default that trims to nothing adds no DEFAULT clause.
    if (column.default_value && !trim_unicode(*column.default_value).empty())
      elements += " DEFAULT " + *column.default_value;
    if (column.is_pk) keys += (keys.empty() ? "" : ", ") + ident(mysql, column.name);
  }
  // The key columns keep the list's order. For example, id (key, not nullable, type int) and name
  // (type text) give "CREATE TABLE s.t (id int NOT NULL, name text, PRIMARY KEY (id))", with the
  // names as ident renders them.
  if (!keys.empty()) elements += ", PRIMARY KEY (" + keys + ")";
  return "CREATE TABLE " + qualified(mysql, schema, table) + " (" + elements + ")";
}

}  // namespace db
}  // namespace orvane
