#include "sync/index.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <ctime>
#include <mutex>

#include "core/free_name.h"

namespace orvane::sync {

namespace {

// How long a statement that finds the index locked by another connection waits for it.
constexpr int kBusyMs = 5000;
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS files (ns INTEGER NOT NULL, rel TEXT NOT "
    "NULL, "
    "size INTEGER, mtime INTEGER, hash TEXT, version_id INTEGER, node_id INTEGER, PRIMARY KEY(ns, "
    "rel)); "
    "CREATE TABLE IF NOT EXISTS root_markers (local_path TEXT PRIMARY KEY, marker TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS catch_up (place TEXT PRIMARY KEY, since INTEGER NOT NULL); "
    "CREATE TABLE IF NOT EXISTS mount_points (folder TEXT PRIMARY KEY, root TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value);";
// Whether the files table exists yet: a new index is told apart from one made earlier.
constexpr const char* kHasFiles = "SELECT 1 FROM sqlite_master WHERE type='table' AND name='files'";
constexpr const char* kGetMeta = "SELECT value FROM meta WHERE key=?1";
constexpr const char* kPutMeta =
    "INSERT INTO meta (key, value) VALUES (?1,?2) ON CONFLICT(key) DO UPDATE SET "
    "value=excluded.value";
constexpr const char* kForgetMeta = "DELETE FROM meta WHERE key=?1";
constexpr const char* kFedTo = "fed_to";
constexpr const char* kSetAsideName = "set_aside_name";
constexpr const char* kSetAsideFault = "set_aside_fault";
// Columns added after the first indexes were made; each ALTER fails once its column exists.
constexpr const char* kAddColumns[] = {
    // The feed position of the change a row reflects.
    "ALTER TABLE files ADD COLUMN seq INTEGER",
    // 1 for a deletion row.
    "ALTER TABLE files ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    // The file's inode and change time when it was last synchronised.
    "ALTER TABLE files ADD COLUMN inode INTEGER",
    "ALTER TABLE files ADD COLUMN ctime INTEGER",
    // The generation a root's marker was last written with.
    "ALTER TABLE root_markers ADD COLUMN generation INTEGER",
    // Where the marker was seen, for a root whose generation moves in its attribute alone.
    "ALTER TABLE root_markers ADD COLUMN folder_device INTEGER",
    "ALTER TABLE root_markers ADD COLUMN folder_inode INTEGER",
    "ALTER TABLE root_markers ADD COLUMN marker_inode INTEGER",
    "ALTER TABLE root_markers ADD COLUMN marker_ctime INTEGER",
};
constexpr const char* kGet =
    "SELECT size, mtime, hash, version_id, seq, deleted, inode, ctime FROM files WHERE ns=?1 AND "
    "rel=?2";
// A byte range instead of LIKE: every text that starts with "p/" sorts at or after "p/" and before
// "p0" ('0' follows '/'), under the binary collation of the column.
constexpr const char* kList =
    "SELECT rel, size, mtime, hash, version_id, seq, deleted, inode, ctime FROM files WHERE ns=?1 "
    "AND deleted=0 "
    "AND (rel=?2 OR (rel>=?3 AND rel<?4))";
constexpr const char* kAnyBelow =
    "SELECT 1 FROM files WHERE ns=?1 AND deleted=0 AND (rel=?2 OR (rel>=?3 AND rel<?4)) LIMIT 1";
constexpr const char* kPut =
    "INSERT INTO files (ns, rel, size, mtime, hash, version_id, node_id, seq, deleted, inode, "
    "ctime) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,0,?9,?10) "
    "ON CONFLICT(ns, rel) DO UPDATE SET size=excluded.size, mtime=excluded.mtime, "
    "inode=excluded.inode, ctime=excluded.ctime, "
    "hash=excluded.hash, "
    "version_id=CASE WHEN files.deleted THEN excluded.version_id "
    "ELSE COALESCE(excluded.version_id, files.version_id) END, "
    "node_id=COALESCE(excluded.node_id, files.node_id), "
    "seq=CASE WHEN files.deleted THEN excluded.seq ELSE COALESCE(excluded.seq, files.seq) END, "
    "deleted=0";
constexpr const char* kRemove = "DELETE FROM files WHERE ns=?1 AND rel=?2";
constexpr const char* kBury =
    "UPDATE files SET deleted=1, seq=MAX(?3, COALESCE(seq, ?3)) WHERE ns=?1 AND rel=?2";
constexpr const char* kForgetLive =
    "DELETE FROM files WHERE ns=?1 AND deleted=0 AND (rel=?2 OR (rel>=?3 AND rel<?4))";
// Deletion rows by position, so that pruning them after every pull reads only them.
constexpr const char* kDeletionsIndex =
    "CREATE INDEX IF NOT EXISTS files_deletions ON files(seq) WHERE deleted=1";
constexpr const char* kPruneDeletions = "DELETE FROM files WHERE deleted=1 AND seq<?1";
constexpr const char* kGetMarker =
    "SELECT marker, generation, folder_device, folder_inode, marker_inode, marker_ctime FROM "
    "root_markers WHERE local_path=?1";
constexpr const char* kPutMarker =
    "INSERT INTO root_markers (local_path, marker, generation, folder_device, folder_inode, "
    "marker_inode, marker_ctime) VALUES (?1,?2,?3,?4,?5,?6,?7) "
    "ON CONFLICT(local_path) DO UPDATE SET marker=excluded.marker, "
    "generation=excluded.generation, folder_device=excluded.folder_device, "
    "folder_inode=excluded.folder_inode, marker_inode=excluded.marker_inode, "
    "marker_ctime=excluded.marker_ctime";
constexpr const char* kForgetMarker = "DELETE FROM root_markers WHERE local_path=?1";
constexpr const char* kAddMount =
    "INSERT INTO mount_points (folder, root) VALUES (?1,?2) ON CONFLICT(folder) DO UPDATE SET "
    "root=excluded.root";
constexpr const char* kMounts = "SELECT folder FROM mount_points WHERE root=?1";
constexpr const char* kForgetMounts = "DELETE FROM mount_points WHERE root=?1";
constexpr const char* kSetBehind =
    "INSERT INTO catch_up (place, since) VALUES (?1,?2) "
    "ON CONFLICT(place) DO UPDATE SET since=MIN(since, excluded.since)";
constexpr const char* kBehind = "SELECT place, since FROM catch_up";
constexpr const char* kCaughtUp = "DELETE FROM catch_up WHERE place=?1 AND since>=?2";

// One use of a prepared statement; it is reset for the next use when done.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  explicit Stmt(sqlite3_stmt* prepared) : s(prepared) {}
  ~Stmt() {
    if (!s) return;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  void text(int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void i64(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
  void opt(int i, std::optional<int64_t> v) {
    if (v)
      sqlite3_bind_int64(s, i, *v);
    else
      sqlite3_bind_null(s, i);
  }
  // Binds ?1 to ?4 of a statement over `rel` and everything below it (see kList).
  void subtree(int64_t ns, const std::string& rel) {
    std::string base = rel;
    while (!base.empty() && base.back() == '/') base.pop_back();
    i64(1, ns);
    text(2, rel);
    text(3, base + "/");
    text(4, base + "0");
  }
};

// Reads size, mtime, hash, version from column `first` on; nothing when a column does not convert.
std::optional<IndexRow> read_row(sqlite3_stmt* s, int first) {
  for (int i = first; i < first + 3; ++i)
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  if (sqlite3_column_type(s, first) != SQLITE_INTEGER ||
      sqlite3_column_type(s, first + 1) != SQLITE_INTEGER ||
      sqlite3_column_type(s, first + 2) != SQLITE_TEXT)
    return std::nullopt;
  IndexRow row;
  row.size = sqlite3_column_int64(s, first);
  row.mtime = sqlite3_column_int64(s, first + 1);
  const auto* h = reinterpret_cast<const char*>(sqlite3_column_text(s, first + 2));
  row.hash.assign(h, static_cast<size_t>(sqlite3_column_bytes(s, first + 2)));
  for (auto [column, field] :
       {std::pair{first + 3, &row.version_id}, std::pair{first + 4, &row.seq}}) {
    int type = sqlite3_column_type(s, column);
    if (type == SQLITE_INTEGER)
      *field = sqlite3_column_int64(s, column);
    else if (type != SQLITE_NULL)
      return std::nullopt;
  }
  row.deleted = sqlite3_column_int64(s, first + 5) != 0;
  row.inode = sqlite3_column_int64(s, first + 6);  // NULL reads as 0: not known
  row.ctime = sqlite3_column_int64(s, first + 7);
  return row;
}

}  // namespace

namespace {

// An open that failed: why, and whether the file is no database SQLite can read.
struct OpenFailure {
  std::string text;
  bool damaged = false;
};

bool damage_code(int rc) {
  rc &= 0xff;
  return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// Every open of an index by this process, so a log is never taken from under a new index and a
// damaged one is set aside once.
std::mutex& opening() {
  static std::mutex mutex;
  return mutex;
}

// Runs one statement of the schema step; the failure when it fails.
std::optional<OpenFailure> exec(sqlite3* handle, const char* sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return std::nullopt;
  OpenFailure failure{err ? err : sqlite3_errmsg(handle), damage_code(rc)};
  sqlite3_free(err);
  return failure;
}

void put_meta(sqlite3* handle, const char* key, const std::string& value) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, kPutMeta, -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
}

// Opens index.db in `dir` and makes its schema; `replaces` is recorded in an index made new.
std::variant<sqlite3*, OpenFailure> open_file(const std::filesystem::path& dir,
                                              const SetAside* replaces) {
  const auto file = dir / "index.db";
  sqlite3* handle = nullptr;
  {
    std::lock_guard lock(opening());
    // A log without its database belongs to an index deleted by hand: replayed into the new
    // one, it would bring back part of the old.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec)
      for (const char* log : {"index.db-wal", "index.db-shm"})
        std::filesystem::remove(dir / log, ec);
    const int rc = sqlite3_open_v2(
        file.c_str(), &handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
      OpenFailure failure{handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc), damage_code(rc)};
      sqlite3_close(handle);
      return failure;
    }
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyMs);
  auto fail = [&](OpenFailure failure) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    return failure;
  };
  // Turning a new file to WAL takes its lock without the busy handler: two commands opening a
  // new index at once would see "database is locked". Asked again until the busy limit.
  int rc;
  for (int waited = 0;; waited += 10) {
    rc = sqlite3_exec(handle, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if ((rc & 0xff) != SQLITE_BUSY || waited >= kBusyMs) break;
    sqlite3_sleep(10);
  }
  if (rc != SQLITE_OK) return fail(OpenFailure{sqlite3_errmsg(handle), damage_code(rc)});
  // The tables and added columns as one write that takes the write lock when it begins (a
  // transaction that reads first and then writes is refused at once when another wrote
  // meanwhile), so a connection never sees half a schema.
  if (auto failure = exec(handle, "BEGIN IMMEDIATE")) return fail(*failure);
  sqlite3_stmt* probe = nullptr;
  rc = sqlite3_prepare_v2(handle, kHasFiles, -1, &probe, nullptr);
  const int stepped = rc == SQLITE_OK ? sqlite3_step(probe) : rc;
  sqlite3_finalize(probe);
  if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
    return fail(OpenFailure{sqlite3_errmsg(handle), damage_code(stepped)});
  const bool made_new = stepped == SQLITE_DONE;
  if (auto failure = exec(handle, kSchema)) return fail(*failure);
  for (const char* add : kAddColumns) sqlite3_exec(handle, add, nullptr, nullptr, nullptr);
  sqlite3_exec(handle, kDeletionsIndex, nullptr, nullptr, nullptr);
  if (made_new) {
    // A new index has applied nothing of the feed, whatever the configuration still says.
    put_meta(handle, kFedTo, "0");
    if (replaces) {
      put_meta(handle, kSetAsideName, replaces->name);
      put_meta(handle, kSetAsideFault, replaces->fault);
    }
  }
  if (auto failure = exec(handle, "COMMIT")) return fail(*failure);
  // The index is a cache that a scan rebuilds: in WAL mode, NORMAL keeps it consistent after a
  // crash and spares one disk flush per written row.
  sqlite3_exec(handle, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  return handle;
}

// Moves a damaged index.db, with its log, beside it as "index-damaged-<time>.db"; answers the
// name, or nothing with `why` set.
std::optional<std::string> move_aside(const std::filesystem::path& dir, std::string& why) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string name;
  try {
    name =
        claim_free_name(std::string("index-damaged-") + stamp + ".db", [&](const std::string& n) {
          return rename_without_replacing(AT_FDCWD, (dir / "index.db").string(), AT_FDCWD,
                                          (dir / n).string());
        });
  } catch (const std::system_error& e) {
    why = e.code().message();
    return std::nullopt;
  }
  for (const char* log : {"-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::rename(dir / (std::string("index.db") + log), dir / (name + log), ec);
  }
  return name;
}

}  // namespace

std::variant<std::unique_ptr<Index>, std::string> Index::open(const std::filesystem::path& dir) {
  // No folder (signed out): never an index in the working directory.
  if (dir.empty()) return std::string("senkron klasörü bilinmiyor");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  auto opened = open_file(dir, nullptr);
  if (auto* failure = std::get_if<OpenFailure>(&opened); failure && failure->damaged) {
    // One connection sets it aside; the others find the new one.
    static std::mutex setting_aside;
    std::lock_guard lock(setting_aside);
    opened = open_file(dir, nullptr);
    failure = std::get_if<OpenFailure>(&opened);
    if (failure && failure->damaged) {
      const std::string fault = failure->text;
      std::string why;
      auto moved = move_aside(dir, why);
      if (!moved)
        return "Bu bilgisayardaki yerel eşitleme kaydı (index.db) bozuk (" + fault +
               ") ve kenara alınamadı: " + why;
      const SetAside replaced{*moved, fault};
      opened = open_file(dir, &replaced);
    }
  }
  if (auto* failure = std::get_if<OpenFailure>(&opened)) return failure->text;
  return std::unique_ptr<Index>(new Index(std::get<sqlite3*>(opened)));
}

Index::~Index() {
  for (auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

sqlite3_stmt* Index::prepared(const char* sql) {
  sqlite3_stmt*& statement = prepared_[sql];
  if (!statement && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  return statement;
}

std::optional<IndexRow> Index::get(int64_t ns, const std::string& rel) {
  auto row = entry(ns, rel);
  if (row && row->deleted) return std::nullopt;
  return row;
}

std::optional<IndexRow> Index::entry(int64_t ns, const std::string& rel) {
  Stmt st(prepared(kGet));
  if (!st.s) return std::nullopt;
  st.i64(1, ns);
  st.text(2, rel);
  if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
  return read_row(st.s, 0);
}

std::vector<std::pair<std::string, IndexRow>> Index::list_prefix(int64_t ns,
                                                                 const std::string& rel) {
  std::vector<std::pair<std::string, IndexRow>> out;
  Stmt st(prepared(kList));
  if (!st.s) return out;
  st.subtree(ns, rel);
  for (;;) {
    int rc = sqlite3_step(st.s);
    if (rc != SQLITE_ROW) break;
    if (sqlite3_column_type(st.s, 0) != SQLITE_TEXT) continue;
    auto row = read_row(st.s, 1);
    if (!row) continue;
    const auto* r = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    out.emplace_back(std::string(r, static_cast<size_t>(sqlite3_column_bytes(st.s, 0))),
                     std::move(*row));
  }
  return out;
}

bool Index::any_live_below(int64_t ns, const std::string& rel) {
  Stmt st(prepared(kAnyBelow));
  if (!st.s) return false;
  st.subtree(ns, rel);
  return sqlite3_step(st.s) == SQLITE_ROW;
}

void Index::put(int64_t ns, const std::string& rel, const IndexRow& row,
                std::optional<int64_t> node_id) {
  Stmt st(prepared(kPut));
  if (!st.s) return;
  st.i64(1, ns);
  st.text(2, rel);
  st.i64(3, row.size);
  st.i64(4, row.mtime);
  st.text(5, row.hash);
  st.opt(6, row.version_id);
  st.opt(7, node_id);
  st.opt(8, row.seq);
  st.i64(9, row.inode);
  st.i64(10, row.ctime);
  sqlite3_step(st.s);
}

void Index::remove(int64_t ns, const std::string& rel) {
  Stmt st(prepared(kRemove));
  if (!st.s) return;
  st.i64(1, ns);
  st.text(2, rel);
  sqlite3_step(st.s);
}

void Index::bury(int64_t ns, const std::string& rel, int64_t seq) {
  Stmt st(prepared(kBury));
  if (!st.s) return;
  st.i64(1, ns);
  st.text(2, rel);
  st.i64(3, seq);
  sqlite3_step(st.s);
}

void Index::forget_live(int64_t ns, const std::string& rel) {
  Stmt st(prepared(kForgetLive));
  if (!st.s) return;
  st.subtree(ns, rel);
  sqlite3_step(st.s);
}

void Index::prune_deletions(int64_t seq) {
  Stmt st(prepared(kPruneDeletions));
  if (!st.s) return;
  st.i64(1, seq);
  sqlite3_step(st.s);
}

std::optional<RootRecord> Index::root_record(const std::string& local_path) {
  Stmt st(prepared(kGetMarker));
  if (!st.s) return std::nullopt;
  st.text(1, local_path);
  if (sqlite3_step(st.s) != SQLITE_ROW || sqlite3_column_type(st.s, 0) != SQLITE_TEXT)
    return std::nullopt;
  const auto* m = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
  RootRecord record;
  record.marker.assign(m, static_cast<size_t>(sqlite3_column_bytes(st.s, 0)));
  if (sqlite3_column_type(st.s, 1) == SQLITE_INTEGER)
    record.generation = sqlite3_column_int64(st.s, 1);
  bool seen = true;
  for (int column = 2; column < 6; ++column)
    seen = seen && sqlite3_column_type(st.s, column) == SQLITE_INTEGER;
  if (seen)
    record.sight = MarkerSight{sqlite3_column_int64(st.s, 2), sqlite3_column_int64(st.s, 3),
                               sqlite3_column_int64(st.s, 4), sqlite3_column_int64(st.s, 5)};
  return record;
}

void Index::set_root_record(const std::string& local_path, const RootRecord& record) {
  Stmt st(prepared(kPutMarker));
  if (!st.s) return;
  st.text(1, local_path);
  st.text(2, record.marker);
  st.opt(3, record.generation);
  const auto& sight = record.sight;
  st.opt(4, sight ? std::optional(sight->folder_device) : std::nullopt);
  st.opt(5, sight ? std::optional(sight->folder_inode) : std::nullopt);
  st.opt(6, sight ? std::optional(sight->marker_inode) : std::nullopt);
  st.opt(7, sight ? std::optional(sight->marker_ctime) : std::nullopt);
  sqlite3_step(st.s);
}

void Index::forget_root_record(const std::string& local_path) {
  Stmt st(prepared(kForgetMarker));
  if (!st.s) return;
  st.text(1, local_path);
  sqlite3_step(st.s);
}

void Index::add_mount_point(const std::string& root, const std::string& folder) {
  Stmt st(prepared(kAddMount));
  if (!st.s) return;
  st.text(1, folder);
  st.text(2, root);
  sqlite3_step(st.s);
}

std::vector<std::string> Index::mount_points(const std::string& root) {
  std::vector<std::string> out;
  Stmt st(prepared(kMounts));
  if (!st.s) return out;
  st.text(1, root);
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    if (sqlite3_column_type(st.s, 0) != SQLITE_TEXT) continue;
    const auto* f = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    out.emplace_back(f, static_cast<size_t>(sqlite3_column_bytes(st.s, 0)));
  }
  return out;
}

void Index::forget_mount_points(const std::string& root) {
  Stmt st(prepared(kForgetMounts));
  if (!st.s) return;
  st.text(1, root);
  sqlite3_step(st.s);
}

void Index::set_behind(const std::string& place, int64_t since) {
  Stmt st(prepared(kSetBehind));
  if (!st.s) return;
  st.text(1, place);
  st.i64(2, since);
  sqlite3_step(st.s);
}

std::vector<std::pair<std::string, int64_t>> Index::places_behind() {
  std::vector<std::pair<std::string, int64_t>> out;
  Stmt st(prepared(kBehind));
  if (!st.s) return out;
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    if (sqlite3_column_type(st.s, 0) != SQLITE_TEXT) continue;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    out.emplace_back(std::string(p, static_cast<size_t>(sqlite3_column_bytes(st.s, 0))),
                     sqlite3_column_int64(st.s, 1));
  }
  return out;
}

void Index::caught_up(const std::string& place, int64_t since) {
  Stmt st(prepared(kCaughtUp));
  if (!st.s) return;
  st.text(1, place);
  st.i64(2, since);
  sqlite3_step(st.s);
}

std::optional<int64_t> Index::fed_to() {
  Stmt st(prepared(kGetMeta));
  if (!st.s) return std::nullopt;
  st.text(1, kFedTo);
  if (sqlite3_step(st.s) != SQLITE_ROW || sqlite3_column_type(st.s, 0) == SQLITE_NULL)
    return std::nullopt;
  return sqlite3_column_int64(st.s, 0);
}

void Index::set_fed_to(int64_t seq) {
  Stmt st(prepared(kPutMeta));
  if (!st.s) return;
  st.text(1, kFedTo);
  st.i64(2, seq);
  sqlite3_step(st.s);
}

std::optional<SetAside> Index::set_aside() {
  auto read = [&](const char* key) -> std::optional<std::string> {
    Stmt st(prepared(kGetMeta));
    if (!st.s) return std::nullopt;
    st.text(1, key);
    if (sqlite3_step(st.s) != SQLITE_ROW || sqlite3_column_type(st.s, 0) != SQLITE_TEXT)
      return std::nullopt;
    const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    return std::string(v, static_cast<size_t>(sqlite3_column_bytes(st.s, 0)));
  };
  auto name = read(kSetAsideName);
  if (!name) return std::nullopt;
  return SetAside{*name, read(kSetAsideFault).value_or("")};
}

void Index::forget_set_aside() {
  for (const char* key : {kSetAsideName, kSetAsideFault}) {
    Stmt st(prepared(kForgetMeta));
    if (!st.s) return;
    st.text(1, key);
    sqlite3_step(st.s);
  }
}

void Index::in_transaction(const std::function<void()>& work) {
  const bool began = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  try {
    work();
  } catch (...) {
    if (began) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (began && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace orvane::sync
