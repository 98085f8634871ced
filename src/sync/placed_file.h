#pragma once
// Writing a file that arrives from the service into its place on disk. The folder that holds the
// target is reached from its anchor (a root folder, or the mirror base) one name at a time and
// never through a link, so nothing inside a synchronised tree can send a write outside it; the
// temporary file, the rename and removals all happen inside that open folder.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/safe_files.h"
#include "sync/client.h"
#include "sync/index.h"

namespace orvane::sync {

// What a file looked like at one moment; an edit saved in between changes at least one field.
struct FileStamp {
  bool exists = false;
  mode_t type = 0;  // S_IFREG, S_IFLNK, ...
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
  bool regular() const { return exists && type == S_IFREG; }
  // An index row for the file as it is now, holding `hash` at `version`.
  IndexRow row(const std::string& hash, std::optional<int64_t> version,
               std::optional<int64_t> seq = std::nullopt) const;
};

class PlacedFile {
 public:
  // Opens the folder that holds `target`, which must lie below `anchor`; with `create_folders`
  // the missing folders on the way are made. Fails with std::system_error: ELOOP or ENOTDIR when
  // a folder on the way is a link or a file, EINVAL for a target outside the anchor.
  static PlacedFile open(const std::filesystem::path& anchor, const std::filesystem::path& target,
                         bool create_folders);

  const std::filesystem::path& target() const { return target_; }
  // The target itself, a link not followed.
  FileStamp stamp() const;
  // Creates or truncates the file `name` beside the target (never through a link).
  safe_files::UniqueFd create(const std::string& name) const;
  // Renames the file `name` beside the target over the target.
  void replace_with(const std::string& name) const;
  // Gives the file `name` beside the target the target's name, or the first free numbered form
  // of it when that is taken, replacing nothing. Answers the name it took.
  std::string take_free_name(const std::string& name) const;
  // Removes `name` beside the target; a missing file is no error.
  void remove(const std::string& name) const;
  // Removes the folder `name` beside the target when it is empty (ENOTEMPTY otherwise).
  void remove_empty_folder(const std::string& name) const;
  const std::string& name() const { return name_; }

 private:
  PlacedFile(safe_files::UniqueFd folder, std::string name, std::filesystem::path target)
      : folder_(std::move(folder)), name_(std::move(name)), target_(std::move(target)) {}
  safe_files::UniqueFd folder_;
  std::string name_;
  std::filesystem::path target_;
};

// Opens `folder`, which must be `anchor` or lie below it, without following a link below the
// anchor; with `create` the missing folders are made. Fails as PlacedFile::open does.
safe_files::UniqueFd open_placed_folder(const std::filesystem::path& anchor,
                                        const std::filesystem::path& folder, bool create);

// The temporary name a download writes beside its target, held by one writer at a time in this
// process: a pull and a sync_download (or two downloads) never write one temporary file
// together. The preferred name is taken when it is free and short enough for the file system;
// otherwise a short name of its own, ending in ".trevix-tmp" as well, so scans skip it.
class TempName {
 public:
  TempName(const std::filesystem::path& target, const std::string& preferred);
  ~TempName();
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string key_;
  std::string name_;
};

// A version's bytes streamed into a temporary file beside the target, hashed on the way.
struct Fetched {
  std::string hash;
  uint64_t size = 0;
};
// Why a fetch failed. `transient` failures (the service or the link, a full or failing disk) are
// worth trying again later; the others belong to this one file and will fail the same way again.
struct FetchFailure {
  std::string text;
  bool transient = false;
  long status = 0;  // the answer's status when the service refused the download
};
using FetchResult = std::variant<Fetched, FetchFailure>;

// Downloads `url` into `temp` beside `place`. `progress` sees the bytes received so far and the
// total announced by the answer. The temporary file is removed when the fetch fails.
FetchResult fetch_into(const SyncClient& client, const std::string& url, const PlacedFile& place,
                       const std::string& temp,
                       const std::function<void(uint64_t, std::optional<uint64_t>)>& progress);

// Whether an error of the local disk is worth trying again (it concerns the disk, not the file).
bool transient_disk_error(int error);

}  // namespace orvane::sync
