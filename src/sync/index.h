#pragma once
// The local index (index.db, SQLite in WAL mode): per namespace and server path, the size,
// modification time, hash, version and node last synchronised. A cache: reads that fail look
// like missing rows and writes that fail are ignored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::sync {

struct IndexRow {
  int64_t size = 0;
  int64_t mtime = 0;  // milliseconds since the epoch
  std::string hash;
  std::optional<int64_t> version_id;
  // The feed position of the change this row reflects: the entry a pull applied, or the position
  // a commit answered. Feed entries at or before it are already here or superseded.
  std::optional<int64_t> seq = std::nullopt;
  // A deletion row: the file was deleted at `seq` (committed from here, or applied from the
  // feed). It keeps older feed entries from bringing the file back and is otherwise invisible.
  bool deleted = false;
  // Which file it was, besides its size and modification time: a file replaced by another of
  // the same size and time (a copy that kept its time, moved over it) has another inode or
  // change time. 0 when not known (rows written before they were kept).
  int64_t inode = 0;
  int64_t ctime = 0;  // nanoseconds since the epoch
  bool operator==(const IndexRow&) const = default;
};

// Where a root folder that keeps its identity in its extended attribute was seen with its marker
// file (see root_identity.h): the folder's device and inode, and the marker's inode and change
// time, which any write of the marker moves.
struct MarkerSight {
  int64_t folder_device = 0;
  int64_t folder_inode = 0;
  int64_t marker_inode = 0;
  int64_t marker_ctime = 0;  // nanoseconds since the epoch
  bool operator==(const MarkerSight&) const = default;
};

// The identity recorded for a root folder (see root_identity.h): the marker's id and the
// generation it was last written with (none when recorded before generations were kept), and,
// where the generation moves in the folder's attribute alone, where the marker was seen.
struct RootRecord {
  std::string marker;
  std::optional<int64_t> generation;
  std::optional<MarkerSight> sight = std::nullopt;
  bool operator==(const RootRecord&) const = default;
};

// What a new index replaced: the name the damaged one was set aside under, and what was wrong.
struct SetAside {
  std::string name;
  std::string fault;
};

class Index {
 public:
  // Opens (creating when needed) index.db in `dir`; answers the connection or an error text. The
  // index is a cache: one SQLite cannot read as a database is set aside beside it under another
  // name (with its log), and a new one is made, which records that it replaced it.
  static std::variant<std::unique_ptr<Index>, std::string> open(const std::filesystem::path& dir);
  ~Index();

  // The file's row; a deletion row counts as none.
  std::optional<IndexRow> get(int64_t ns, const std::string& rel);
  // The file's row, a deletion row included.
  std::optional<IndexRow> entry(int64_t ns, const std::string& rel);
  // The row of `rel` itself and every row below it ("rel/..."), compared byte for byte: no
  // wildcard and no letter case of the path ever widens the listing. Deletion rows are left out.
  std::vector<std::pair<std::string, IndexRow>> list_prefix(int64_t ns, const std::string& rel);
  // Whether any live row is `rel` or below it.
  bool any_live_below(int64_t ns, const std::string& rel);
  // Writes a row; an absent version, node or feed position keeps the stored one (of a live row;
  // a deletion row is replaced whole).
  void put(int64_t ns, const std::string& rel, const IndexRow& row,
           std::optional<int64_t> node_id = std::nullopt);
  void remove(int64_t ns, const std::string& rel);
  // Turns the file's row into a deletion row at feed position `seq`; nothing without a row.
  void bury(int64_t ns, const std::string& rel, int64_t seq);
  // Drops the live rows of `rel` and below; deletion rows stay.
  void forget_live(int64_t ns, const std::string& rel);
  // Drops the deletion rows made before feed position `seq`.
  void prune_deletions(int64_t seq);

  // The identity recorded for a root folder (see root_identity.h).
  std::optional<RootRecord> root_record(const std::string& local_path);
  void set_root_record(const std::string& local_path, const RootRecord& record);
  void forget_root_record(const std::string& local_path);

  // Folders below a root folder that another file system was mounted on when the root was last
  // scanned (see root_identity.h).
  void add_mount_point(const std::string& root, const std::string& folder);
  std::vector<std::string> mount_points(const std::string& root);
  void forget_mount_points(const std::string& root);

  // Places (a root folder, the mirror base) that missed feed entries while they were away or
  // doubtful, with the feed position from which they must be caught up. Setting keeps the
  // earlier position of the two.
  void set_behind(const std::string& place, int64_t since);
  std::vector<std::pair<std::string, int64_t>> places_behind();
  // Done when the place has not been set behind again since (at `since` or earlier).
  void caught_up(const std::string& place, int64_t since);

  // The feed position up to which the pull has applied the feed into this index: 0 for an index
  // made new, nothing for one made before positions were kept.
  std::optional<int64_t> fed_to();
  void set_fed_to(int64_t seq);
  // The damaged index this one replaced, until forget_set_aside.
  std::optional<SetAside> set_aside();
  void forget_set_aside();

  // Runs `work` as one write transaction (taken at its start, so it never fails halfway on a
  // lock another connection holds).
  void in_transaction(const std::function<void()>& work);

 private:
  explicit Index(sqlite3* db) : db_(db) {}
  // Each statement is prepared once per connection: a scan looks every file up.
  sqlite3_stmt* prepared(const char* sql);
  sqlite3* db_;
  std::map<const char*, sqlite3_stmt*> prepared_;
};

using IndexResult = std::variant<std::unique_ptr<Index>, std::string>;
inline IndexResult db(const std::filesystem::path& dir) { return Index::open(dir); }

}  // namespace orvane::sync
