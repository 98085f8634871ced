/*
 * Tracks copies in receive-only mirrors that were edited here, in two maps of the shared state
 * keyed by (device id, rel) and guarded by its mutex: edited_copies_warned holds each warning's
 * message, and edited_copies_passed holds the feed position of the first source version an edited
 * copy skipped. check_mirror_copies expands reported paths into files, maps each file to its
 * mirror copy and compares it with the index row, reporting it as edited or restored. A restore
 * with a recorded position moves the mirror's feed position back and asks for a pull.
 * forget_unfollowed_copies drops warned copies that no mirror places any more, and sends missing
 * ones back through check_mirror_copies.
 */
#include "sync/edited_copies.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/text.h"
#include "sync/hashing.h"
#include "sync/index.h"
#include "sync/paths.h"
#include "sync/stages.h"

namespace orvane::sync {

namespace fs = std::filesystem;
using namespace stage;

Json edited_copy_json(int64_t device_id, const std::string& rel, const std::string& message) {
  // to_valid_utf8 keeps the event valid JSON text even when a path holds invalid bytes.
  return Json{{"message", message}, {"deviceId", device_id}, {"path", to_valid_utf8(rel)}};
}

void report_edited_copy(App& app, SyncShared& shared, const EngineOptions& options,
                        int64_t device_id, const std::string& rel, const fs::path& local,
                        std::optional<int64_t> passed_at) {
  const std::string shown = to_valid_utf8(local.string());
  std::string message = "Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: " + shown;
  {
    std::lock_guard lock(shared.mutex);
    // try_emplace keeps the first position, so a later version passing the same copy does not move
    // the catch-up point forward.
    if (passed_at) shared.inner.edited_copies_passed.try_emplace({device_id, rel}, *passed_at);
    // Only a new key goes on to warn, so a copy is reported once until report_restored_copy erases
    // its entry.
    if (!shared.inner.edited_copies_warned.try_emplace({device_id, rel}, message).second) return;
  }
  warn(options, "sync: yansıdaki kopya yerelde değiştirilmiş, güncellenmiyor: " + shown);
  // A failing emit is swallowed, so the page cannot break the engine's turn.
  try {
    // The file is named too, so the page can mark its row.
    app.emit(kEventError, edited_copy_json(device_id, rel, message));
  } catch (...) {
  }
}

namespace {

// Answers the feed position of the first version that passed the copy by, if one did.
std::optional<int64_t> report_restored_copy(App& app, SyncShared& shared, int64_t device_id,
                                            const std::string& rel) {
  std::optional<int64_t> passed_at;
  {
    std::lock_guard lock(shared.mutex);
    // A copy that was never warned about is not told as restored, and its passed position is not
    // read.
    if (shared.inner.edited_copies_warned.erase({device_id, rel}) == 0) return std::nullopt;
    auto passed = shared.inner.edited_copies_passed.find({device_id, rel});
    if (passed != shared.inner.edited_copies_passed.end()) {
      passed_at = passed->second;
      shared.inner.edited_copies_passed.erase(passed);
    }
  }
  try {
    app.emit(kEventCopyRestored, Json{{"deviceId", device_id}, {"path", to_valid_utf8(rel)}});
  } catch (...) {
  }
  return passed_at;
}

// The files a reported path stands for: a folder (not entered through a link) for the files
// below it, anything else for itself, present or not.
std::vector<fs::path> files_at(const fs::path& path) {
  struct stat st {};
  // lstat does not follow a link to a folder. A failed lstat also yields the path itself, so a
  // removed copy is still compared.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {path};
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error_code form and skip_permission_denied, a failed step ends the walk without
  // throwing, and the files found so far are kept.
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // symlink_status keeps links out of the list, so only plain regular files are listed.
    if (fs::is_regular_file(it->symlink_status(sec))) files.push_back(it->path());
  }
  return files;
}

enum class CopyState { Edited, AsIndexed, Unknown };

CopyState state_of(const fs::path& file, const IndexRow& row) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0)
    // Removed: the pull places the source's next version there again.
    return errno == ENOENT || errno == ENOTDIR ? CopyState::AsIndexed : CopyState::Unknown;
  if (!S_ISREG(st.st_mode)) return CopyState::Unknown;
  // A row inode of 0 records no identity, so only size and mtime count. Otherwise a file replaced
  // with the same size and time is still caught by its inode or ctime.
  const bool same_file = row.inode == 0 || (row.inode == static_cast<int64_t>(st.st_ino) &&
                                            row.ctime == stat_ctime_ns(st));
  // For example, equal size and mtime with a matching inode gives AsIndexed without reading the
  // file. A differing mtime leads to hashing and comparing the bytes.
  if (row.size == st.st_size && row.mtime == stat_mtime_ms(st) && same_file)
    return CopyState::AsIndexed;
  auto hashed = hash_file(file);
  auto* fh = std::get_if<FileHash>(&hashed);
  // A hash that fails leaves the state Unknown, and the caller reports nothing.
  if (!fh) return CopyState::Unknown;
  return fh->hash == row.hash ? CopyState::AsIndexed : CopyState::Edited;
}

}  // namespace

void check_mirror_copies(App& app, SyncShared& shared, const EngineOptions& options,
                         const std::vector<std::string>& paths) {
  SyncConfig cfg;
  std::map<int64_t, std::string> slugs;
  fs::path dir;
  {
    std::lock_guard lock(shared.mutex);
    cfg = shared.inner.cfg;
    slugs = shared.inner.device_slugs;
    dir = shared.inner.dir;
  }
  auto opened = db(dir);
  auto* index = std::get_if<std::unique_ptr<Index>>(&opened);
  if (!index) return;  // the scan and the pull report an index they cannot open
  for (const auto& reported : paths)
    for (const auto& file : files_at(reported)) {
      auto copy = receive_only_copy(cfg, slugs, file);
      if (!copy) continue;
      auto row = (*index)->get(copy->device_id, copy->rel);
      // Without a versioned row the source holds nothing to compare against.
      if (!row || !row->version_id) {
        // Its source is deleted: once the copy is removed too, there is nothing left to follow.
        if (presence(file) == Presence::Missing)
          report_restored_copy(app, shared, copy->device_id, copy->rel);
        continue;
      }
      switch (state_of(file, *row)) {
        case CopyState::Edited:
          report_edited_copy(app, shared, options, copy->device_id, copy->rel, file);
          break;
        case CopyState::AsIndexed:
          if (auto passed_at = report_restored_copy(app, shared, copy->device_id, copy->rel)) {
            (*index)->set_behind(mirror_base(cfg).string(), *passed_at - 1);
            // pull_now makes the engine pull on its next turn rather than after the pull interval.
            shared.pull_now = true;
          }
          break;
        case CopyState::Unknown:
          break;
      }
    }
}

void forget_unfollowed_copies(App& app, SyncShared& shared, const EngineOptions& options) {
  SyncConfig cfg;
  std::map<int64_t, std::string> slugs;
  // The keys are copied under the lock, so the file checks and emits below run without holding it.
  std::vector<std::pair<int64_t, std::string>> warned;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.inner.edited_copies_warned.empty()) return;
    cfg = shared.inner.cfg;
    slugs = shared.inner.device_slugs;
    for (const auto& [copy, message] : shared.inner.edited_copies_warned) warned.push_back(copy);
  }
  std::vector<std::string> removed;
  for (const auto& [device_id, rel] : warned) {
    const auto target = local_target(cfg, slugs, device_id, rel);
    // A copy still counts only if its local target maps back to the same device and rel.
    const auto copy = target ? receive_only_copy(cfg, slugs, *target) : std::nullopt;
    if (!copy || copy->device_id != device_id || copy->rel != rel)
      report_restored_copy(app, shared, device_id, rel);
    else if (presence(*target) == Presence::Missing)
      removed.push_back(target->string());
  }
  // In check_mirror_copies a missing file reads as AsIndexed, or counts as forgotten when the
  // source has no version, so it is told as restored either way.
  if (!removed.empty()) check_mirror_copies(app, shared, options, removed);
}

}  // namespace orvane::sync
